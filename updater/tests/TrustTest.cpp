// Attacks on what root runs and writes, each run against the real binary and shown to fail: a
// second user swapping an installer while root installs it, update lists that are unsigned or
// name hidden, foreign or local files, passwords looked for wherever the program writes, answers
// without end from a raw HTTP peer, and a signal while the list arrives.
#include "testsupport/PrivateMounts.h"
#include "testsupport/SecondUser.h"
#include "testsupport/peers/RawHttpPeer.h"
#include "updater/DownloadedFiles.h"
#include "updater/tests/UpdateSite.h"

#include <QDir>
#include <QFileInfo>

#include <functional>
#include <vector>

#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

const uid_t kNobody = 65534;

QStringList Entries(const QString& folder)
{
    return QDir(folder).entryList(QDir::NoDotAndDotDot | QDir::AllEntries | QDir::Hidden);
}

class TrustTest : public UpdateSiteTest
{
protected:
    const UpdateSpec installer{"{0a000000-0000-0000-0000-000000000001}", "Update One", "one.sh"};

    QString listUrl() const { return nginx.baseUrl() + "/zolvane_updates.xml"; }
    bool ran(const QString& marker) const { return QFile::exists(markers + "/" + marker); }
    QByteArray writesMarker(const QString& marker) const
    {
        return QString("touch '%1/%2'\n").arg(markers, marker).toUtf8();
    }
};

// Calls `seen` with each inotify event on the folder, for the events of the mask, until it
// answers false. A template, not a std::function: after fork() nothing may allocate.
template <typename Seen>
void WatchFolder(const char* folder, uint32_t mask, Seen seen)
{
    const int watch = inotify_init1(0);
    if (watch < 0 || inotify_add_watch(watch, folder, mask) < 0)
        _exit(2);
    alignas(inotify_event) char events[4096];
    for (;;) {
        const ssize_t n = read(watch, events, sizeof events);
        for (ssize_t at = 0; n > 0 && at < n;) {
            const auto* event = reinterpret_cast<const inotify_event*>(events + at);
            at += ssize_t(sizeof(inotify_event) + event->len);
            if (!seen(*event))
                return;
        }
    }
}

// Waits until root has read the installer's signature, then keeps putting its own script in the
// installer's place, by renaming a file of its own over it or by rewriting it in place.
std::function<void(int)> InstallerSwap(const QString& folder, const QString& installer, const QByteArray& script,
                                       bool inPlace)
{
    const QByteArray dir = QFile::encodeName(folder);
    const QByteArray target = QFile::encodeName(installer);
    const QByteArray own = dir + "/swap";
    return [=](int report) {
        WatchFolder(dir.constData(), IN_CLOSE_NOWRITE, [](const inotify_event& event) {
            const size_t length = event.len ? strlen(event.name) : 0;
            return !(length > 4 && strcmp(event.name + length - 4, ".sig") == 0);
        });
        for (bool reported = false;; usleep(200)) {
            bool swapped = false;
            if (inPlace) {
                const int fd = open(target.constData(), O_WRONLY | O_TRUNC);
                swapped = fd >= 0 && write(fd, script.constData(), size_t(script.size())) == script.size();
                if (fd >= 0)
                    close(fd);
            } else {
                const int fd = open(own.constData(), O_WRONLY | O_CREAT | O_TRUNC, 0755);
                swapped = fd >= 0 && write(fd, script.constData(), size_t(script.size())) == script.size() &&
                          close(fd) == 0 && rename(own.constData(), target.constData()) == 0;
            }
            if (swapped && !reported)
                reported = write(report, "!", 1) == 1;
        }
    };
}

// The second user's TMPDIR, as "sudo -E" or "su -m" hand it to root: each folder root makes there
// is renamed away at once and a link to the victim folder put in its place.
std::function<void(int)> TemporaryFolderSwap(const QString& folder, const QString& victim)
{
    const QByteArray dir = QFile::encodeName(folder);
    const QByteArray target = QFile::encodeName(victim);
    return [=](int report) {
        const int dirFd = open(dir.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (dirFd < 0)
            _exit(2);
        bool reported = false;
        WatchFolder(dir.constData(), IN_CREATE, [&](const inotify_event& event) {
            const size_t length = event.len ? strlen(event.name) : 0;
            if (!(event.mask & IN_ISDIR) || length == 0 || length > 200 || strncmp(event.name, "zlvupdate", 9) != 0)
                return true;
            char away[256];
            memcpy(away, event.name, length);
            memcpy(away + length, ".away", 6);
            if (renameat(dirFd, event.name, dirFd, away) == 0 &&
                symlinkat(target.constData(), dirFd, event.name) == 0 && !reported)
                reported = write(report, "!", 1) == 1;
            return true;
        });
    };
}

// The exploit won this race every time against an installer checked in place and then run from
// there, and against a file handed to the sudo user before it was installed.
TEST_F(TrustTest, InstallerSwappedByASecondUserIsNeverRun)
{
    const struct Row {
        const char* name;
        bool userOwnsFolder; // else: a root folder, the run under sudo for `nobody`
    } rows[] = {{"folder of the user, file renamed over", true}, {"root's folder under sudo, file rewritten", false}};
    ASSERT_EQ(chmod(QFile::encodeName(box.root()).constData(), 0711), 0) << "the user reaches the folders";
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const QString folder = box.root() + (row.userOwnsFolder ? "/userdl" : "/rootdl");
        // The installer notes who owns the downloaded file while it runs.
        publish("one.sh", QString("stat -c %u '%1/one.sh' > '%2/installed'\n").arg(folder, markers).toUtf8());
        publishList({installer});
        ASSERT_TRUE(QDir().mkpath(folder));
        ASSERT_EQ(chmod(QFile::encodeName(folder).constData(), 0755), 0);
        if (row.userOwnsFolder) {
            ASSERT_EQ(chown(QFile::encodeName(folder).constData(), kNobody, kNobody), 0);
        }
        box.setEnvironmentOverrides(row.userOwnsFolder ? QList<QByteArray>{}
                                                       : QList<QByteArray>{"SUDO_UID=65534", "SUDO_GID=65534"});
        QDir(markers).removeRecursively();
        QDir().mkpath(markers);
        QFile::remove(etc + "/.zolvane_updater.xml"); // not installed yet
        SecondUser swapper(kNobody,
                           InstallerSwap(folder, folder + "/one.sh", writesMarker("swapped-in"), !row.userOwnsFolder));
        ASSERT_TRUE(swapper.started());

        const RunResult r = run("install", {"-p", folder, "-np"});
        EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
        EXPECT_TRUE(ran("installed"));
        EXPECT_FALSE(ran("swapped-in"));
        if (row.userOwnsFolder) {
            // The swap went through: what ran is not what lies in the folder now.
            EXPECT_TRUE(swapper.gotThrough());
        } else {
            // A folder of root's keeps root's files: the user can change none of them.
            EXPECT_EQ(readFile(markers + "/installed"), "0\n");
            EXPECT_EQ(QFileInfo(folder + "/one.sh").ownerId(), 0u);
            EXPECT_FALSE(swapper.gotThrough());
        }
        EXPECT_TRUE(Entries(box.tempDir()).isEmpty()) << "no private copy is left";
    }
}

// Under sudo a download goes to the calling user only in a folder of that user's own; in a folder
// of root's, or in the user's under a folder that others may change, every file stays root's and a
// line says so. In file mode the user also names the file and its content: it is held to the same.
// Before, the user could plant a file of theirs in any folder of root's.
TEST_F(TrustTest, DownloadsUnderSudoGoToTheUserOnlyInTheUsersOwnFolder)
{
    publish("one.sh", writesMarker("installed"));
    publishList({installer});
    publish("evil.sh", "the user's own content\n", false);
    ASSERT_EQ(chmod(QFile::encodeName(box.root()).constData(), 0711), 0) << "the user reaches the folders";
    const QString shared = box.root() + "/shared";
    ASSERT_TRUE(QDir().mkpath(shared));
    ASSERT_EQ(chmod(QFile::encodeName(shared).constData(), 0777), 0);
    const struct Row {
        const char* name;
        QString folder;
        uid_t owner;
        QString why; // empty: the folder is the user's own
    } rows[] = {
        {"root's folder", box.root() + "/rootdl", 0, box.root() + "/rootdl belongs to user id 0"},
        {"the user's folder in one open to all", shared + "/userdl", kNobody,
         shared + " is another user's or open to others"},
        {"the user's own folder", box.root() + "/userdl", kNobody, QString()},
    };
    box.setEnvironmentOverrides({"SUDO_UID=65534", "SUDO_GID=65534"});
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ASSERT_TRUE(QDir().mkpath(row.folder));
        ASSERT_EQ(chown(QFile::encodeName(row.folder).constData(), row.owner, row.owner), 0);
        ASSERT_EQ(chmod(QFile::encodeName(row.folder).constData(), 0755), 0);
        const RunResult list = run("download", {"-p", row.folder});
        EXPECT_EQ(list.exitCode, 0) << list.err.toStdString();
        const RunResult file =
            box.run({"download", "-u", "file", "-f", nginx.baseUrl() + "/files/evil.sh", "-p", row.folder});
        EXPECT_EQ(file.exitCode, 0) << file.err.toStdString();
        EXPECT_EQ(readFile(row.folder + "/evil.sh"), "the user's own content\n");

        const QByteArray staysRoots = "The files saved in " + row.folder.toUtf8() +
                                      " stay root's: it is not a folder of the user who called sudo (user id 65534) "
                                      "alone: " + row.why.toUtf8() + ".\n";
        for (const RunResult* r : {&list, &file})
            EXPECT_EQ(r->err.contains(staysRoots), !row.why.isEmpty()) << r->err.toStdString();
        // The signature stays root's wherever it is: the installation reads it.
        EXPECT_EQ(QFileInfo(row.folder + "/one.sh.sig").ownerId(), 0u);
        for (const char* name : {"one.sh", "evil.sh"})
            EXPECT_EQ(QFileInfo(row.folder + "/" + name).ownerId(), row.why.isEmpty() ? kNobody : 0u) << name;
    }
}

// The user who called sudo renames the download folder once the installer runs and puts a link to a
// folder of root's in its place, or a new folder of its own (no link anywhere): root removes,
// renames and hands over nothing there, and says that it leaves the folder alone. Before, root
// deleted its own update file in that folder at the end and gave the user its partial file there.
TEST_F(TrustTest, DownloadFolderSwappedMidInstallationLeavesWhatIsThereNowAlone)
{
    ASSERT_EQ(chmod(QFile::encodeName(box.root()).constData(), 0711), 0) << "the user reaches the folders";
    const QString home = box.root() + "/user";
    ASSERT_TRUE(QDir().mkpath(home));
    ASSERT_EQ(chown(QFile::encodeName(home).constData(), kNobody, kNobody), 0);
    const QString folder = home + "/dl";
    const QString away = folder + ".away";
    const QString roots = box.root() + "/rootonly";
    const QByteArray waits = QString("touch '%1/start'\n"
                                     "i=0; while [ ! -e '%1/go' ] && [ $i -lt 1200 ]; do sleep 0.1; i=$((i+1)); done\n")
                                 .arg(markers)
                                 .toUtf8();
    const UpdateSpec hotfix{"{0b000000-0000-0000-0000-000000000001}", "Hotfix One", "hf.tar.gz", 1};
    const QByteArray from = QFile::encodeName(folder);
    const struct Row {
        const char* name;
        UpdateSpec update;
        bool newFolder; // else a link to root's folder
        QByteArray why;
    } rows[] = {{"installer, link", installer, false, from + " is a link of another user"},
                {"hotfix, link", hotfix, false, from + " is a link of another user"},
                {"installer, new folder", installer, true, "it leads to another folder now"},
                {"hotfix, new folder", hotfix, true, "it leads to another folder now"}};
    box.setEnvironmentOverrides({"SUDO_UID=65534", "SUDO_GID=65534"});
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const QString name = row.update.file;
        if (row.update.hotfixSn)
            publishHotfixScript("hf", waits);
        else
            publish(name, waits);
        publishList({row.update});
        QFile::remove(etc + "/.zolvane_updater.xml");
        QDir(markers).removeRecursively();
        QDir().mkpath(markers);
        QFile::remove(folder);
        QDir(folder).removeRecursively();
        QDir(away).removeRecursively();
        QDir(roots).removeRecursively();
        ASSERT_TRUE(QDir().mkpath(folder));
        ASSERT_EQ(chown(QFile::encodeName(folder).constData(), kNobody, kNobody), 0);
        // Root's own earlier download of the same update, in a folder the user may not enter.
        ASSERT_TRUE(QDir().mkpath(roots));
        ASSERT_EQ(chmod(QFile::encodeName(roots).constData(), 0700), 0);
        const QStringList names = {name, name + ".sig", name + ".zlvupd-part"};
        for (const QString& file : names) {
            QFile own(roots + "/" + file);
            ASSERT_TRUE(own.open(QIODevice::WriteOnly));
            ASSERT_TRUE(DownloadedFiles::mark(own.handle()));
            own.write("root's own " + file.toUtf8() + "\n");
            ASSERT_EQ(fchmod(own.handle(), 0600), 0);
        }
        // What the path leads to once the user is through: the files of the same names there.
        const QString there = row.newFolder ? folder : roots;
        const auto listing = [&] {
            QStringList lines;
            for (const QFileInfo& info : QDir(there).entryInfoList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot))
                lines << QString("%1 %2 %3 %4")
                             .arg(info.fileName())
                             .arg(info.ownerId())
                             .arg(int(info.permissions()), 0, 16)
                             .arg(QString::fromUtf8(readFile(info.filePath())).trimmed());
            return lines.join('\n').toStdString();
        };

        const pid_t pid = box.start({"install", "-u", "fennick", "-v", kVersion, "--url", listUrl(), "-p", folder});
        ASSERT_TRUE(WaitUntil([&] { return ran("start"); })) << box.errorsSoFar(pid).toStdString();
        const QByteArray to = QFile::encodeName(away);
        const QByteArray link = QFile::encodeName(roots);
        std::vector<QByteArray> userFiles;
        for (const QString& file : names)
            userFiles.push_back(QFile::encodeName(folder + "/" + file));
        const bool newFolder = row.newFolder;
        SecondUser swapper(kNobody, [=](int report) {
            if (rename(from.constData(), to.constData()) != 0)
                return;
            if (!newFolder) {
                if (symlink(link.constData(), from.constData()) == 0 && write(report, "!", 1) == 1)
                    pause();
                return;
            }
            if (mkdir(from.constData(), 0755) != 0)
                return;
            for (const QByteArray& file : userFiles) {
                const int fd = open(file.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
                if (fd < 0 || write(fd, "the user's own\n", 15) != 15 || close(fd) != 0)
                    return;
            }
            if (write(report, "!", 1) == 1)
                pause();
        });
        ASSERT_TRUE(WaitUntil([&] { return swapper.gotThrough(); }));
        const std::string before = listing();
        ASSERT_EQ(before.empty(), false);
        ASSERT_TRUE(writeFile(markers + "/go", ""));
        const RunResult r = box.wait(pid);

        EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
        EXPECT_TRUE(r.err.contains("The download folder " + from + " is left alone: its path no longer leads to the "
                                   "folder this run opened (" + row.why + ").\n"))
            << r.err.toStdString();
        EXPECT_EQ(listing(), before);
        // What the run downloaded stays where it was, root's.
        EXPECT_EQ(QFileInfo(away + "/" + name).ownerId(), 0u);
        EXPECT_TRUE(QFile::exists(away + "/" + name + ".sig"));
    }
}

// A download folder named through a link of another user is not followed: that user could point
// it at any folder of root's. The run saves nothing and names the link.
TEST_F(TrustTest, DownloadFolderThroughAnotherUsersLinkTakesNothing)
{
    publish("one.sh", writesMarker("installed"));
    publishList({installer});
    const QString roots = box.root() + "/rootonly";
    ASSERT_TRUE(QDir().mkpath(roots));
    const QString link = box.root() + "/current";
    ASSERT_TRUE(QFile::link(roots, link));
    ASSERT_EQ(lchown(QFile::encodeName(link).constData(), kNobody, kNobody), 0);

    const RunResult r = run("download", {"-p", link});
    EXPECT_EQ(r.exitCode, 13) << r.err.toStdString();
    EXPECT_TRUE(r.err.contains("Unable to save the file\none.sh in " + link.toUtf8() + ".\n" + link.toUtf8() +
                               " is a link of another user\n"))
        << r.err.toStdString();
    EXPECT_TRUE(Entries(roots).isEmpty()) << Entries(roots).join(' ').toStdString();
}

// Root with a user's TMPDIR made its private folders there and removed them by name: the user who
// swapped one for a link to a folder of root's had root empty that folder, or took root's private
// copy into a folder of the user's. Root makes them in the system's /tmp instead, and says so;
// nothing outside its own folders is written or removed.
TEST_F(TrustTest, UsersTemporaryFolderDecidesNothingRootWritesOrRemoves)
{
    publish("one.sh", writesMarker("installed"));
    publishList({installer});
    // A /tmp of the test's own takes root's folders; the sandbox and nginx's folder stay in it.
    PrivateTmpfs systemTemp("/tmp", "mode=1777",
                            {QFile::encodeName(box.root()), QFile::encodeName(QFileInfo(nginx.root()).path())});
    ASSERT_TRUE(systemTemp.error().isEmpty()) << systemTemp.error().toStdString();
    ASSERT_EQ(chmod(QFile::encodeName(box.root()).constData(), 0711), 0) << "the user reaches the folders";
    const QString userTemp = box.root() + "/usertmp";
    ASSERT_TRUE(QDir().mkpath(userTemp));
    ASSERT_EQ(chown(QFile::encodeName(userTemp).constData(), kNobody, kNobody), 0);
    const QString victim = box.root() + "/victim";
    ASSERT_TRUE(QDir().mkpath(victim + "/sub"));
    for (const char* name : {"a", "b", "c", "sub/d"})
        ASSERT_TRUE(writeFile(victim + "/" + name, QByteArray(name) + " of root\n"));
    ASSERT_EQ(chmod(QFile::encodeName(victim).constData(), 0700), 0);
    SecondUser swapper(kNobody, TemporaryFolderSwap(userTemp, victim));
    ASSERT_TRUE(swapper.started());

    box.setEnvironmentOverrides({"TMPDIR=" + userTemp.toUtf8()});
    for (const QString& command : {QString("check"), QString("install")}) {
        SCOPED_TRACE(command.toStdString());
        const RunResult r = run(command, {"-p", out});
        EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
        EXPECT_TRUE(r.err.contains("TMPDIR names " + userTemp.toUtf8() + ", which is not root's own folder (" +
                                   userTemp.toUtf8() + " is another user's or open to others): /tmp is used.\n"))
            << r.err.toStdString();
    }
    EXPECT_TRUE(ran("installed"));
    EXPECT_FALSE(swapper.gotThrough());
    EXPECT_TRUE(Entries(userTemp).isEmpty()) << Entries(userTemp).join(' ').toStdString();
    EXPECT_EQ(Entries(victim), QStringList({"a", "b", "c", "sub"}));
    for (const char* name : {"a", "b", "c", "sub/d"})
        EXPECT_EQ(readFile(victim + "/" + name), QByteArray(name) + " of root\n");
    EXPECT_TRUE(QDir("/tmp").entryList({"zlvupdate*"}, QDir::AllEntries | QDir::Hidden).isEmpty());
}

TEST_F(TrustTest, UnsignedOrAlteredListIsRefusedBeforeUse)
{
    publish("one.sh", writesMarker("installed"));
    const QString list = nginx.root() + "/zolvane_updates.xml";
    const struct Row {
        const char* name;
        std::function<void()> alter;
        QByteArray reason;
    } rows[] = {
        {"no signature", [&] { QFile::remove(list + ".sig"); }, "no signature"},
        {"altered after signing",
         [&] { writeFile(list, readFile(list).replace("<FileSize>", "<FileSize>9")); }, "bad signature"},
        {"signature of another list",
         [&] {
             const QByteArray original = readFile(list);
             writeFile(list, "<ZolvaneUpdates/>");
             sign(list);
             writeFile(list, original);
         },
         "bad signature"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        publishList({installer});
        row.alter();
        const RunResult r = run("install", {"-p", out});
        EXPECT_EQ(r.exitCode, 9);
        EXPECT_TRUE(r.err.contains("The updates description file " + listUrl().toUtf8() +
                                   " failed the authenticity check: " + row.reason + ".\n"))
            << r.err.toStdString();
        EXPECT_TRUE(r.err.contains("Updating failed as there was an error reading the updates description file."));
        EXPECT_EQ(requestsFor("one.sh"), 0);
        EXPECT_FALSE(ran("installed"));
        EXPECT_TRUE(Entries(out).isEmpty());
        EXPECT_TRUE(Entries(box.tempDir()).isEmpty());
    }
}

// The list names the saved file; the download folder is the home folder when ~/zolvane is missing.
TEST_F(TrustTest, ListCannotChooseWhatIsReplacedInTheDownloadFolder)
{
    const QString home = box.root() + "/home";
    const auto earlierDownload = [](const QString& path, const QByteArray& content) {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        ASSERT_TRUE(DownloadedFiles::mark(file.handle()));
        file.write(content);
    };
    const struct Row {
        const char* name;
        QString file;
        std::function<void()> arrange;
        int exitCode;
        QByteArray message;
        QString kept; // the file that must stay as it was
    } rows[] = {
        {"hidden file", ".bashrc", [&] { writeFile(home + "/.bashrc", "original"); }, 8,
         "The URL names no plain file.", home + "/.bashrc"},
        {"file of the user", "notes.txt", [&] { writeFile(home + "/notes.txt", "original"); }, 13,
         "A file of that name that Zolvane Updater did not write is in the way.", home + "/notes.txt"},
        {"signature file of the user", "tool.sh", [&] { writeFile(home + "/tool.sh.sig", "original"); }, 13,
         "A file of that name that Zolvane Updater did not write is in the way.", home + "/tool.sh.sig"},
        {"partial file of the user", "tool.sh", [&] { writeFile(home + "/tool.sh.zlvupd-part", "original"); }, 13,
         "A file of that name that Zolvane Updater did not write is in the way.", home + "/tool.sh.zlvupd-part"},
        {"earlier download of another version", "tool.sh", [&] { earlierDownload(home + "/tool.sh", "original"); }, 0,
         "", QString()},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        for (const QString& name : Entries(home))
            QFile::remove(home + "/" + name);
        publish(row.file, "new content\n");
        publishList({{installer.uuid, installer.name, row.file}});
        row.arrange();

        const RunResult r = run("download");
        EXPECT_EQ(r.exitCode, row.exitCode) << r.err.toStdString();
        EXPECT_TRUE(r.err.contains(row.message)) << r.err.toStdString();
        if (!row.kept.isEmpty()) {
            EXPECT_EQ(readFile(row.kept), "original");
        } else {
            EXPECT_EQ(readFile(home + "/" + row.file), "new content\n");
        }
    }
}

// A list entry "already downloaded" to a local file made root run (and delete) any signed file
// on the machine: an older installer, replayed.
TEST_F(TrustTest, ListCannotMakeInstallRunALocalFile)
{
    const QString older = box.root() + "/older/installer.sh";
    ASSERT_TRUE(QDir().mkpath(QFileInfo(older).path()));
    ASSERT_TRUE(writeFile(older, writesMarker("replayed")));
    sign(older);
    publish("one.sh", writesMarker("installed"));
    UpdateSpec replay = installer;
    replay.filePath = older;
    replay.status = 2;
    replay.checkSum = QString::fromLatin1(QCryptographicHash::hash(readFile(older), QCryptographicHash::Md5).toHex());
    publishList({replay});

    const RunResult r = run("install", {"-p", out});
    EXPECT_EQ(r.exitCode, 4) << r.err.toStdString();
    EXPECT_TRUE(r.err.contains("Update " + installer.uuid.toUtf8() +
                               " of the updates description file has no download address; it is ignored."))
        << r.err.toStdString();
    EXPECT_FALSE(ran("replayed"));
    EXPECT_TRUE(QFile::exists(older));
}

// A password in every URL form the program takes: the list, an update file, the proxy from the
// environment and from the command line. None reaches the log or either stream.
TEST_F(TrustTest, PasswordsReachNeitherTheLogNorTheStreams)
{
    publish("one.sh", "exit 0\n");
    UpdateSpec withPassword = installer;
    withPassword.filePath = nginx.baseUrl().replace("http://", "http://fetcher:FILESECRET@") + "/files/one.sh";
    publishList({withPassword});
    const QString list = listUrl().replace("http://", "http://lister:LISTSECRET@");
    // A proxy that refuses everything: the runs fail and say so.
    RawHttpPeer proxy([](RawHttpPeer::Connection& c) {
        while (!c.readRequest().isEmpty())
            c.send("HTTP/1.1 502 Bad Gateway\r\nContent-Length: 0\r\n\r\n");
    });
    const QString proxyPort = QString::number(proxy.port());

    QList<RunResult> runs;
    RunResult r = box.run({"check", "-u", "fennick", "-v", kVersion, "--url", list, "-i"});
    EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
    EXPECT_TRUE(r.out.contains("FILE_PATH: http://fetcher:***@127.0.0.1:")) << r.out.toStdString();
    runs << r;
    r = box.run({"download", "-u", "fennick", "-v", kVersion, "--url", list, "-p", out});
    EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
    EXPECT_EQ(readFile(out + "/one.sh"), "exit 0\n");
    runs << r;
    r = box.run({"download", "-u", "file", "-f", withPassword.filePath + ".missing", "-p", out});
    EXPECT_EQ(r.exitCode, 8);
    EXPECT_TRUE(r.err.contains("Download url http://fetcher:***@127.0.0.1:")) << r.err.toStdString();
    runs << r;
    r = box.run({"check", "-u", "fennick", "-v", kVersion, "--url", listUrl(), "-ps",
                 "http://proxyuser:OPTIONSECRET@127.0.0.1", "-po", proxyPort});
    EXPECT_EQ(r.exitCode, 8);
    runs << r;
    // Without a scheme the whole text is taken for the proxy's host name.
    r = box.run({"check", "-u", "fennick", "-v", kVersion, "--url", listUrl(), "-ps",
                 "proxyuser:OPTIONSECRET@127.0.0.1", "-po", proxyPort});
    EXPECT_NE(r.exitCode, 0);
    runs << r;
    box.setEnvironmentOverrides({"http_proxy=http://proxyuser:ENVSECRET@127.0.0.1:" + proxyPort.toUtf8()});
    r = box.run({"check", "-u", "fennick", "-v", kVersion, "--url", listUrl()});
    EXPECT_EQ(r.exitCode, 8);
    EXPECT_TRUE(r.err.contains("Download failed. Http error 502.")) << r.err.toStdString();
    runs << r;
    EXPECT_GE(proxy.requests().size(), 2) << "both runs went through the proxy";

    for (const QByteArray secret : {"LISTSECRET", "FILESECRET", "OPTIONSECRET", "ENVSECRET"}) {
        SCOPED_TRACE(secret.toStdString());
        EXPECT_FALSE(box.readLog().contains(secret));
        for (const RunResult& run : runs)
            EXPECT_FALSE(run.out.contains(secret) || run.err.contains(secret)) << run.out.toStdString() << run.err.toStdString();
    }
}

// A list that arrives slowly: the process listing shows its URL without the password, and a
// signal in the middle leaves no part of it in the temporary folder.
TEST_F(TrustTest, ProcessListingHidesThePasswordAndASignalLeavesNoList)
{
    RawHttpPeer slow([](RawHttpPeer::Connection& c) {
        if (c.readRequest().isEmpty())
            return;
        c.send("HTTP/1.1 200 OK\r\nContent-Length: 1000000\r\n\r\n" + QByteArray(50000, '<'));
        c.stall();
    });
    const QString url = QString("http://lister:LISTSECRET@127.0.0.1:%1/zolvane_updates.xml").arg(slow.port());
    const pid_t pid = box.start({"check", "-u", "fennick", "--url", url});
    QString partial;
    ASSERT_TRUE(WaitUntil([&] {
        for (const QString& folder : Entries(box.tempDir()))
            for (const QString& file : Entries(box.tempDir() + "/" + folder))
                if (QFileInfo(box.tempDir() + "/" + folder + "/" + file).size() > 0)
                    return partial = file, true;
        return false;
    }));
    EXPECT_EQ(partial, "zolvane_updates.xml");
    const QByteArray cmdline = readFile(QString("/proc/%1/cmdline").arg(pid));
    EXPECT_TRUE(cmdline.contains("http://lister:***@127.0.0.1:")) << cmdline.toStdString();
    EXPECT_FALSE(cmdline.contains("LISTSECRET"));

    kill(pid, SIGTERM);
    const RunResult r = box.wait(pid);
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_TRUE(Entries(box.tempDir()).isEmpty()) << Entries(box.tempDir()).join(' ').toStdString();
}

// The proxy's password given in the -ps URL reaches the proxy, and the process listing shows
// the URL without it.
TEST_F(TrustTest, ProxyPasswordOfTheCommandLineIsSentButNotListed)
{
    RawHttpPeer proxy([](RawHttpPeer::Connection& c) {
        for (;;) {
            const QByteArray request = c.readRequest(60000);
            if (request.isEmpty())
                return;
            if (request.toLower().contains("\r\nproxy-authorization:")) {
                c.stall();
                return;
            }
            c.send("HTTP/1.1 407 Proxy Authentication Required\r\nProxy-Authenticate: Basic realm=\"p\"\r\n"
                   "Content-Length: 0\r\n\r\n");
        }
    });
    const pid_t pid = box.start({"check", "-u", "fennick", "--url", listUrl(), "-ps",
                                 "http://proxyuser:OPTIONSECRET@127.0.0.1", "-po", QString::number(proxy.port())});
    const QByteArray credentials = QByteArray("proxyuser:OPTIONSECRET").toBase64();
    const bool sent = WaitUntil([&] {
        for (const QByteArray& request : proxy.requests())
            if (request.contains(credentials))
                return true;
        return false;
    });
    const QByteArray cmdline = readFile(QString("/proc/%1/cmdline").arg(pid));
    kill(pid, SIGKILL);
    box.wait(pid);
    EXPECT_TRUE(sent) << proxy.requests().join("\n").toStdString();
    EXPECT_TRUE(cmdline.contains("http://proxyuser:***@127.0.0.1")) << cmdline.toStdString();
    EXPECT_FALSE(cmdline.contains("OPTIONSECRET"));
}

// A crash of a process that holds a password writes no core; the same crash without one does,
// so the check can see a core at all.
TEST_F(TrustTest, CrashWhileHoldingAPasswordWritesNoCore)
{
    if (!readFile("/proc/sys/kernel/core_pattern").startsWith("core"))
        GTEST_SKIP() << "cores do not go to the working folder here";
    RawHttpPeer stall([](RawHttpPeer::Connection& c) {
        if (!c.readRequest().isEmpty())
            c.stall();
    });
    // The sanitizers' own default switches cores off; a small limit keeps the control's core small.
    const QByteArray asan = qgetenv("ASAN_OPTIONS");
    box.setEnvironmentOverrides({"ASAN_OPTIONS=" + asan + (asan.isEmpty() ? "" : ":") + "disable_coredump=0"});
    for (const bool withPassword : {true, false}) {
        SCOPED_TRACE(withPassword ? "with a password" : "without");
        for (const QString& name : QDir(box.root()).entryList({"core*"}, QDir::Files))
            QFile::remove(box.root() + "/" + name);
        const QString url = QString("http://%1@127.0.0.1:%2/zolvane_updates.xml")
                                .arg(withPassword ? "lister:LISTSECRET" : "lister")
                                .arg(stall.port());
        const int before = stall.requests().size();
        const pid_t pid = box.start({"check", "-u", "fennick", "--url", url}, {"/usr/bin/prlimit", "--core=8388608"});
        if (!WaitUntil([&] { return stall.requests().size() > before; })) {
            kill(pid, SIGKILL);
            FAIL() << box.wait(pid).err.toStdString();
        }
        kill(pid, SIGABRT);
        const RunResult r = box.wait(pid);
        EXPECT_EQ(r.termSignal, SIGABRT);
        EXPECT_EQ(QDir(box.root()).entryList({"core*"}, QDir::Files).isEmpty(), withPassword);
    }
}

// Answers without end: a list that announces or sends more than a list may be, and an update
// file that sends more than its HEAD announced.
TEST_F(TrustTest, EndlessListIsCutAndLeavesNothing)
{
    const struct Row {
        const char* name;
        QByteArray head;
    } rows[] = {
        {"announced 10^15 bytes", "HTTP/1.1 200 OK\r\nContent-Length: 1000000000000000\r\n\r\n"},
        {"sent until the connection closes", "HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        RawHttpPeer endless([&](RawHttpPeer::Connection& c) {
            if (c.readRequest().isEmpty() || !c.send(row.head))
                return;
            const QByteArray chunk(1 << 20, ' ');
            while (c.send(chunk)) {
            }
        });
        const RunResult r = box.run(
            {"check", "-u", "fennick", "--url", QString("http://127.0.0.1:%1/zolvane_updates.xml").arg(endless.port())});
        EXPECT_EQ(r.exitCode, 9);
        EXPECT_TRUE(r.err.contains("zolvane_updates.xml is larger than 67108864 bytes.")) << r.err.toStdString();
        EXPECT_TRUE(Entries(box.tempDir()).isEmpty());
    }
}

TEST_F(TrustTest, UpdateFileLongerThanItsHeadAnnouncedKeepsNoExcess)
{
    RawHttpPeer liar([](RawHttpPeer::Connection& c) {
        for (QByteArray request; !(request = c.readRequest()).isEmpty();) {
            if (request.startsWith("HEAD ")) {
                c.send("HTTP/1.1 200 OK\r\nContent-Length: 1000\r\n\r\n");
                continue;
            }
            if (!c.send("HTTP/1.1 206 Partial Content\r\nContent-Length: 2147483648\r\n\r\n"))
                return;
            const QByteArray chunk(1 << 20, 'x');
            while (c.send(chunk)) {
            }
            return;
        }
    });
    const RunResult r = box.run(
        {"download", "-u", "file", "-f", QString("http://127.0.0.1:%1/update.bin").arg(liar.port()), "-p", out});
    EXPECT_EQ(r.exitCode, 8);
    EXPECT_TRUE(r.err.contains("the answer goes beyond 1000 bytes")) << r.err.toStdString();
    EXPECT_EQ(QFileInfo(out + "/update.bin.zlvupd-part").size(), 1000);
    EXPECT_FALSE(QFile::exists(out + "/update.bin"));
}

} // namespace
