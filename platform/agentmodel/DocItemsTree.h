#pragma once
// The documents tree that a source computer reports: nested items, each recursive (a folder with
// its subtree) or flat (a folder's own files), each kept or excluded, each with its filter.

#include <memory>
#include <vector>

#include "platform/agentmodel/IDocItem.h"

namespace DocsMigration {

class CDocItem final : public IDocItem {
public:
    enum Kind { Recursive, Flat };

    CDocItem(Kind kind, const QString& path, bool excluded, const DocItemFilter& filter);

    bool IsExcluded() const override { return m_bExcluded; }
    QString GetPath() const override { return m_sPath; }
    Kind GetKind() const { return m_nKind; }
    const DocItemFilter& GetFilter() const { return m_Filter; }

    CDocItem& AddChild(Kind kind, const QString& path, bool excluded, const DocItemFilter& filter = {});
    const std::vector<std::unique_ptr<CDocItem>>& Children() const { return m_Children; }

private:
    Kind m_nKind;
    QString m_sPath;
    bool m_bExcluded;
    DocItemFilter m_Filter;
    std::vector<std::unique_ptr<CDocItem>> m_Children;
};

class CDocItemsTree {
public:
    CDocItem& AddItem(CDocItem::Kind kind, const QString& path, bool excluded, const DocItemFilter& filter = {});

    // Visits every item depth first, a folder before what it holds, siblings in insertion order.
    void Accept(IDocItemVisitor& visitor) const;
    // The filter of an item of this model; empty for an item of another kind.
    DocItemFilter GetFilterFor(const IDocItem& item) const;

private:
    std::vector<std::unique_ptr<CDocItem>> m_Roots;
};

}   // namespace DocsMigration
