// Windows path splitting, the exclude map built from kept and excluded paths, and the documents
// tree visit that feeds it.

#include <gtest/gtest.h>

#include "agent/migration/ExcludeMapBuilder.h"
#include "testsupport/TraceLogCapture.h"

namespace {

using namespace DocsMigration;

// The mixed letter case matters: the splitter rows compare the volume with this text exactly, so a
// split that changed the case of the GUID would fail them.
const QString kGuid = QStringLiteral("0a1b2c3d-4e5f-6789-abcd-EF0123456789");

// Both volume prefixes must give the bare GUID without its braces, while a drive path keeps its
// colon and backslash, as in "C:\" and "x" for "C:\x". The refused rows each break one part of
// these forms, for example the backslash after the closing brace or the capital V.
TEST(WinPathSplitter, SplitsVolumeAndDrivePaths)
{
    const struct {
        QString path;
        bool ok;
        QString volume, rest;
    } rows[] = {
        {"\\\\?\\Volume{" + kGuid + "}\\Users\\a", true, kGuid, "Users\\a"},
        {"\\??\\Volume{" + kGuid + "}\\Users\\a", true, kGuid, "Users\\a"},
        {"\\\\?\\Volume{" + kGuid + "}\\", true, kGuid, ""},
        {"C:\\x", true, "C:\\", "x"},
        {"C:\\", true, "C:\\", ""},
        {"Users\\a", false, "", ""},
        {"\\\\?\\Volume{" + kGuid + "}", false, "", ""},
        {"\\\\?\\Volume{not-a-guid}\\a", false, "", ""},
        {"\\\\.\\Volume{" + kGuid + "}\\a", false, "", ""},
        {"\\\\?\\volume{" + kGuid + "}\\a", false, "", ""},
        {"ab:\\x", false, "", ""},
        {"C:x", false, "", ""},
    };
    CWinPathSplitter splitter;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.path.toStdString());
        // The outputs start with text that no row expects. A row whose rest is empty, such as
        // "C:\", therefore passes only if Split really writes the empty string.
        QString volume = "untouched", rest = "untouched";
        ASSERT_EQ(row.ok, splitter.Split(row.path, volume, rest));
        // A refused path is checked by its return value alone; what Split leaves in the outputs
        // then is not pinned down.
        if (row.ok) {
            EXPECT_EQ(row.volume, volume);
            EXPECT_EQ(row.rest, rest);
        }
    }
}

// Paths resolve to themselves, except those that name a folder that cannot be resolved.
struct IdentityResolver : IPathResolver {
    bool Resolve(const QString& path, QString& resolved) const override
    {
        // The marker counts anywhere in the path, and its case must match.
        if (path.contains("Unresolvable"))
            return false;
        resolved = path;
        return true;
    }
};

CExcludeMapBuilder MakeBuilder()
{
    return CExcludeMapBuilder(std::make_unique<CWinPathSplitter>(), SmartPtr<IPathResolver>(new IdentityResolver));
}

// "path flags [sub|paths]" per item of a volume, in order.
QStringList Items(const ExcludePathMap& map, const QString& volume)
{
    QStringList out;
    // Asking for a volume that the map lacks gives an empty list and adds no key, so a missing
    // volume shows up as a plain mismatch.
    for (const SmartPtr<CExcludeDirItem>& item : map.value(volume))
        out << QStringLiteral("%1 %2 [%3]").arg(item->path).arg(item->flags).arg(item->subdirSkipList.join('|'));
    return out;
}

// The bit of value 2 makes an exclusion recursive. Below "Users" lie the kept "a\b" and the
// excluded "a"; the wider "a" covers both, so the skip list is [a]. Because that list is not
// empty, flags 3 become 2. "Users\a" has flags 0 and collects nothing, although "a\b" lies below
// it.
TEST(ExcludeMapBuilder, RecursiveExclusionsSkipWhatLiesBelowThem)
{
    CExcludeMapBuilder builder = MakeBuilder();
    ASSERT_TRUE(builder.ExcludePath("C:\\Users", 3, {}));
    ASSERT_TRUE(builder.KeepPath("C:\\Users\\a\\b"));
    ASSERT_TRUE(builder.ExcludePath("C:\\Users\\a", 0, {}));
    ExcludePathMap map;
    builder.Build(map);
    EXPECT_EQ(QStringList({"C:\\"}), map.keys());
    EXPECT_EQ(QStringList({"Users 2 [a]", "Users\\a 0 []"}), Items(map, "C:\\"));
}

TEST(ExcludeMapBuilder, SubPathSets)
{
    const struct {
        const char* name;
        QStringList keeps;
        int flags;
        QString item;
    } rows[] = {
        {"a sibling with the same prefix is not below", {"C:\\UsersX\\a", "C:\\Users\\"}, 3, "Users 3 []"},
        {"a wider path replaces the ones below it", {"C:\\Users\\a\\b", "C:\\Users\\a\\c", "C:\\Users\\a"}, 2,
         "Users 2 [a]"},
        {"a narrower path than a member adds nothing", {"C:\\Users\\a", "C:\\Users\\a\\b", "C:\\Users\\a"}, 2,
         "Users 2 [a]"},
        {"a longer name is no path below a member", {"C:\\Users\\a", "C:\\Users\\ab", "C:\\Users\\a\\x"}, 3,
         "Users 2 [a|ab]"},
        {"keeps below a flat exclusion do not count", {"C:\\Users\\a"}, 1, "Users 1 []"},
    };
    // Each row gets its own builder, since keeps from an earlier row would otherwise end up in the
    // next skip list.
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        CExcludeMapBuilder builder = MakeBuilder();
        // The exclusion is registered before its keeps here, so the skip list cannot be settled at
        // this call; later keeps still have to reach it.
        ASSERT_TRUE(builder.ExcludePath("C:\\Users", row.flags, {}));
        for (const QString& keep : row.keeps)
            ASSERT_TRUE(builder.KeepPath(keep));
        ExcludePathMap map;
        builder.Build(map);
        EXPECT_EQ(QStringList{row.item}, Items(map, "C:\\"));
    }
}

TEST(ExcludeMapBuilder, VolumesDuplicatesAndFilters)
{
    CExcludeMapBuilder builder = MakeBuilder();
    const DocItemFilter filter = {{"mp3", "wav"}, {"hidden"}, {"system", "encrypted"}};
    ASSERT_TRUE(builder.ExcludePath("\\\\?\\Volume{" + kGuid + "}\\Music", 2, filter));
    // This is the same volume and path in the other prefix form. The call succeeds, yet only one
    // item results, and the filter checks below show that the first call's filter stays rather
    // than the empty one given here.
    ASSERT_TRUE(builder.ExcludePath("\\??\\Volume{" + kGuid + "}\\Music", 2, {}));
    ASSERT_TRUE(builder.KeepPath("D:\\Only\\Kept"));
    ASSERT_TRUE(builder.ExcludePath("C:\\", 2, {}));
    ASSERT_TRUE(builder.KeepPath("C:\\Users"));
    EXPECT_FALSE(builder.KeepPath("Users\\a"));
    EXPECT_FALSE(builder.ExcludePath("relative", 2, {}));

    ExcludePathMap map;
    builder.Build(map);
    // The lists compare in order, with the leading 0 of the GUID ahead of C.
    EXPECT_EQ(QStringList({kGuid, "C:\\"}), map.keys()) << "a volume with keeps alone is left out";
    ASSERT_EQ(1, map.value(kGuid).size()) << "one item per path";
    // The list returned by value() is a temporary, but its pointers share the item with the map,
    // so this reference holds while the map keeps the item.
    const CExcludeDirItem& music = *map.value(kGuid).first();
    EXPECT_EQ(filter.fileExtensions, music.fileExtSkipList);
    EXPECT_EQ(filter.dirAttributes, music.dirAttrSkipList);
    EXPECT_EQ(filter.fileAttributes, music.fileAttrSkipList);
    // The item for a whole drive has an empty path, which is why the expected text begins with a
    // space.
    EXPECT_EQ(QStringList({" 2 [Users]"}), Items(map, "C:\\")) << "the whole volume, but for what it keeps";

    EXPECT_TRUE(CExcludeMapBuilder().ExcludePath("C:\\x", 2, {}) == false) << "no splitter, no place";
}

TEST(ExcludeMap, AddItemRefusesAPathTwicePerVolume)
{
    ExcludePathMap map;
    EXPECT_TRUE(AddItem(map, "C:\\", "Users", 2, {"a"}, {}));
    // The refused call must leave the first item as it was: the final check still finds flags 2
    // and the list [a].
    EXPECT_FALSE(AddItem(map, "C:\\", "Users", 1, {}, {}));
    EXPECT_TRUE(AddItem(map, "C:\\", "users", 1, {}, {})) << "paths compare case-sensitively";
    EXPECT_TRUE(AddItem(map, "D:\\", "Users", 1, {}, {}));
    EXPECT_EQ(QStringList({"Users 2 [a]", "users 1 []"}), Items(map, "C:\\"));
}

TEST(ExcludeMap, DumpLogsEachVolumeAtLevelTwo)
{
    TraceLogCapture log;
    ExcludePathMap map;
    AddItem(map, "C:\\", "Users", 2, {}, {});
    AddItem(map, "C:\\", "Users\\a", 0, {}, {});
    // Only non-fatal checks stand between here and the restore, because a failing ASSERT would
    // leave the test with the level changed for those that follow.
    const int old = GetLogLevel();
    SetLogLevel(1);
    Dump(map);
    // This has to come before the dump at level 2, as the capture keeps everything logged since it
    // was created.
    EXPECT_FALSE(log.contains("Exclude path map"));
    SetLogLevel(2);
    Dump(map);
    SetLogLevel(old);
    // The dump stays one line, its paths set apart by escaped line feeds.
    EXPECT_TRUE(log.contains("Exclude path map 'C:\\' :\\nUsers\\nUsers\\a\n"));
}

// A tree with every kind of item: kept and excluded, recursive and flat, nested.
void FillTree(CDocItemsTree& tree)
{
    // The boolean tells an excluded item (true) from a kept one (false), and the last argument
    // holds the item's own skip filters.
    CDocItem& profile = tree.AddItem(CDocItem::Flat, "C:\\Users\\a", true, {{"tmp"}, {}, {}});
    CDocItem& documents = profile.AddChild(CDocItem::Recursive, "C:\\Users\\a\\Documents", true, {{"doc"}, {}, {}});
    documents.AddChild(CDocItem::Recursive, "C:\\Users\\a\\Documents\\Keep", false);
    profile.AddChild(CDocItem::Flat, "C:\\Users\\a\\Desktop", false);
    tree.AddItem(CDocItem::Recursive, "C:\\Unresolvable", true);
    tree.AddItem(CDocItem::Recursive, "NoVolume\\Music", false);
}

TEST(ExcludeMap, TheDefaultBuilderResolvesNothing)
{
    TraceLogCapture log;
    CDocItemsTree tree;
    FillTree(tree);
    ExcludePathMap out;
    AddItem(out, "Z:\\", "stale", 2, {}, {});
    // The build reports success although no path could be resolved; the failures appear only in
    // the log, one line for each visited item. Flat items are logged with flags 0x0000 and
    // recursive ones with 0x0002.
    EXPECT_TRUE(BuildExcludeMap(tree, out));
    EXPECT_TRUE(out.isEmpty()) << "what out held is replaced";
    EXPECT_EQ(1, log.count("Failed to exclude path (C:\\Users\\a, 0x0000): Cannot resolve"));
    EXPECT_EQ(1, log.count("Failed to exclude path (C:\\Users\\a\\Documents, 0x0002): Cannot resolve"));
    EXPECT_EQ(1, log.count("Failed to keep path (C:\\Users\\a\\Documents\\Keep): Cannot resolve"));
    EXPECT_EQ(1, log.count("Failed to exclude path (C:\\Unresolvable, 0x0002): Cannot resolve"));
    EXPECT_EQ(1, log.count("Failed to keep path (NoVolume\\Music): Cannot resolve"));
    EXPECT_FALSE(log.contains("Desktop")) << "a kept flat item is not visited for the map";
}

TEST(ExcludeMap, TreeItemsReachTheMapThroughTheResolver)
{
    TraceLogCapture log;
    CDocItemsTree tree;
    FillTree(tree);
    CExcludeMapBuilder builder = MakeBuilder();
    builder.AddTree(tree);
    ExcludePathMap map;
    builder.Build(map);
    // The kept folder lies below both items but is listed only under the recursive one, relative
    // to it: "Keep" rather than the full path.
    EXPECT_EQ(QStringList({"Users\\a 0 []", "Users\\a\\Documents 2 [Keep]"}), Items(map, "C:\\"));
    EXPECT_EQ(QStringList{"doc"}, map.value("C:\\").at(1)->fileExtSkipList);
    EXPECT_EQ(QStringList{"tmp"}, map.value("C:\\").at(0)->fileExtSkipList);
    EXPECT_TRUE(log.contains("Failed to exclude path (C:\\Unresolvable, 0x0002): Cannot resolve"));
    // The resolver accepts this path and the splitter then finds no volume in it, so the message
    // differs from that of a path which cannot be resolved.
    EXPECT_TRUE(log.contains("Failed to keep path (NoVolume\\Music): Cannot add to map"));
}

}   // namespace
