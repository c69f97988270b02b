#pragma once
// Splitting a document path into its volume and the path inside the volume, and the resolver
// that maps a document item's path to a path that a splitter accepts.

#include <QString>

namespace DocsMigration {

class IPathSplitter {
public:
    virtual ~IPathSplitter() = default;
    // The volume and the rest relative to its root; false for a path of no known form.
    virtual bool Split(const QString& path, QString& volume, QString& rest) const = 0;
};

// Windows paths: a volume GUID path ("\\?\Volume{GUID}\rest" or "\??\Volume{GUID}\rest") gives
// the GUID text, a drive path ("C:\rest") the three-character drive root.
class CWinPathSplitter : public IPathSplitter {
public:
    bool Split(const QString& path, QString& volume, QString& rest) const override;
};

class IPathResolver {
public:
    virtual ~IPathResolver() = default;
    virtual bool Resolve(const QString& path, QString& resolved) const = 0;
};

}   // namespace DocsMigration
