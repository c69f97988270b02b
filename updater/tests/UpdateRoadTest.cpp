// check, download and install through the real binary against a private nginx serving a generated
// update list, installer scripts, hotfix archives (GNU tar) and signatures (openssl).
#include "testsupport/peers/RawHttpPeer.h"
#include "updater/tests/UpdateSite.h"

#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QThread>

#include <gtest/gtest.h>

#include <atomic>
#include <functional>

#include <signal.h>

namespace {

// The fixture adds nothing to UpdateSiteTest. A test puts files on the site, lists them with
// publishList, starts the updater, then judges it by exit code, the two output streams, the saved
// configuration and order(), which returns the marks the scripts left in the markers folder. The
// list is written after the files it names.
class UpdateRoadTest : public UpdateSiteTest {};

// A spec with three values is a full update, run as a script. A fourth value is a serial number
// and makes it a hotfix archive, as in the specs for hf3 or hf5 below.
const UpdateSpec kFirst{"{0a000000-0000-0000-0000-000000000001}", "Update One", "one.sh"};
const UpdateSpec kSecond{"{0a000000-0000-0000-0000-000000000002}", "Update Two", "two.sh"};

TEST_F(UpdateRoadTest, CheckPrintsOnlyApplicableUpdatesInEachForm)
{
    // The bodies are fixed text, so whatever check derives from the files stays the same from run
    // to run, as the comparison with golden files needs. Neither script is run here.
    publish("one.sh", "exit 0\n");
    publish("two.sh", "exit 1\n");
    UpdateSpec otherBuild{"{0a000000-0000-0000-0000-000000000003}", "Other Build", "one.sh"};
    // Two entries must drop out, each for a single reason: this one for its ancestor, the German
    // one for its locale. Both name one.sh, which is on the site, so a missing file cannot be why
    // they are left out.
    otherBuild.ancestor = "fennick.9.0.0.en_US.zolvane.lin";
    UpdateSpec german{"{0a000000-0000-0000-0000-000000000004}", "German", "one.sh"};
    german.locale = "de_DE";
    publishList({kFirst, otherBuild, kSecond, german});

    RunResult r = run("check");
    EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
    EXPECT_EQ(QString::fromUtf8(r.out), QString::fromUtf8(golden("check-table.txt")));

    r = run("check", {"-i", "-ud"});
    EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
    // The site's address belongs to this run, so it is replaced by a placeholder before the
    // comparison. The table above is compared as it stands, so a form that starts to print the
    // address would need the same replacement.
    EXPECT_EQ(QString::fromUtf8(r.out).replace(nginx.baseUrl(), "@BASE@"), QString::fromUtf8(golden("check-info.txt")));
    // Checking never downloads anything; the fetched list leaves nothing behind.
    EXPECT_TRUE(QDir(out).isEmpty());
    // Hidden has to be asked for: without it entryList passes over names that begin with a dot,
    // and a leftover of that kind would go unnoticed.
    EXPECT_TRUE(QDir(box.tempDir()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries | QDir::Hidden).isEmpty());
}

TEST_F(UpdateRoadTest, ListFileOffersAFullUpdateBeforeHotfixesAndIsDeletedAfterReading)
{
    publish("one.sh", "exit 0\n");
    publish("hf3.tar.gz", "x");
    // The first update has no serial number and the other has serial 3, so only the full update
    // may be offered. The archive holds a single "x", which does no harm because check does not
    // unpack it.
    publishList({kFirst, {"{0b000000-0000-0000-0000-000000000003}", "Three", "hf3.tar.gz", 3}});
    const QString list = box.root() + "/list.xml";
    // The run deletes the list it is given, so it gets a copy and the one on the site stays.
    ASSERT_TRUE(QFile::copy(nginx.root() + "/zolvane_updates.xml", list));

    const RunResult r = box.run({"check", "-u", "fennick", "-v", kVersion, "--descr", list});
    EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
    EXPECT_TRUE(r.out.contains(kFirst.uuid.toUtf8()));
    EXPECT_FALSE(r.out.contains("{0b000000-0000-0000-0000-000000000003}"));
    EXPECT_FALSE(QFile::exists(list));
}

// During a product installation only installation-time updates count, printed as file paths.
TEST_F(UpdateRoadTest, CheckDuringInstallationPrintsInstallationTimeUpdatesAsPaths)
{
    publish("one.sh", "exit 0\n");
    UpdateSpec installTime{"{0c000000-0000-0000-0000-000000000001}", "At install", "two.sh"};
    // Type 2 marks the update as one for installation time. The specs that leave updateType alone,
    // such as kFirst, count as ordinary updates.
    installTime.updateType = 2;
    publish("two.sh", "exit 0\n");
    publishList({kFirst, installTime});

    RunResult r = run("check", {"-ui", "-fo"});
    EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
    // The whole output is compared, so an extra line for kFirst would fail the test as surely as a
    // wrong path.
    EXPECT_EQ(r.out, "FILE_PATH: " + nginx.baseUrl().toUtf8() + "/files/two.sh\n");

    // Without -ui the choice turns round: the same list now offers the ordinary update and holds
    // back the installation-time one.
    r = run("check");
    EXPECT_TRUE(r.out.contains(kFirst.uuid.toUtf8()));
    EXPECT_FALSE(r.out.contains(installTime.uuid.toUtf8()));
}

TEST_F(UpdateRoadTest, DownloadLeavesVerifiedFilesAndSignatures)
{
    publishInstaller("one.sh");
    publishInstaller("two.sh");
    publishList({kFirst, kSecond});

    const RunResult r = run("download", {"-p", out});
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    for (const QString name : {"one.sh", "two.sh"}) {
        // The comparison is with the bytes the site serves, so a truncated or altered file is
        // noticed even though the run ended with 0.
        EXPECT_EQ(readFile(out + "/" + name), readFile(nginx.root() + "/files/" + name));
        EXPECT_EQ(readFile(out + "/" + name + ".sig"), readFile(nginx.root() + "/files/" + name + ".sig"));
    }
    // Both records had reached "Downloaded" when the run saved; only installed ones are kept.
    EXPECT_TRUE(r.err.contains("Update has insufficient status 2. Update record " + kFirst.uuid.toUtf8()));
    // These messages go to the error stream of a run that succeeds: leaving a downloaded update
    // out of the configuration does not change the exit code.
    EXPECT_TRUE(r.err.contains("Update has insufficient status 2. Update record " + kSecond.uuid.toUtf8()));
    EXPECT_FALSE(savedConfig().contains(kFirst.uuid));
}

TEST_F(UpdateRoadTest, InstallRunsInstallersAndRecordsOnlyInstalledUpdates)
{
    publishInstaller("one.sh");
    publishInstaller("two.sh");
    publishList({kFirst, kSecond});

    // Both are full updates, and one run installs both of them, in the order of the list.
    RunResult r = run("install", {"-p", out, "-m", "silent"});
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    EXPECT_EQ(order(), "one.sh two.sh");
    // Silent mode adds a dot every 2 seconds while an installer runs.
    EXPECT_TRUE(QRegularExpression("Installing Update One update \\.+ Finished\n").match(r.out).hasMatch())
        << r.out.toStdString();
    EXPECT_FALSE(QFile::exists(out + "/one.sh"));
    const QString config = savedConfig();
    // The two counts belong together: two records in all and two with status 1 mean that no record
    // was saved with another status.
    EXPECT_EQ(config.count("<Status>"), 2) << config.toStdString();
    EXPECT_EQ(config.count("<Status>1</Status>"), 2);

    // Installed updates are not offered again.
    r = run("check");
    // The second run reads the configuration the first one saved. With both updates recorded there
    // is nothing left to offer, which has its own exit code, 4, and is not reported as 0 with an
    // empty table.
    EXPECT_EQ(r.exitCode, 4);
    EXPECT_TRUE(r.err.contains("You have the latest version of the Zolvane Software."));
}

TEST_F(UpdateRoadTest, HotfixesRunInSerialOrderAndStopAtTheFirstFailure)
{
    publishHotfix("hf7");
    publishHotfix("hf3");
    // The second argument is the exit code of the hotfix's script. A 2 counts as installed: hf7
    // still runs after it, the run ends with 0, and hf5 is recorded with status 1 like the others.
    publishHotfix("hf5", 2); // installed, but the computer must restart
    // The serial number also becomes the last digit of the id, so 7 gives an id ending in 0007. It
    // has to stay a single digit: 10 would make the last group 13 characters long instead of 12.
    auto hotfix = [](const QString& base, uint sn) {
        return UpdateSpec{QString("{0b000000-0000-0000-0000-00000000000%1}").arg(sn), "Hotfix " + base, base + ".tar.gz",
                          sn};
    };
    // The list gives 7, 3, 5, so the expected order 3, 5, 7 can come only from sorting by serial
    // number, not from the order of the list or of publishing.
    publishList({hotfix("hf7", 7), hotfix("hf3", 3), hotfix("hf5", 5)});

    RunResult r = run("install", {"-p", out});
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    EXPECT_EQ(order(), "hf3 hf5 hf7");
    EXPECT_TRUE(r.err.contains("Your computer needs to be restarted."));
    // The request to restart takes the place of the success message. It is enough that one hotfix
    // in the middle of the run asked for it, although hf7 after it did not.
    EXPECT_FALSE(r.err.contains("The installation completed successfully."));
    EXPECT_EQ(savedConfig().count("<Status>1</Status>"), 3);
    // The archives are gone and no work folder is left in the temporary directory.
    EXPECT_TRUE(QDir(out).entryList({"*.tar.gz"}).isEmpty());
    EXPECT_TRUE(QDir(box.tempDir()).entryList({"zlvhotfix-*"}, QDir::Dirs).isEmpty());
}

TEST_F(UpdateRoadTest, FailingHotfixStopsTheLaterOnesAndKeepsTheEarlierInstalled)
{
    publishHotfix("hf3");
    // Exit code 1 is a failure, unlike the 2 of the test before. Serial 5 lies between the other
    // two, so one run shows both what came before the failure and what would have come after it.
    publishHotfix("hf5", 1);
    publishHotfix("hf7");
    publishList({{"{0b000000-0000-0000-0000-000000000007}", "Seven", "hf7.tar.gz", 7},
                 {"{0b000000-0000-0000-0000-000000000003}", "Three", "hf3.tar.gz", 3},
                 {"{0b000000-0000-0000-0000-000000000005}", "Five", "hf5.tar.gz", 5}});

    const RunResult r = run("install", {"-p", out});
    EXPECT_EQ(r.exitCode, 18);
    // hf5 appears here because its script leaves its mark before it fails. hf7 is missing although
    // the list names it first.
    EXPECT_EQ(order(), "hf3 hf5");
    EXPECT_TRUE(r.err.contains("Install command is failed : /bin/sh "));
    EXPECT_TRUE(r.err.contains("Unable to install the update."));
    // The configuration is saved even when the run ends with 18. Otherwise hf3, which is in place,
    // would be offered again.
    const QString config = savedConfig();
    EXPECT_TRUE(config.contains("{0b000000-0000-0000-0000-000000000003}"));
    EXPECT_FALSE(config.contains("{0b000000-0000-0000-0000-000000000005}"));
    EXPECT_FALSE(QFile::exists(out + "/hf5.tar.gz")); // deleted even though its script failed
}

// --uuid-list: only the updates it names are taken from the list, for a download as for an
// installation; the others are neither fetched nor run, and stay on offer.
TEST_F(UpdateRoadTest, UuidListTakesOnlyTheUpdatesItNames)
{
    const UpdateSpec hf3{"{0b000000-0000-0000-0000-000000000003}", "Three", "hf3.tar.gz", 3};
    const UpdateSpec hf5{"{0b000000-0000-0000-0000-000000000005}", "Five", "hf5.tar.gz", 5};
    publishHotfix("hf3");
    publishHotfix("hf5");
    publishList({hf3, hf5});

    RunResult r = run("download", {"-p", out, "-id", hf3.uuid});
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    // Counting the requests at the site is stricter than looking for the file: a file that was
    // fetched and then thrown away would be caught too.
    EXPECT_EQ(requestsFor("hf5.tar.gz"), 0);
    EXPECT_TRUE(QFile::exists(out + "/hf3.tar.gz"));
    EXPECT_FALSE(QFile::exists(out + "/hf5.tar.gz"));

    r = run("install", {"-p", out, "-id", hf5.uuid});
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    EXPECT_EQ(order(), "hf5");
    EXPECT_TRUE(r.err.contains("The installation completed successfully.")) << r.err.toStdString();
    // The file left by the download above must survive an installation that names only hf5. Being
    // in the folder does not make an update part of the run.
    EXPECT_TRUE(QFile::exists(out + "/hf3.tar.gz")) << "downloaded, not installed";
    const QString config = savedConfig();
    EXPECT_TRUE(config.contains(hf5.uuid)) << config.toStdString();
    EXPECT_FALSE(config.contains(hf3.uuid));

    // A full update named beside the hotfix is taken alone: full updates go first.
    publishInstaller("one.sh");
    publishInstaller("two.sh");
    // The new list replaces the old one, while configuration, download folder and markers carry
    // over. That is why order() below still begins with hf5 from the previous run.
    publishList({kFirst, kSecond, hf3});
    r = run("install", {"-p", out, "-id", kSecond.uuid});
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    EXPECT_EQ(order(), "hf5 two.sh");
    EXPECT_EQ(requestsFor("one.sh"), 0);

    r = run("check");
    EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
    // kFirst was passed over, not marked as dealt with: a later check without ids offers it again,
    // and only the installed kSecond is gone.
    EXPECT_TRUE(r.out.contains(kFirst.uuid.toUtf8()));
    EXPECT_FALSE(r.out.contains(kSecond.uuid.toUtf8()));
}

// An id is a GUID: in upper case, without braces or with blanks around the separator it names
// the same update, for check as for an installation.
TEST_F(UpdateRoadTest, UuidListComparesIdsAsGuids)
{
    publishInstaller("one.sh");
    publishInstaller("two.sh");
    publishList({kFirst, kSecond});
    // A braced id has 38 characters. Taking 36 from position 1 drops the opening and the closing
    // brace and keeps the hyphens.
    const QString bare = kSecond.uuid.mid(1, 36);
    // The last row names one update twice, in two spellings, and ends with a separator. Neither
    // the repetition nor the empty item after the last semicolon may count as an unknown id, which
    // would end the run with 30.
    const struct Row {
        const char* name;
        QString ids;
    } rows[] = {
        {"upper case", kSecond.uuid.toUpper()},
        {"without braces", bare},
        {"blanks around the separator", " " + kSecond.uuid + " ; " + bare + " ;"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const RunResult r = run("check", {"-id", row.ids});
        EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
        EXPECT_TRUE(r.out.contains(kSecond.uuid.toUtf8())) << r.out.toStdString();
        EXPECT_FALSE(r.out.contains(kFirst.uuid.toUtf8())) << r.out.toStdString();
    }

    // One argument combines the spellings: no braces, upper case, blanks on both sides and an
    // empty item at the end. The configuration must still hold the id as the list writes it.
    const RunResult r = run("install", {"-p", out, "-id", " " + bare.toUpper() + " ;  "});
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    EXPECT_EQ(order(), "two.sh");
    EXPECT_EQ(requestsFor("one.sh"), 0);
    EXPECT_TRUE(savedConfig().contains(kSecond.uuid));
}

// An id that names no update the run would take is refused in words that name it, with its own
// exit code, before anything is fetched or installed: one of no update, one installed already,
// one the list gives for another build.
TEST_F(UpdateRoadTest, UuidListNamingNoApplicableUpdateIsRefusedBeforeAnyDownload)
{
    publishInstaller("one.sh");
    publishInstaller("two.sh");
    UpdateSpec otherBuild{"{0a000000-0000-0000-0000-000000000003}", "Other Build", "two.sh"};
    otherBuild.ancestor = "fennick.9.0.0.en_US.zolvane.lin";
    publishList({kFirst, kSecond, otherBuild});
    // This run is part of the setup: it puts kFirst into the configuration, which the "installed
    // already" row relies on.
    ASSERT_EQ(run("install", {"-p", out, "-id", kFirst.uuid}).exitCode, 0);
    ASSERT_EQ(order(), "one.sh");
    // The setup has already asked for one.sh, so the rows compare with this count and not with
    // zero.
    const int fetched = requestsFor("one.sh");

    const QString unknown = "{0f000000-0000-0000-0000-00000000000f}";
    // The refused column holds the words expected in the message. One id gives "id", two give
    // "ids" with a comma between them. In "one of two" the good id does not save the run, and is
    // not named. In the last row the unknown id comes twice, first in upper case and then without
    // braces, and is reported once, in its first spelling.
    const struct Row {
        const char* name;
        QString command;
        QString ids;
        QString refused;
    } rows[] = {
        {"no such update", "install", unknown, "id " + unknown},
        {"installed already", "install", kFirst.uuid, "id " + kFirst.uuid},
        {"for another build", "download", otherBuild.uuid + ";" + unknown, "ids " + otherBuild.uuid + ", " + unknown},
        {"one of two", "check", kSecond.uuid + ";" + unknown, "id " + unknown},
        {"named as typed", "check", kSecond.uuid.toUpper() + " ; " + unknown.toUpper() + " ; " + unknown.mid(1, 36),
         "id " + unknown.toUpper()},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const RunResult r = run(row.command, row.command == "check" ? QStringList{"-id", row.ids}
                                                                    : QStringList{"-p", out, "-id", row.ids});
        EXPECT_EQ(r.exitCode, 30) << r.err.toStdString();
        // The whole error stream is compared, so the refusal must be the only thing said, with no
        // download or installation message before or after it.
        EXPECT_EQ(r.err.toStdString(), ("No update that applies to this computer is listed under the " + row.refused +
                                        " of --uuid-list, or it is installed already, or a full update of the product "
                                        "goes before hotfixes: nothing is downloaded or installed.\n")
                                           .toStdString());
        EXPECT_TRUE(r.out.isEmpty()) << r.out.toStdString();
        EXPECT_EQ(requestsFor("one.sh"), fetched);
        EXPECT_EQ(requestsFor("two.sh"), 0);
        EXPECT_EQ(order(), "one.sh");
    }
}

// A file changed on the site after its list was signed: the run says that its checksum did not
// match the list's and that the file was deleted, on the screen and in the log.
TEST_F(UpdateRoadTest, FileChangedOnTheSiteIsReportedAsAChecksumMismatch)
{
    publishInstaller("one.sh");
    publishList({kFirst});
    // The checksum is taken here because publish below overwrites the file. This value is the one
    // the list keeps giving.
    const QString listed = QString::fromLatin1(
        QCryptographicHash::hash(readFile(nginx.root() + "/files/one.sh"), QCryptographicHash::Md5).toHex());
    // The changed script would leave the mark "changed" if it ran, so the empty order() at the end
    // shows that it did not.
    const QByteArray changed = "echo changed >> '" + markers.toUtf8() + "/order'\n";
    publish("one.sh", changed); // signed anew: only the list's checksum tells
    const QString found = QString::fromLatin1(QCryptographicHash::hash(changed, QCryptographicHash::Md5).toHex());

    const RunResult r = run("install", {"-p", out});
    EXPECT_EQ(r.exitCode, 19) << r.err.toStdString();
    const QByteArray said = "The checksum of the downloaded file " + out.toUtf8() + "/one.sh (MD5 " + found.toUtf8() +
                            ") does not match the one the update list gives (" + listed.toUtf8() +
                            "): the file was deleted, and the next run downloads it again.";
    EXPECT_TRUE(r.err.contains(said + "\nThis update cannot be installed.\n")) << r.err.toStdString();
    EXPECT_TRUE(box.readLog().contains(said)) << box.readLog().toStdString();
    EXPECT_FALSE(QFile::exists(out + "/one.sh"));
    EXPECT_EQ(order(), "");
}

// Names from a list are shown one line each: a line feed, a C1 control and a bidirectional
// override in them are shown escaped, in the table as in the key/value form.
TEST_F(UpdateRoadTest, CheckShowsControlsInNamesEscaped)
{
    publishInstaller("one.sh");
    UpdateSpec tricky = kFirst;
    // The line feed stands in the list as it is, the other two as character references, which turn
    // into the real characters only when the XML is read. The escaping therefore has to happen on
    // output, after parsing.
    tricky.name = "Line\nbreak&#x85;C1&#x202E;RLO";
    publishList({tricky, kSecond});

    RunResult r = run("check");
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    const QList<QByteArray> lines = r.out.trimmed().split('\n');
    // Three lines are the heading and two updates. A line feed printed as it is would make four.
    ASSERT_EQ(lines.size(), 3) << r.out.toStdString();
    EXPECT_TRUE(lines[1].contains("Line\\nbreak\\x85C1\\u202ERLO")) << lines[1].toStdString();
    EXPECT_TRUE(lines[2].contains("Update Two"));

    r = run("check", {"-i"});
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    EXPECT_TRUE(r.out.contains("UPDATE_NAME: Line\\nbreak\\x85C1\\u202ERLO\n")) << r.out.toStdString();
}

TEST_F(UpdateRoadTest, InstallerPathWithBlanksAndQuotesReachesTheScriptAsOneArgument)
{
    // The name holds a blank, double quotes and a command substitution. If the path were pasted
    // into a shell command line, it would be split or expanded and the script would not be found
    // under this name.
    const QString dir = box.root() + "/odd \"dir\" $(x)";
    ASSERT_TRUE(QDir().mkpath(dir));
    const QString file = dir + "/in staller.sh";
    QFile f(file);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    // printf repeats its format for each argument, so every one is followed by a bar. Called with
    // "--" and "-i", the script writes "path|--|-i|", which splits into four parts, the last one
    // empty. A path broken at its blank would give five.
    f.write(QString("printf '%s|' \"$0\" \"$@\" > '%1/args'\n").arg(markers).toUtf8());
    f.close();
    // The file does not come from the site, so its signature is made here, with the same key, and
    // placed beside it.
    ASSERT_TRUE(toolSucceeds("openssl", {"dgst", "-sha256", "-sign", signingKey, "-out", file + ".sig", file}));

    const RunResult r = box.run({"install", "-u", "fennick", "-f", file, "-np"});
    EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
    // What ran is root's private copy, under the file's own name.
    const QStringList args = QString::fromUtf8(readFile(markers + "/args")).split('|');
    ASSERT_EQ(args.size(), 4) << args.join('|').toStdString();
    EXPECT_EQ(QFileInfo(args[0]).fileName(), "in staller.sh");
    EXPECT_TRUE(args[0].startsWith(box.tempDir() + "/")) << args[0].toStdString();
    EXPECT_EQ(args.mid(1), QStringList({"--", "-i", ""}));
    EXPECT_TRUE(QFile::exists(file)); // -np keeps it
    EXPECT_TRUE(QDir(box.tempDir()).isEmpty()) << "the private copy is gone";
}

// Each failure gives its message and exit code, and nothing unverified is run.
TEST_F(UpdateRoadTest, FailuresEndWithTheirMessageAndCode)
{
    // arrange prepares the site and the configuration for one case. The message is searched for
    // within the error stream, so other lines may stand around it.
    struct Case {
        const char* name;
        std::function<void(UpdateRoadTest&)> arrange;
        QString command;
        int exitCode;
        QByteArray message;
    };
    UpdateSpec badMd5 = kFirst;
    // The value has the form of an MD5 but is not that of the file. The file is signed correctly,
    // so the checksum alone decides: 19, not the 18 of a bad signature.
    badMd5.checkSum = "00000000000000000000000000000000";
    const UpdateSpec missing{kFirst.uuid, kFirst.name, "absent.sh"};
    const QList<Case> cases = {
        {"bad MD5", [&](UpdateRoadTest& t) { t.publishInstaller("one.sh"); t.publishList({badMd5}); }, "install", 19,
         "This update cannot be installed."},
        {"missing file", [&](UpdateRoadTest& t) { t.publishList({missing}); }, "install", 8,
         "Download failed. Http error 404."},
        {"duplicate serial",
         [&](UpdateRoadTest& t) {
             t.publishHotfix("hf3");
             t.publishHotfix("hf4");
             // Two hotfixes with serial 3 leave their order open. The run is refused with 22 and
             // neither is run, although both archives are sound.
             t.publishList({{kFirst.uuid, "A", "hf3.tar.gz", 3}, {kSecond.uuid, "B", "hf4.tar.gz", 3}});
         },
         "install", 22, "This update cannot be installed."},
        {"corrupt archive",
         [&](UpdateRoadTest& t) {
             // The length is given because the zero byte would otherwise end the array after three
             // bytes. Twelve are 4 escaped bytes, 7 letters and the closing zero of the literal.
             // publish also signs the file, so it passes that check and fails in unpacking.
             t.publish("hf3.tar.gz", QByteArray("\x1f\x8b\x08\x00garbage", 12));
             t.publishList({{kFirst.uuid, "A", "hf3.tar.gz", 3}});
         },
         "install", 20, "Unable to unpack the update file."},
        {"wrong signature",
         [&](UpdateRoadTest& t) {
             t.publishInstaller("one.sh");
             t.publishInstaller("two.sh");
             // QFile::copy does not overwrite, so the old signature has to go first. The one that
             // replaces it is genuine but belongs to another file.
             QFile::remove(t.nginx.root() + "/files/one.sh.sig");
             QFile::copy(t.nginx.root() + "/files/two.sh.sig", t.nginx.root() + "/files/one.sh.sig");
             t.publishList({kFirst});
         },
         "install", 18, "failed the authenticity check: bad signature."},
        {"missing signature",
         [&](UpdateRoadTest& t) {
             // With false no signature is made. The script would leave a mark if it ran, so
             // order() can tell.
             t.publish("one.sh", "echo one >> '" + t.markers.toUtf8() + "/order'\n", false);
             t.publishList({kFirst});
         },
         "install", 18, "failed the authenticity check: no signature."},
        {"hotfix with a wrong signature",
         [&](UpdateRoadTest& t) {
             t.publishHotfix("hf3");
             t.nginx.writeFile("files/hf3.tar.gz.sig", "not a signature");
             t.publishList({{kFirst.uuid, "A", "hf3.tar.gz", 3}});
         },
         "install", 18, "Unable to install the update."},
        {"unreadable list", [&](UpdateRoadTest& t) { t.sign(t.nginx.writeFile("zolvane_updates.xml", "<ZolvaneUpdates><")); },
         "check", 9, "Updating failed as there was an error reading the updates description file."},
        {"list declaring an entity",
         [&](UpdateRoadTest& t) {
             // This list and the next are signed, so they pass the authenticity check and reach
             // the parser. Expanded, 200000 references to 4000 characters would come to 800
             // million characters. The declaration itself is refused, before that can happen.
             t.sign(t.nginx.writeFile("zolvane_updates.xml",
                                      "<!DOCTYPE ZolvaneUpdates [<!ENTITY e \"" + QByteArray(4000, 'x') + "\">]>"
                                      "<ZolvaneUpdates>" + QByteArray("&e;").repeated(200000) + "</ZolvaneUpdates>"));
         },
         "check", 9, "the document declares entities"},
        {"list with 300,000 attributes on one element",
         [&](UpdateRoadTest& t) {
             QByteArray list = "<ZolvaneUpdates";
             // The names a0 to a299999 all differ, since a repeated attribute would make the XML
             // malformed and the limit of 64 would not be what is tested.
             for (int i = 0; i < 300000; ++i)
                 list += " a" + QByteArray::number(i) + "=\"1\"";
             t.sign(t.nginx.writeFile("zolvane_updates.xml", list + "/>"));
         },
         "check", 9, "an element carries more than 64 attributes"},
        {"configuration nested 100000 deep",
         [&](UpdateRoadTest& t) {
             t.publishList({});
             // The elements are all closed, so depth is the only thing wrong here. A failed ASSERT
             // leaves just this lambda: the case is still run afterwards, and may report further
             // failures.
             ASSERT_TRUE(writeFile(t.etc + "/.zolvane_updater.xml",
                                   "<ZolvaneUpdaterConfig>" + QByteArray("<a>").repeated(100000) +
                                       QByteArray("</a>").repeated(100000) + "</ZolvaneUpdaterConfig>"));
         },
         "check", 7, "Updating failed as there was an error reading the Zolvane Updater configuration file."},
        {"unreadable configuration",
         [&](UpdateRoadTest& t) {
             t.publishList({});
             // The file is closed when f goes out of scope at the end of the lambda, so the
             // updater finds the text on disk.
             QFile f(t.etc + "/.zolvane_updater.xml");
             ASSERT_TRUE(f.open(QIODevice::WriteOnly));
             f.write("<ZolvaneUpdaterConfig><");
         },
         "check", 7, "Updating failed as there was an error reading the Zolvane Updater configuration file."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Fresh state per case: site files, markers, downloads, configuration.
        for (const QString& d : {nginx.root() + "/files", markers, out, work})
            QDir(d).removeRecursively(), QDir().mkpath(d);
        QFile::remove(etc + "/.zolvane_updater.xml");
        // The list in the site's root is not among the things cleared above, so each arrange has
        // to write its own. A new case that left this out would run against the list of the case
        // before.
        c.arrange(*this);
        const RunResult r = run(c.command, c.command == "check" ? QStringList() : QStringList{"-p", out});
        EXPECT_EQ(r.exitCode, c.exitCode) << r.err.toStdString();
        EXPECT_TRUE(r.err.contains(c.message)) << r.err.toStdString();
        EXPECT_EQ(order(), "");
    }
}

// A key that root does not own alone, or none: neither the list nor an installer is trusted.
TEST_F(UpdateRoadTest, UntrustedKeyFileIsRefused)
{
    publishInstaller("one.sh");
    publishList({kFirst});
    const QString installer = nginx.root() + "/files/one.sh";
    // Write permission for others is what makes the key unacceptable in the first pass. Its
    // content is untouched and still matches the signatures.
    ASSERT_EQ(QFile::setPermissions(etc + "/update_signing_key.pem",
                                    QFile::ReadOwner | QFile::WriteOwner | QFile::ReadOther | QFile::WriteOther),
              true);
    // The loop body ends by deleting the key, so the passes differ in state as well as in the
    // expected words: first a key open to others, then none. The order of the two reasons must
    // therefore stay as it is.
    for (const QByteArray& reason : {QByteArray("is not owned by root or is writable by others"), QByteArray("cannot be read")}) {
        SCOPED_TRACE(reason.toStdString());
        RunResult r = run("install", {"-p", out});
        EXPECT_EQ(r.exitCode, 9);
        EXPECT_TRUE(r.err.contains("The updates description file " + nginx.baseUrl().toUtf8() +
                                   "/zolvane_updates.xml failed the authenticity check: the signing key"))
            << r.err.toStdString();
        EXPECT_TRUE(r.err.contains(reason)) << r.err.toStdString();
        // A local installer takes another path, with no list involved. The same fault of the key
        // then ends with 18, where the list gave 9.
        r = box.run({"install", "-u", "fennick", "-f", installer, "-np"});
        EXPECT_EQ(r.exitCode, 18);
        EXPECT_TRUE(r.err.contains(reason)) << r.err.toStdString();
        EXPECT_EQ(order(), "");
        QFile::remove(etc + "/update_signing_key.pem");
    }
}

TEST_F(UpdateRoadTest, HotfixWithTheFirstSerialNumberIsInstalledAsHotfix)
{
    publishHotfix("hf1");
    // Serial 1 is the lowest used in these tests, and it must already count as a hotfix. Taken for
    // a full update, the archive would be run as a script.
    publishList({{"{0b000000-0000-0000-0000-000000000001}", "Hotfix One", "hf1.tar.gz", 1}});

    const RunResult r = run("install", {"-p", out});
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    EXPECT_EQ(order(), "hf1") << "the archive's install script ran, not the archive itself";
    EXPECT_TRUE(r.err.contains("The installation completed successfully.")) << r.err.toStdString();
    EXPECT_FALSE(r.out.contains("Installing ")) << "no installer script: " << r.out.toStdString();
}

// A run of two where the first file is already there: it is kept, the second is fetched.
TEST_F(UpdateRoadTest, FileAlreadyDownloadedIsKeptAndTheNextOneFetched)
{
    publishInstaller("one.sh");
    publishInstaller("two.sh");
    publishList({kFirst, kSecond});
    // Only the installer is copied, not its signature, which the run still has to fetch for the
    // comparison below to hold.
    ASSERT_TRUE(QFile::copy(nginx.root() + "/files/one.sh", out + "/one.sh"));

    const RunResult r = run("download", {"-p", out});
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    EXPECT_TRUE(r.err.contains("The file '" + (out + "/one.sh").toUtf8() + "' already exists.")) << r.err.toStdString();
    // The line it leaves open ends before that message, on a screen that shows both streams.
    EXPECT_TRUE(r.out.startsWith("Downloading Update One update file to " + out.toUtf8() + " .\nDownloading Update Two"))
        << r.out.toStdString();
    for (const QString name : {"one.sh", "two.sh"}) {
        EXPECT_EQ(readFile(out + "/" + name), readFile(nginx.root() + "/files/" + name)) << name.toStdString();
        EXPECT_EQ(readFile(out + "/" + name + ".sig"), readFile(nginx.root() + "/files/" + name + ".sig"));
    }
    EXPECT_EQ(requestsFor("one.sh"), 1) << "only its size was asked for";
    // One request for the size and one for the content. Requests for the .sig files are not in
    // these counts, or one.sh would not stay at 1.
    EXPECT_EQ(requestsFor("two.sh"), 2);
}

// An update without a checksum could never be checked: it is refused before anything of it is
// asked for, and a complete file of it already in the folder stays as it is.
TEST_F(UpdateRoadTest, UpdateWithoutChecksumIsRefusedBeforeAnyRequest)
{
    publishInstaller("one.sh");
    publishInstaller("two.sh");
    UpdateSpec unchecked = kSecond;
    unchecked.listsCheckSum = false;
    // kFirst is in order and comes first, yet nothing of it is fetched: one entry without a
    // checksum stops the whole run beforehand.
    publishList({kFirst, unchecked});
    ASSERT_TRUE(QFile::copy(nginx.root() + "/files/two.sh", out + "/two.sh"));

    for (const QString command : {"download", "install"}) {
        SCOPED_TRACE(command.toStdString());
        const RunResult r = run(command, {"-p", out});
        EXPECT_EQ(r.exitCode, 19) << r.err.toStdString();
        EXPECT_EQ(r.err, "This update cannot be installed.\n");
        EXPECT_TRUE(r.out.isEmpty()) << r.out.toStdString();
        EXPECT_EQ(requestsFor("one.sh") + requestsFor("two.sh"), 0);
        // Had the file been treated like one that fails its checksum, it would have been deleted.
        // Here it must survive both commands.
        EXPECT_EQ(readFile(out + "/two.sh"), readFile(nginx.root() + "/files/two.sh"));
        EXPECT_EQ(order(), "");
    }
}

// The error of a refused list is raised once: no complaint of the network layer follows.
TEST_F(UpdateRoadTest, MissingListEndsWithItsOwnMessagesOnly)
{
    const RunResult r = box.run({"check", "-u", "fennick", "-v", kVersion, "--url", nginx.baseUrl() + "/absent.xml"});
    EXPECT_EQ(r.exitCode, 8);
    const QList<QByteArray> lines = r.err.trimmed().split('\n');
    // Two lines are the whole error output. A further complaint would make a third, and the log is
    // searched as well, since such a complaint might appear there alone.
    ASSERT_EQ(lines.size(), 2) << r.err.toStdString();
    EXPECT_TRUE(lines[0].startsWith("Download failed. Http error 404. ")) << r.err.toStdString();
    EXPECT_EQ(lines[1], "The Zolvane Update site answered 404 Not Found for " + nginx.baseUrl().toUtf8() + "/absent.xml.");
    EXPECT_FALSE(box.readLog().contains("must only be called once"));
    EXPECT_TRUE(QDir(box.tempDir()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries | QDir::Hidden).isEmpty());
}

// A transfer killed anywhere resumes from what the partial file holds, and the digest of the
// finished file covers the bytes of every run: it matches md5sum's when they are the served
// bytes, and a byte changed between runs fails the check (exit 19).
TEST_F(UpdateRoadTest, DownloadKilledAtManyOffsetsResumesToTheListedChecksum)
{
    // The size is 3 MiB and 4321 bytes, 3150049 in all, so the end falls on no round boundary. The
    // bytes vary with their position, so a run that resumed at the wrong offset would change the
    // digest.
    QByteArray content(3 * 1024 * 1024 + 4321, Qt::Uninitialized);
    for (int i = 0; i < content.size(); ++i)
        content[i] = char((i * 2654435761u) >> 13);
    publish("big.bin", content);
    const QByteArray signature = readFile(nginx.root() + "/files/big.bin.sig");
    const qint64 total = content.size();

    // The file itself comes from a peer that sends the body up to cutAt and then holds the line.
    std::atomic<qint64> cutAt{0};
    // The peer's handler reads cutAt and raises cutsSent while the test is polling, so both are
    // atomic.
    std::atomic<int> cutsSent{0};
    RawHttpPeer peer([&](RawHttpPeer::Connection& c) {
        for (;;) {
            const QByteArray request = c.readRequest();
            if (request.isEmpty())
                return;
            // Signatures are answered first and in full. Further down, such a request would be
            // taken for one of the file and fail for want of a range.
            if (request.contains(".sig HTTP/")) {
                c.send("HTTP/1.1 200 OK\r\nContent-Length: " + QByteArray::number(signature.size()) + "\r\n\r\n" +
                       signature);
                continue;
            }
            if (request.startsWith("HEAD ")) {
                c.send("HTTP/1.1 200 OK\r\nContent-Length: " + QByteArray::number(total) + "\r\n\r\n");
                continue;
            }
            const QRegularExpressionMatch m = QRegularExpression("range: bytes=(\\d+)-(\\d+)\r\n",
                                                                 QRegularExpression::CaseInsensitiveOption)
                                                  .match(QString::fromLatin1(request));
            EXPECT_TRUE(m.hasMatch()) << request.toStdString();
            EXPECT_EQ(m.captured(2).toLongLong(), total - 1) << "the range ends at the last byte";
            const qint64 start = m.captured(1).toLongLong();
            // With start 1 and cutAt 4095, the bytes 1 to 4094 are sent. If the partial file
            // already reaches beyond the cut, stop becomes start and no content is sent. The upper
            // bound keeps stop within the file.
            const qint64 stop = qBound(start, cutAt.load(), total);
            // The headers promise everything from start to the end, even when the body is cut. The
            // client therefore goes on waiting for the rest and can be killed in the middle of a
            // transfer.
            c.send("HTTP/1.1 206 Partial Content\r\nContent-Range: bytes " + QByteArray::number(start) + "-" +
                   QByteArray::number(total - 1) + "/" + QByteArray::number(total) + "\r\nContent-Length: " +
                   QByteArray::number(total - start) + "\r\n\r\n" + content.mid(int(start), int(stop - start)));
            // The cut is counted after the bytes were sent, which killAt relies on. When the body
            // was complete, the loop goes on and serves further requests on the same connection.
            if (stop < total) {
                ++cutsSent;
                c.stall();
                return;
            }
        }
    });
    UpdateSpec big{"{0c000000-0000-0000-0000-000000000001}", "Big", "big.bin"};
    // The list names the peer as the source of the file, while the list itself still comes from
    // nginx, where big.bin was published and signed.
    big.filePath = QString("http://127.0.0.1:%1/files/big.bin").arg(peer.port());
    publishList({big});
    const QString partial = out + "/big.bin.zlvupd-part";
    const QStringList args{"download", "-u", "fennick", "-v", kVersion, "--url", nginx.baseUrl() + "/zolvane_updates.xml",
                           "-p", out};

    // Kills the run once the cut was sent and the partial file stopped growing.
    const auto killAt = [&](qint64 cut) {
        cutAt = cut;
        // The count is taken before the updater starts, so that only a cut sent to this run
        // satisfies the wait below.
        const int before = cutsSent;
        const pid_t pid = box.start(args);
        QElapsedTimer clock;
        clock.start();
        qint64 seen = -1;
        int quietPolls = 0;
        // The wait ends after ten polls of 30 ms in a row without growth, about 0.3 seconds, once
        // the cut was sent. Any growth starts the count again. After 60 seconds the run is killed
        // in any case, so a hang cannot block the test.
        while (clock.elapsed() < 60000 && quietPolls < 10) {
            QThread::msleep(30);
            const qint64 now = QFileInfo(partial).size();
            quietPolls = cutsSent > before && now == seen ? quietPolls + 1 : 0;
            seen = now;
        }
        // SIGKILL cannot be caught, so the updater gets no chance to write or tidy up. The next
        // run has only what had already reached the partial file.
        kill(pid, SIGKILL);
        // The process must be gone before the size is read and the next run is started on the same
        // file.
        box.wait(pid);
        EXPECT_LE(QFileInfo(partial).size(), cut);
    };

    // The cuts rise, so each run continues the partial file of the one before and adds to it. The
    // last leaves a single byte for the run that finishes.
    for (const qint64 cut : {qint64(1), qint64(4095), qint64(65537), qint64(1024 * 1024 + 3), qint64(2 * 1024 * 1024),
                             total - 1})
        killAt(cut);
    cutAt = total;
    RunResult r = box.run(args);
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    // md5sum prints the digest and then the path. The paths differ, so only the first field is
    // compared.
    EXPECT_EQ(toolOutput("md5sum", {out + "/big.bin"}).section(' ', 0, 0),
              toolOutput("md5sum", {nginx.root() + "/files/big.bin"}).section(' ', 0, 0));

    // Both finished files have to go, or the next run would find the download already there and
    // not transfer anything.
    ASSERT_TRUE(QFile::remove(out + "/big.bin") && QFile::remove(out + "/big.bin.sig"));
    killAt(1024 * 1024 + 3);
    {
        // The block closes the file before the updater opens it again.
        QFile file(partial);
        ASSERT_TRUE(file.open(QIODevice::ReadWrite));
        // Position 1000 must lie within what was received. Past the end, the write would lengthen
        // the file and move the point of resumption instead of changing a byte.
        ASSERT_GT(file.size(), 1000);
        file.seek(1000);
        // The byte the formula gives at 1000 is 0x9a, so 0x7f is a real change, and the length
        // stays the same. The next run does not fetch this byte again, so it can fail the check
        // only if the digest covers what earlier runs received.
        file.write("\x7f");
    }
    cutAt = total;
    r = box.run(args);
    EXPECT_EQ(r.exitCode, 19) << r.err.toStdString();
    EXPECT_FALSE(QFile::exists(out + "/big.bin")) << "a file that fails the check is deleted";
}

} // namespace
