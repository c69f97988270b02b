/*
 * Turns a documents tree into per-volume lists of directories to leave out by running a builder
 * over it; the builder inserts its results through the duplicate-checked AddItem, and Dump logs
 * the finished map.
 */
#include "agent/migration/ExcludeMap.h"

#include "agent/migration/ExcludeMapBuilder.h"
#include "common/Logger.h"

namespace DocsMigration {

bool AddItem(ExcludePathMap& map, const QString& volume, const QString& path, int flags, const QStringList& subPaths,
             const DocItemFilter& filter)
{
    // Indexing creates an empty list for a volume seen for the first time. On a repeated path the
    // first item stays as it is, and the later flags, sub-paths and filter are dropped.
    QList<SmartPtr<CExcludeDirItem>>& items = map[volume];
    for (const SmartPtr<CExcludeDirItem>& item : items)
        if (item->path == path)
            return false;
    auto* item = new CExcludeDirItem;
    item->path = path;
    item->flags = flags;
    item->subdirSkipList = subPaths;
    item->fileExtSkipList = filter.fileExtensions;
    item->dirAttrSkipList = filter.dirAttributes;
    item->fileAttrSkipList = filter.fileAttributes;
    items.append(SmartPtr<CExcludeDirItem>(item));
    return true;
}

bool BuildExcludeMap(const CDocItemsTree& tree, ExcludePathMap& out)
{
    CExcludeMapBuilder builder;
    builder.AddTree(tree);
    // Build adds to the map it gets, so it starts from an empty one.
    ExcludePathMap map;
    builder.Build(map);
    out = map;
    return true;
}

void Dump(const ExcludePathMap& map)
{
    if (GetLogLevel() < 2)
        return;
    for (auto it = map.cbegin(); it != map.cend(); ++it) {
        QStringList paths;
        for (const SmartPtr<CExcludeDirItem>& item : it.value())
            paths.append(item->path);
        log_release("", "DocsMigration", 2, "Exclude path map '%s' :\n%s", qUtf8Printable(it.key()),
                    qUtf8Printable(paths.join(QLatin1Char('\n'))));
    }
}

}   // namespace DocsMigration
