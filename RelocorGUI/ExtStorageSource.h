#pragma once
// The sources of a virtual machine found on an external storage device: given the path the user
// chose, each edition's source finds the VM's configuration file and has the migration use it.

#include "RelocorGUI/ZRVCallUtils.h"

#include <QString>

// What a source makes of a chosen path.
enum ExtStorageValidationResult : int {
    ESVR_VALID = 0,             // the migration's VM configuration file is set
    ESVR_FILE_NOT_FOUND = 1,    // nothing at the path
    ESVR_REJECTED = 2,          // the migration refused the configuration file
    ESVR_OLDER_AGENT = 3,       // the data was written by an older agent
    ESVR_PATH_NOT_FOUND = 4,    // the path is empty or nothing is there
    ESVR_NO_VM_DATA = 5,        // the folder holds no VM data
};

class CExtStorageSource {
public:
    // Holds its own reference on the migration handle for its lifetime.
    explicit CExtStorageSource(ZRV_HANDLE hMigration) : m_hMigration(hMigration) {}
    virtual ~CExtStorageSource() = default;
    CExtStorageSource(const CExtStorageSource&) = delete;
    CExtStorageSource& operator=(const CExtStorageSource&) = delete;

    virtual bool isUserDataMigrationSupported() = 0;
    // An ExtStorageValidationResult.
    virtual int setConfigFile(const QString& path) = 0;

protected:
    // Hands the file to the migration: ESVR_VALID, or ESVR_REJECTED (logged).
    int handOver(const QString& file);

    ZrvHandleWrap m_hMigration;
};

// The VM's configuration file itself is chosen.
class CFennickExtStorageSource : public CExtStorageSource {
public:
    using CExtStorageSource::CExtStorageSource;
    bool isUserDataMigrationSupported() override { return false; }
    int setConfigFile(const QString& path) override;
};

// A file inside, or the folder of, a VM that the app-store edition's agent wrote; data of an older
// agent is recognised and refused.
class CAppStoreExtStorageSource : public CExtStorageSource {
public:
    using CExtStorageSource::CExtStorageSource;
    bool isUserDataMigrationSupported() override { return false; }
    int setConfigFile(const QString& path) override;
};
