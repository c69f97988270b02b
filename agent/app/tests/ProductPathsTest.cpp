// The product paths of a program copied into folder trees of its own: what each tree gives, and
// where the mspack library is found.
#include "testsupport/TestFiles.h"
#include "testsupport/Tool.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMultiMap>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

// What one run of the probe left behind. A multimap, because with --libs-later the probe prints
// each kind twice under the same name.
struct ProbeRun {
    QMultiMap<QString, QString> paths;
    QString log;
};

class ProductPathsTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(m_root.isValid()); }

    // The probe copied to <root>/<path>/probe, run there.
    ProbeRun run(const QString& programFolder, const QStringList& extra = {})
    {
        const QString dir = m_root.filePath(programFolder);
        QDir().mkpath(dir);
        // The copy's file name matters: the resources path is built from it, as in
        // /usr/share/probe/resources.
        const QString program = dir + QStringLiteral("/probe");
        // QFile::copy does not overwrite, so the copy of an earlier run in the same folder has to
        // go first.
        QFile::remove(program);
        EXPECT_TRUE(QFile::copy(QStringLiteral(PATHS_PROBE), program));
        QFile(program).setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        const QString logFile = m_root.filePath(QStringLiteral("probe.log"));
        // Each run starts with no log, so that what a test finds in it, or misses, belongs to this
        // run alone.
        QFile::remove(logFile);
        ProbeRun result;
        // The log file comes first because the probe takes its first argument for it; options
        // follow.
        const QString out = toolOutput(program, QStringList{logFile} + extra);
        for (const QString& line : out.split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
            // Cut at the first '=', so a path that holds one itself stays whole.
            const int eq = line.indexOf(QLatin1Char('='));
            result.paths.insert(line.left(eq), line.mid(eq + 1));
        }
        result.log = QString::fromUtf8(readFile(logFile));
        return result;
    }
    QString path(const QString& relative) const { return m_root.filePath(relative); }
    void mkdir(const QString& relative) { ASSERT_TRUE(QDir().mkpath(m_root.filePath(relative))); }
    void touch(const QString& relative)
    {
        ASSERT_TRUE(QDir().mkpath(QFileInfo(m_root.filePath(relative)).absolutePath()));
        // The literal is split because a hex escape takes every hex digit after it, and the E of
        // "ELF" would become part of the number. Four bytes are enough for a file that only has to
        // be found.
        ASSERT_TRUE(writeFile(m_root.filePath(relative), "\x7f" "ELF"));
    }

    QTemporaryDir m_root;
};

// With neither a share tree nor a libs folder, three kinds fall back to the program's own folder,
// given with a closing slash.
TEST_F(ProductPathsTest, AProgramFolderAloneAnswersForEveryKind)
{
    const ProbeRun r = run(QStringLiteral("opt/app"));
    EXPECT_EQ(r.paths.value(QStringLiteral("support")), path(QStringLiteral("opt/app/")));
    EXPECT_EQ(r.paths.value(QStringLiteral("libs")), path(QStringLiteral("opt/app/")));
    EXPECT_EQ(r.paths.value(QStringLiteral("help")), path(QStringLiteral("opt/app/")));
    // Named after the program, whether it exists or not.
    EXPECT_EQ(r.paths.value(QStringLiteral("resources")), QStringLiteral("/usr/share/probe/resources"));
    // The probe asks for this one with 4, a number outside the four named kinds, and the answer is
    // empty.
    EXPECT_EQ(r.paths.value(QStringLiteral("other")), QString());
}

// The share tree beside the program: <root>/share/<program folder name>/{support,docs}.
TEST_F(ProductPathsTest, TheShareTreeAndTheLibsFolderAreUsedWhereTheyExist)
{
    // The folders to make, and the help path they should give. With both names present "Help"
    // wins; with neither, the docs folder itself is the answer.
    struct Row {
        QStringList folders;
        QString help;
    };
    const Row rows[] = {
        {{QStringLiteral("share/app/docs/Help"), QStringLiteral("share/app/docs/Zolvane Relocor User's Guide")},
         QStringLiteral("share/app/docs/Help/")},
        {{QStringLiteral("share/app/docs/Zolvane Relocor User's Guide")},
         QStringLiteral("share/app/docs/Zolvane Relocor User's Guide/")},
        {{QStringLiteral("share/app/docs/Other")}, QStringLiteral("share/app/docs/")},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.help.toStdString());
        // The rows share one root, so without this the "Help" folder of the first row would still
        // be there and win in the second.
        QDir(path(QStringLiteral("share"))).removeRecursively();
        for (const QString& folder : row.folders)
            mkdir(folder);
        mkdir(QStringLiteral("share/app/support"));
        mkdir(QStringLiteral("lib/app/libs"));
        const ProbeRun r = run(QStringLiteral("lib/app"));
        EXPECT_EQ(r.paths.value(QStringLiteral("support")), path(QStringLiteral("share/app/support/")));
        EXPECT_EQ(r.paths.value(QStringLiteral("libs")), path(QStringLiteral("lib/app/libs/")));
        EXPECT_EQ(r.paths.value(QStringLiteral("help")), path(row.help));
    }
}

// The probe makes libs/ between its two rounds, yet both must name the program's folder: the first
// answer holds until the process ends.
TEST_F(ProductPathsTest, AnAnswerStaysTheSameForTheRun)
{
    const ProbeRun r = run(QStringLiteral("opt/app"), {QStringLiteral("--libs-later")});
    EXPECT_EQ(r.paths.values(QStringLiteral("libs")), (QStringList{path(QStringLiteral("opt/app/")), path(QStringLiteral("opt/app/"))}));
    // The libs folder made by the first run is still in the temporary root, so a new process finds
    // it.
    EXPECT_EQ(run(QStringLiteral("opt/app")).paths.value(QStringLiteral("libs")), path(QStringLiteral("opt/app/libs/")))
        << "a new run sees the new folder";
}

TEST_F(ProductPathsTest, MsPackCandidatesAreTriedInOrder)
{
    // A file inside a folder of the same name. The plain candidate is that folder's own path, so
    // the two cannot both be files under one parent.
    const QString nested = QStringLiteral("libzlv_mspack.so/libzlv_mspack.so");
    // In the order of the search. The last two lie outside the temporary tree, so the empty answer
    // of the first run needs a machine that has neither.
    const QString misses[] = {
        path(QStringLiteral("lib/app/libs/") + nested),
        path(QStringLiteral("lib/app/libs/libzlv_mspack.so")),
        path(QStringLiteral("share/app/support/") + nested),
        QStringLiteral("/usr/lib32/libzlv_mspack.so"),
        QStringLiteral("/usr/lib/libzlv_mspack.so"),
    };
    mkdir(QStringLiteral("lib/app/libs"));
    mkdir(QStringLiteral("share/app/support"));

    // None there: five misses in order, then the level-1 line.
    ProbeRun r = run(QStringLiteral("lib/app"));
    EXPECT_EQ(r.paths.value(QStringLiteral("mspack")), QString());
    int at = 0;
    for (const QString& miss : misses) {
        // Each search begins where the last miss was found, which checks the order too. The quotes
        // around the path keep the plain candidate from matching inside the nested one. Starting
        // from 0, a missing line gives -1 and fails, while position 0 passes.
        const int next = r.log.indexOf(QStringLiteral("Path '%1' not exist").arg(miss), at);
        EXPECT_GT(next, at - 1) << miss.toStdString();
        at = next;
    }
    // The warning has to come after the last miss, not just somewhere in the log.
    EXPECT_GT(r.log.indexOf(QStringLiteral(" W /hostshifter:"), at), at);
    EXPECT_TRUE(r.log.contains(QStringLiteral("File '%1' NOT found").arg(nested)));

    // Each candidate wins over the ones after it; a folder of the library's name is no library.
    touch(QStringLiteral("share/app/support/") + nested);
    r = run(QStringLiteral("lib/app"));
    EXPECT_EQ(r.paths.value(QStringLiteral("mspack")), misses[2]);
    EXPECT_TRUE(r.log.contains(QStringLiteral("File '%1' found, path = '%2'").arg(nested, misses[2])));

    // The support folder's library stays in place, so this answer shows precedence and not mere
    // presence.
    touch(QStringLiteral("lib/app/libs/libzlv_mspack.so"));
    r = run(QStringLiteral("lib/app"));
    EXPECT_EQ(r.paths.value(QStringLiteral("mspack")), misses[1]);
    EXPECT_TRUE(r.log.contains(QStringLiteral("File 'libzlv_mspack.so' found, path = '%1'").arg(misses[1])));

    // The plain file has to go before a folder can take its name.
    ASSERT_TRUE(QFile::remove(misses[1]));
    // Now the first two candidates both exist, but as folders, and the search has to pass over
    // them to the support folder's file.
    mkdir(QStringLiteral("lib/app/libs/") + nested);   // a folder where the nested file would be
    r = run(QStringLiteral("lib/app"));
    EXPECT_EQ(r.paths.value(QStringLiteral("mspack")), misses[2]);
    // Clears the folder standing at the nested file's path, so that touch can write a file there.
    QDir(path(QStringLiteral("lib/app/libs/libzlv_mspack.so"))).removeRecursively();
    touch(QStringLiteral("lib/app/libs/") + nested);
    r = run(QStringLiteral("lib/app"));
    EXPECT_EQ(r.paths.value(QStringLiteral("mspack")), misses[0]);
    EXPECT_FALSE(r.log.contains(QStringLiteral("not exist"))) << "the first candidate is found first";
}

} // namespace
