#pragma once
// The exclude map of a documents migration: per volume, the directories that a volume copy
// leaves out, each with the sub-directories that stay and the filters that apply.

#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>

#include "common/SmartPtr.h"
#include "platform/agentmodel/DocItemsTree.h"

namespace DocsMigration {

class CExcludeDirItem {
public:
    enum Flags {
        ExcludeSelf = 0x1,   // the directory itself goes too, not only what it holds
        Recursive = 0x2,     // the whole subtree
    };

    QString path;                  // relative to the volume root
    int flags = 0;
    QStringList subdirSkipList;    // below path, relative to it: left alone
    QStringList fileExtSkipList;
    QStringList dirAttrSkipList;   // "hidden", "system", "encrypted"
    QStringList fileAttrSkipList;
};

// Volume (GUID text without braces, or a drive root such as "C:\") to its items, in the order
// they were added; no two items of a volume share a path.
typedef QMap<QString, QList<SmartPtr<CExcludeDirItem>>> ExcludePathMap;

// Appends an item to the volume's list; false when the volume already has an item of the path.
bool AddItem(ExcludePathMap& map, const QString& volume, const QString& path, int flags, const QStringList& subPaths,
             const DocItemFilter& filter);

// Builds the map of a documents tree into out, replacing what it held; true.
bool BuildExcludeMap(const CDocItemsTree& tree, ExcludePathMap& out);

// Logs every volume's paths at level 2.
void Dump(const ExcludePathMap& map);

}   // namespace DocsMigration
