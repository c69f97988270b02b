#pragma once
// Collects the kept and excluded paths of a documents tree per volume and builds the exclude map.

#include <QList>
#include <QMap>
#include <memory>

#include "agent/migration/ExcludeMap.h"
#include "agent/migration/PathSplitter.h"

namespace DocsMigration {

class CExcludeMapBuilder {
public:
    struct ExcludeEntry {
        QString path;   // relative to the volume
        int flags;
        DocItemFilter filter;
    };
    struct VolumeEntry {
        QList<ExcludeEntry> excludes;
        QStringList keeps;   // relative to the volume
    };

    // Visits a documents tree on behalf of a builder.
    class CItemsAdder : public IDocItemVisitor {
    public:
        CItemsAdder(CExcludeMapBuilder& builder, const CDocItemsTree& tree);
        void VisitRecursiveItem(const IDocItem& item) override;
        void VisitFlatItem(const IDocItem& item) override;

    private:
        void KeepPath(const QString& path);
        void ExcludePath(const QString& path, int flags, const DocItemFilter& filter);

        CExcludeMapBuilder& m_Builder;
        const CDocItemsTree& m_Tree;
        SmartPtr<IPathResolver> m_pResolver;
    };

    // Without a splitter or resolver nothing can be placed: every path is logged and dropped.
    CExcludeMapBuilder() = default;
    CExcludeMapBuilder(std::unique_ptr<IPathSplitter> splitter, const SmartPtr<IPathResolver>& resolver);

    void AddTree(const CDocItemsTree& tree);
    bool KeepPath(const QString& path);
    bool ExcludePath(const QString& path, int flags, const DocItemFilter& filter);
    // Volumes with exclusions only; keeps count where they lie below a recursive exclusion.
    void Build(ExcludePathMap& out) const;

private:
    VolumeEntry* EntryFor(const QString& path, QString& rest);

    SmartPtr<IPathResolver> m_pResolver;
    QMap<QString, VolumeEntry> m_Entries;
    std::unique_ptr<IPathSplitter> m_pSplitter;
};

}   // namespace DocsMigration
