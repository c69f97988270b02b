#pragma once
// File facts of the platform's file helper: the mode word of a path and the tests on it.

#include <QString>

class CHostFile {
public:
    // The st_mode word of the path (stat when follow is true, lstat otherwise); 0 when the path
    // cannot be asked, with errno in *error when given (0 on success).
    static unsigned int get_mode(const QString& path, bool follow, int* error = nullptr);
    static bool is_dir(unsigned int mode);
};
