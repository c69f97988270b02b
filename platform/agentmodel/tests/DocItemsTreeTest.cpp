// The documents tree visits every item once, a folder before its contents, and knows its filters.

#include <gtest/gtest.h>

#include <QStringList>

#include "platform/agentmodel/DocItemsTree.h"

namespace {

using namespace DocsMigration;

// Each visit is logged as R or F plus the path, so one list comparison checks both the order and
// which callback was chosen.
struct Recorder : IDocItemVisitor {
    QStringList seen;
    void VisitRecursiveItem(const IDocItem& item) override { seen << "R " + item.GetPath(); }
    void VisitFlatItem(const IDocItem& item) override { seen << "F " + item.GetPath(); }
};

// Implements the interface without being a CDocItem, to ask the tree about an item it did not
// create.
struct ForeignItem : IDocItem {
    bool IsExcluded() const override { return true; }
    QString GetPath() const override { return "C:\\x"; }
};

TEST(DocItemsTree, VisitsDepthFirstInInsertionOrder)
{
    CDocItemsTree tree;
    // The references users and docs are used again after further items are added, so they must
    // stay valid while the tree grows.
    CDocItem& users = tree.AddItem(CDocItem::Flat, "C:\\Users\\a", false);
    CDocItem& docs = users.AddChild(CDocItem::Recursive, "C:\\Users\\a\\Documents", true, {{"doc"}, {"hidden"}, {}});
    docs.AddChild(CDocItem::Recursive, "C:\\Users\\a\\Documents\\Keep", false);
    users.AddChild(CDocItem::Recursive, "C:\\Users\\a\\Music", true);
    tree.AddItem(CDocItem::Recursive, "D:\\Shared", true);

    Recorder recorder;
    tree.Accept(recorder);
    // Keep comes before Music: the contents of Documents are finished before its sibling starts.
    EXPECT_EQ(QStringList({"F C:\\Users\\a", "R C:\\Users\\a\\Documents", "R C:\\Users\\a\\Documents\\Keep",
                           "R C:\\Users\\a\\Music", "R D:\\Shared"}),
              recorder.seen);

    const DocItemFilter filter = tree.GetFilterFor(docs);
    EXPECT_EQ(QStringList{"doc"}, filter.fileExtensions);
    EXPECT_EQ(QStringList{"hidden"}, filter.dirAttributes);
    EXPECT_TRUE(filter.fileAttributes.isEmpty());
    // An item from outside the tree yields an empty filter.
    EXPECT_TRUE(tree.GetFilterFor(ForeignItem()).fileExtensions.isEmpty());
}

}   // namespace
