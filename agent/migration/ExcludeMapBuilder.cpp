/*
 * Works in two phases. AddTree sends an adder through the tree, which resolves the item paths,
 * splits them into volume and remainder, and stores them in m_Entries as exclusions or keeps.
 * Build then reads these entries without changing them and works out, for each recursive
 * exclusion, which deeper paths it must leave alone. Build belongs after the last addition,
 * because a keep or exclusion that arrives later can still change the skip list of an earlier one.
 */
#include "agent/migration/ExcludeMapBuilder.h"

#include <algorithm>

#include "common/Logger.h"
#include "common/PeerLines.h"

namespace DocsMigration {

namespace {

const char kCategory[] = "DocsMigration";
// Of a path the client named, in a line.
constexpr int kPathShown = 512;

// A path lies below a base when it continues the base past a separator ("Users\a" is below
// "Users", "UsersX" is not); everything lies below the volume root. Gives the path relative to the base.
bool IsBelow(const QString& path, const QString& base, QString& relative)
{
    if (base.isEmpty()) {
        relative = path;
        return !path.isEmpty();
    }
    // The length test keeps at() in range and also rejects a bare trailing separator: "Users\" has
    // 6 characters, no more than 5 + 1, so a match always leaves a non-empty relative path. The
    // comparison is case-sensitive.
    if (path.length() <= base.length() + 1 || !path.startsWith(base) || path.at(base.length()) != QLatin1Char('\\'))
        return false;
    relative = path.mid(base.length() + 1);
    return true;
}

bool Covers(const QString& member, const QString& path)
{
    QString relative;
    return path == member || IsBelow(path, member, relative);
}

// Keeps the set free of paths that lie under other members, in the order of addition.
void AddSubPath(QStringList& set, const QString& path)
{
    for (const QString& member : set)
        if (Covers(member, path))
            return;
    // The new path takes the place of the deeper ones it covers: adding "a" to {"a\b", "c"} leaves
    // {"c", "a"}.
    set.erase(std::remove_if(set.begin(), set.end(), [&](const QString& member) { return Covers(path, member); }),
              set.end());
    set.append(path);
}

}   // namespace

CExcludeMapBuilder::CItemsAdder::CItemsAdder(CExcludeMapBuilder& builder, const CDocItemsTree& tree)
    : m_Builder(builder), m_Tree(tree), m_pResolver(builder.m_pResolver)
{
}

void CExcludeMapBuilder::CItemsAdder::VisitRecursiveItem(const IDocItem& item)
{
    if (item.IsExcluded())
        ExcludePath(item.GetPath(), CExcludeDirItem::Recursive, m_Tree.GetFilterFor(item));
    else
        KeepPath(item.GetPath());
}

void CExcludeMapBuilder::CItemsAdder::VisitFlatItem(const IDocItem& item)
{
    // An included flat item is not recorded, so it opens no gap in a recursive exclusion around
    // it. An excluded one goes in without the Recursive flag, and Build therefore gives it no skip
    // list.
    if (item.IsExcluded())
        ExcludePath(item.GetPath(), 0, m_Tree.GetFilterFor(item));
}

void CExcludeMapBuilder::CItemsAdder::KeepPath(const QString& path)
{
    QString resolved;
    if (!m_pResolver || !m_pResolver->Resolve(path, resolved)) {
        log_release("", kCategory, 0, "Failed to keep path (%s): Cannot resolve",
                    peerLogText(path, kPathShown).constData());
        return;
    }
    if (!m_Builder.KeepPath(resolved))
        log_release("", kCategory, 0, "Failed to keep path (%s): Cannot add to map",
                    peerLogText(resolved, kPathShown).constData());
}

void CExcludeMapBuilder::CItemsAdder::ExcludePath(const QString& path, int flags, const DocItemFilter& filter)
{
    QString resolved;
    if (!m_pResolver || !m_pResolver->Resolve(path, resolved)) {
        log_release("", kCategory, 0, "Failed to exclude path (%s, 0x%04X): Cannot resolve",
                    peerLogText(path, kPathShown).constData(), (unsigned)flags);
        return;
    }
    if (!m_Builder.ExcludePath(resolved, flags, filter))
        log_release("", kCategory, 0, "Failed to exclude path (%s, 0x%04X): Cannot add to map",
                    peerLogText(resolved, kPathShown).constData(), (unsigned)flags);
}

CExcludeMapBuilder::CExcludeMapBuilder(std::unique_ptr<IPathSplitter> splitter, const SmartPtr<IPathResolver>& resolver)
    : m_pResolver(resolver), m_pSplitter(std::move(splitter))
{
}

void CExcludeMapBuilder::AddTree(const CDocItemsTree& tree)
{
    CItemsAdder adder(*this, tree);
    tree.Accept(adder);
}

CExcludeMapBuilder::VolumeEntry* CExcludeMapBuilder::EntryFor(const QString& path, QString& rest)
{
    QString volume;
    if (!m_pSplitter || !m_pSplitter->Split(path, volume, rest))
        return nullptr;
    // Creates the volume's entry on first use, even for a keep, so an entry may hold no exclusions
    // at all.
    return &m_Entries[volume];
}

bool CExcludeMapBuilder::KeepPath(const QString& path)
{
    QString rest;
    VolumeEntry* entry = EntryFor(path, rest);
    if (!entry)
        return false;
    entry->keeps.append(rest);
    return true;
}

bool CExcludeMapBuilder::ExcludePath(const QString& path, int flags, const DocItemFilter& filter)
{
    QString rest;
    VolumeEntry* entry = EntryFor(path, rest);
    if (!entry)
        return false;
    entry->excludes.append({rest, flags, filter});
    return true;
}

void CExcludeMapBuilder::Build(ExcludePathMap& out) const
{
    for (auto volume = m_Entries.cbegin(); volume != m_Entries.cend(); ++volume) {
        const VolumeEntry& entry = volume.value();
        // Keeps only matter as gaps in an exclusion; a volume that has nothing but keeps gets no
        // key in the map.
        if (entry.excludes.isEmpty())
            continue;
        out[volume.key()];
        for (const ExcludeEntry& e : entry.excludes) {
            QStringList subPaths;
            int flags = e.flags;
            if (flags & CExcludeDirItem::Recursive) {
                QString relative;
                // A deeper exclusion is skipped here because it becomes an item of its own, with
                // its own flags and filter. With "Users" and "Users\a\b" excluded and "Users\a"
                // kept, the list for "Users" first gets "a\b", which the keep then replaces with
                // "a". An entry never lies below itself, so it needs no check.
                for (const ExcludeEntry& other : entry.excludes)
                    if (IsBelow(other.path, e.path, relative))
                        AddSubPath(subPaths, relative);
                for (const QString& keep : entry.keeps)
                    if (IsBelow(keep, e.path, relative))
                        AddSubPath(subPaths, relative);
            }
            // The directory has to stay when something beneath it is left alone.
            if (!subPaths.isEmpty())
                flags &= ~CExcludeDirItem::ExcludeSelf;
            // When a path was excluded twice, the first exclusion wins, but both have already
            // counted in the skip lists of the directories above.
            AddItem(out, volume.key(), e.path, flags, subPaths, e.filter);
        }
    }
}

}   // namespace DocsMigration
