#pragma once
// The documents tree of a documents migration: items (folders of documents) that the user keeps
// or leaves out, visited through IDocItemVisitor.

#include <QString>
#include <QStringList>

namespace DocsMigration {

// What an item's exclusion covers inside its folder.
struct DocItemFilter {
    QStringList fileExtensions;
    QStringList dirAttributes;    // attribute names: "hidden", "system", "encrypted"
    QStringList fileAttributes;
};

class IDocItem {
public:
    virtual ~IDocItem() = default;
    virtual bool IsExcluded() const = 0;
    // A Windows path: a drive path or a volume GUID path.
    virtual QString GetPath() const = 0;
};

class IDocItemVisitor {
public:
    virtual ~IDocItemVisitor() = default;
    // An item that stands for its folder's whole subtree.
    virtual void VisitRecursiveItem(const IDocItem& item) = 0;
    // An item that stands for the files of its folder alone.
    virtual void VisitFlatItem(const IDocItem& item) = 0;
};

}   // namespace DocsMigration
