// The external-storage sources on real folders: what each makes of a chosen path, and which file
// reaches the migration.

#include "WizardSession.h"

#include "RelocorGUI/ExtStorageSource.h"

#include "testsupport/TestFiles.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>

namespace {

// Runs one table of cases against the two external-storage sources, the App Store one and the
// Fennick one. Each case builds its layout in a fresh temporary folder, opens a client-side wizard
// session over the scenario backend and gives the chosen path to setConfigFile(). The returned
// code is checked first, then the session's journal, which shows the paths that were passed to the
// library. The session supplies the migration handle the source works on, so it is created before
// the source and outlives it.
struct SourceCase {
    const char* name;
    bool appStore;
    // Made under the storage root: "dir/" a folder, anything else a file.
    QStringList layout;
    // Chosen path, relative to the root; "" is an empty path.
    const char* chosen;
    int result;
    // The file handed to the migration, relative to the root; "" for none.
    const char* handedOver;
};

// GoogleTest finds this overload by argument-dependent lookup; without it a failing case would be
// printed as raw bytes.
void PrintTo(const SourceCase& c, std::ostream* os)
{
    *os << c.name;
}

class ExtStorageSources : public testing::TestWithParam<SourceCase> {};

TEST_P(ExtStorageSources, JudgeTheChosenPath)
{
    const SourceCase& c = GetParam();
    QTemporaryDir storage;
    ASSERT_TRUE(storage.isValid());
    const QDir root(storage.path());
    for (const QString& entry : c.layout) {
        // A file needs its parent first: "vm/config.zvs" makes "vm", while "vm/" is made as it
        // stands.
        ASSERT_TRUE(root.mkpath(entry.endsWith('/') ? entry : QFileInfo(entry).path()));
        if (!entry.endsWith('/')) {
            // Every file gets the same content, so results differ between cases only by names,
            // kinds and the chosen path.
            ASSERT_TRUE(writeFile(root.filePath(entry), "<VmConfiguration/>\n"));
        }
    }

    WizardSession wizard(WizardSide::Client, c.appStore ? quint32(WizardFlags::AppStoreEdition) : 0u);
    ASSERT_EQ(0, wizard.initResult);
    std::unique_ptr<CExtStorageSource> source;
    if (c.appStore)
        source = std::make_unique<CAppStoreExtStorageSource>(wizard.logic()->GetMigrationHandle());
    else
        source = std::make_unique<CFennickExtStorageSource>(wizard.logic()->GetMigrationHandle());
    EXPECT_FALSE(source->isUserDataMigrationSupported());

    // An empty path has to stay empty: root.filePath("") would name the storage root, a folder
    // that exists.
    const QString chosen = *c.chosen ? root.filePath(c.chosen) : QString();
    EXPECT_EQ(c.result, source->setConfigFile(chosen));

    QStringList handed;
    for (const QJsonObject& call : wizard.scenario().calls("ZlvZRVMigration_SetZlvConfigFile"))
        handed << call.value("args").toArray().at(1).toString();
    // Whole lists are compared, so a second call fails the case, and "" demands that no call was
    // made.
    const QStringList expected = *c.handedOver ? QStringList{root.filePath(c.handedOver)} : QStringList{};
    // A refused path was still passed to the library, so the journal holds it although the case's
    // handedOver is "".
    if (c.result == ESVR_REJECTED) {
        EXPECT_EQ(QStringList{chosen}, handed);
        EXPECT_TRUE(wizard.log.contains(
            QStringLiteral("Error: Failed to set zlv config file as '%1'. error 0x80000003").arg(chosen)));
    } else {
        EXPECT_EQ(expected, handed);
    }
}

// The two x.hdd cases differ only in kind: a folder gives ESVR_OLDER_AGENT, a plain file
// ESVR_NO_VM_DATA.
const SourceCase kSourceCases[] = {
    {"FennickFile", false, {"vm/config.zvs"}, "vm/config.zvs", ESVR_VALID, "vm/config.zvs"},
    {"FennickMissingFile", false, {"vm/"}, "vm/config.zvs", ESVR_FILE_NOT_FOUND, ""},
    // The library takes no folder for a configuration file.
    {"FennickRefused", false, {"vm/"}, "vm", ESVR_REJECTED, ""},
    {"AppStoreEmptyPath", true, {}, "", ESVR_PATH_NOT_FOUND, ""},
    {"AppStoreMissingPath", true, {}, "gone", ESVR_PATH_NOT_FOUND, ""},
    {"AppStoreFileInVmFolder", true, {"vm/zlvzrcf.xml", "vm/notes.txt"}, "vm/notes.txt", ESVR_VALID, "vm/zlvzrcf.xml"},
    {"AppStoreVmConfigWins", true, {"vm/zlvzrcf.xml", "vm/config.zvs"}, "vm", ESVR_VALID, "vm/config.zvs"},
    {"AppStoreOnlyVmConfig", true, {"vm/config.zvs"}, "vm", ESVR_OLDER_AGENT, ""},
    {"AppStoreDiskFolder", true, {"vm/x.hdd/"}, "vm", ESVR_OLDER_AGENT, ""},
    {"AppStoreDiskNamedFile", true, {"vm/x.hdd"}, "vm", ESVR_NO_VM_DATA, ""},
    {"AppStoreNothing", true, {"vm/"}, "vm", ESVR_NO_VM_DATA, ""},
};

// The case names become part of the test names, so they must be unique and without spaces or
// punctuation.
INSTANTIATE_TEST_SUITE_P(Paths, ExtStorageSources, testing::ValuesIn(kSourceCases),
                         [](const testing::TestParamInfo<SourceCase>& info) { return std::string(info.param.name); });

} // namespace
