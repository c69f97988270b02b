#pragma once
// Where the agent's own data lies: found beside the program (its share tree, its libs folder) with
// fixed fall-backs, and kept for the rest of the run once asked for.

#include <QString>

enum PRODUCT_PATH_TYPE : int {
    PRODUCT_PATH_SUPPORT = 0,     // support files, installed on a migrated computer
    PRODUCT_PATH_LIBS = 1,        // private libraries
    PRODUCT_PATH_HELP = 2,        // help pages
    PRODUCT_PATH_RESOURCES = 3,   // translations and the like
};

// The folder of that kind, computed on the first call and the same text on every later one. The
// support, library and help folders end with "/". A type outside the enumeration gives an empty
// text. Safe from any thread.
QString GetProductPath(PRODUCT_PATH_TYPE type);

// The mspack library of the platform: the first of its candidate places that holds the file, or an
// empty text.
QString FindMspackLibPath();
