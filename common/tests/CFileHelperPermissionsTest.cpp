/*
 * Runs CFileHelper against real files in a temporary directory and checks modes, owners, access
 * answers and what is left after a refusal. The fixture installs the PrivateEtc files first and
 * skips the test when that fails. Its helpers then build entries with an exact owner and mode,
 * which takes root rights for chown. A case passes a path and a CAuthHelper for the acting user to
 * CFileHelper, then reads the outcome back with lstat or from the captured log.
 */
#include "common/CAuthHelper.h"
#include "common/CFileHelper.h"
#include "testsupport/PrivateEtc.h"
#include "testsupport/TraceLogCapture.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <fcntl.h>
#include <optional>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace {

using TestUser::alice;
using TestUser::bob;
using Perm = std::optional<unsigned int>;

constexpr unsigned int R = ZLV_SIMPLE_READ, W = ZLV_SIMPLE_WRITE, X = ZLV_SIMPLE_EXECUTE;

// Looks at the entry itself, so a symlink is reported as a link and not as its target. The lstat
// result is ignored: for a missing path the struct stays zeroed, and the blank file cases rely on
// st_nlink == 0 to tell that nothing was there.
struct stat statOf(const QString& path)
{
    struct stat st {};
    lstat(QFile::encodeName(path).constData(), &st);
    return st;
}
mode_t modeOf(const QString& path) { return statOf(path).st_mode & 07777; }
uid_t ownerOf(const QString& path) { return statOf(path).st_uid; }

class FileHelperTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        QString failure = m_etc.install(PrivateEtc::standardFiles());
        // GTEST_SKIP returns from this function only, so an overriding SetUp has to ask
        // IsSkipped() before it goes on.
        if (!failure.isEmpty())
            GTEST_SKIP() << failure.toStdString();
        ASSERT_TRUE(m_dir.isValid());
        // Other users must be able to reach what the cases create below it.
        ASSERT_EQ(chmod(QFile::encodeName(m_dir.path()).constData(), 0755), 0);
    }

    QString path(const char* name) const { return m_dir.filePath(QString::fromLatin1(name)); }

    QString file(const char* name, mode_t mode, uid_t uid = 0, gid_t gid = 0, const QByteArray& content = {})
    {
        const QString p = path(name);
        QFile f(p);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(content);
        f.close();
        own(p, mode, uid, gid);
        return p;
    }

    QString dir(const char* name, mode_t mode, uid_t uid = 0, gid_t gid = 0)
    {
        const QString p = path(name);
        EXPECT_EQ(mkdir(QFile::encodeName(p).constData(), 0700), 0);
        own(p, mode, uid, gid);
        return p;
    }

    QString symlinkTo(const char* name, const QString& target)
    {
        const QString p = path(name);
        EXPECT_EQ(symlink(QFile::encodeName(target).constData(), QFile::encodeName(p).constData()), 0);
        return p;
    }

    // There is no own() call here because both names share one inode: an owner or mode set through
    // this name would change the target as well.
    QString hardLinkTo(const char* name, const QString& target)
    {
        const QString p = path(name);
        EXPECT_EQ(link(QFile::encodeName(target).constData(), QFile::encodeName(p).constData()), 0);
        return p;
    }

    static void own(const QString& p, mode_t mode, uid_t uid, gid_t gid)
    {
        // The owner comes first because chown can clear the set-id bits of an executable file;
        // after a chmod to 04755 it could leave 0755.
        EXPECT_EQ(chown(QFile::encodeName(p).constData(), uid, gid), 0);
        EXPECT_EQ(chmod(QFile::encodeName(p).constData(), mode), 0);
    }

    TraceLogCapture m_log;
    PrivateEtc m_etc;
    QTemporaryDir m_dir;
    CAuthHelper m_alice{QStringLiteral("alice")};
    CAuthHelper m_bob{QStringLiteral("bob")};
    CAuthHelper m_root;
};

// ---- Modes ----

struct ModeCase {
    // Also becomes the suffix of the gtest name, so it has to be unique in its table and free of
    // spaces and dashes.
    const char* name;
    bool isDir;
    mode_t initial;
    Perm owner;
    // Covers the group digit and the last digit together: R gives 0644, not 0604.
    Perm others;
    mode_t expected;
};
void PrintTo(const ModeCase& c, std::ostream* os) { *os << c.name; }

class SetSimplePermissions : public FileHelperTest, public ::testing::WithParamInterface<ModeCase> {};

TEST_P(SetSimplePermissions, ReplacesOnlyGivenSubjects)
{
    const ModeCase& c = GetParam();
    const QString p = c.isDir ? dir("entry", c.initial) : file("entry", c.initial);
    EXPECT_EQ(CFileHelper::SetSimplePermissionsToFile(p, &m_alice, c.owner, c.others, false), ZlvResult::Ok);
    EXPECT_EQ(modeOf(p), c.expected) << std::oct << modeOf(p);
}

// With R | W for the owner and nothing for the others, 0755 becomes 0655: the first digit turns
// into 6 and the rest stays. A directory gets a search bit wherever read is given, so 6 and 4
// become 7 and 5. Replacing one subject still drops the set-user-ID bit, 04755 to 0655, while two
// empty values leave 0640 as it was.
INSTANTIATE_TEST_SUITE_P(
    Modes, SetSimplePermissions,
    ::testing::Values(ModeCase{"owner_only", false, 0755, R | W, std::nullopt, 0655},
                      ModeCase{"owner_and_others", false, 0755, R | W, R, 0644},
                      ModeCase{"directory_searchable", true, 0700, R | W, R, 0755},
                      ModeCase{"others_only", false, 0600, std::nullopt, R | W, 0666},
                      ModeCase{"executable", false, 0600, R | W | X, R | X, 0755},
                      ModeCase{"set_id_bits_dropped", false, 04755, R | W, std::nullopt, 0655},
                      ModeCase{"nothing_given", false, 0640, std::nullopt, std::nullopt, 0640}),
    [](const auto& info) { return std::string(info.param.name); });

// A chmod updates st_ctim even when it sets the mode a file already has, so an equal change time
// shows that no such call was made. R | W with R is 0644, the mode the file starts with.
TEST_F(FileHelperTest, MatchingModeIsLeftUntouched)
{
    const QString p = file("f", 0644);
    const struct stat before = statOf(p);
    // Waits longer than a kernel clock tick, because a chmod right after creation could otherwise
    // get the same timestamp and go unnoticed.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(CFileHelper::SetSimplePermissionsToFile(p, &m_alice, R | W, R, false), ZlvResult::Ok);
    const struct stat after = statOf(p);
    EXPECT_EQ(after.st_ctim.tv_sec, before.st_ctim.tv_sec);
    EXPECT_EQ(after.st_ctim.tv_nsec, before.st_ctim.tv_nsec);
}

TEST_F(FileHelperTest, ModeErrors)
{
    EXPECT_EQ(CFileHelper::SetSimplePermissionsToFile(path("none"), &m_alice, R, R, false), ZlvResult::PathNotFound);
    EXPECT_TRUE(m_log.contains("SetSimplePermissionsToFile: file does not exists (path="));

    // A FIFO exists but is neither file nor directory, so both raw functions must answer
    // InvalidParam and leave its owner alone.
    const QString fifo = path("fifo");
    ASSERT_EQ(mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    EXPECT_EQ(CFileHelper::setRawPermission(QFileInfo(fifo), &m_alice,
                                            CFileHelper::RawFilePermissions::fromSimplePermissions(R, R), false),
              ZlvResult::InvalidParam);
    EXPECT_EQ(CFileHelper::setRawFileOwner(QFileInfo(fifo), alice, alice, false), ZlvResult::InvalidParam);
    EXPECT_TRUE(m_log.contains("ASSERT( fi.isFile() || fi.isDir() || !QFileInfo( fi.filePath() ).exists() )"));
    EXPECT_EQ(ownerOf(fifo), 0u);

    unsigned int owner = 0, others = 0;
    bool differs = false;
    EXPECT_EQ(CFileHelper::GetSimplePermissionsToFile(path("none"), owner, others, differs, &m_alice),
              ZlvResult::PermissionsUnreadable);
}

// ---- Walks over trees: links are never followed, multiply linked files never changed ----

class TreeTest : public FileHelperTest {
protected:
    void SetUp() override
    {
        FileHelperTest::SetUp();
        if (IsSkipped())
            return;
        // Parents come before their children since file() and dir() create no missing levels.
        // Everything outside starts closed to group and others, so a permission leaked through a
        // link shows up as a bit in 077.
        outside = dir("outside", 0700);
        target = file("outside/target", 0600);
        shared = file("outside/shared", 0600);
        outsideDir = dir("outside/dir", 0700);
        deep = file("outside/dir/c", 0600);

        root = dir("root", 0700);
        a = file("root/a", 0600);
        sub = dir("root/sub", 0700);
        // The leading dot makes this a hidden entry, which a directory listing can leave out; the
        // walk has to reach it too.
        b = file("root/sub/.b", 0600);
        symlinkTo("root/link", target);
        symlinkTo("root/dirlink", outsideDir);
        hardLinkTo("root/hard", shared);
    }

    void expectOutsideUntouched()
    {
        // From root, deep can be reached through dirlink alone, so a change there means the walk
        // entered a linked directory.
        for (const QString& p : {outside, target, shared, outsideDir, deep}) {
            EXPECT_EQ(ownerOf(p), 0u) << p.toStdString();
            EXPECT_EQ(modeOf(p) & 077, 0u) << p.toStdString();
        }
    }

    QString outside, target, shared, outsideDir, deep, root, a, sub, b;
};

TEST_F(TreeTest, RecursiveModes)
{
    EXPECT_EQ(CFileHelper::SetSimplePermissionsToFile(root, &m_alice, R | W, R, true), ZlvResult::Ok);
    EXPECT_EQ(modeOf(a), 0644u);
    EXPECT_EQ(modeOf(b), 0644u);
    EXPECT_EQ(modeOf(sub), 0755u);
    EXPECT_EQ(modeOf(root), 0755u);
    expectOutsideUntouched();

    // A link given as the start is neither changed nor entered.
    EXPECT_EQ(CFileHelper::SetSimplePermissionsToFile(path("root/dirlink"), &m_alice, R | W, R, true), ZlvResult::Ok);
    // Skipping a link or a file with two names still counts as Ok, so the result alone does not
    // tell whether anything changed.
    EXPECT_EQ(CFileHelper::SetSimplePermissionsToFile(path("root/link"), &m_alice, R | W, R, false), ZlvResult::Ok);
    EXPECT_EQ(CFileHelper::SetSimplePermissionsToFile(path("root/hard"), &m_alice, R | W, R, false), ZlvResult::Ok);
    expectOutsideUntouched();
}

TEST_F(TreeTest, RecursiveOwners)
{
    SetLogLevel(3);
    EXPECT_EQ(CFileHelper::setRawFileOwner(QFileInfo(root), alice, alice, true), ZlvResult::Ok);
    SetLogLevel(2);
    for (const QString& p : {root, a, sub, b})
        EXPECT_EQ(ownerOf(p), alice) << p.toStdString();
    expectOutsideUntouched();
    EXPECT_TRUE(m_log.contains("Change owner: skipping file '"));
    // The count is 2 because root/hard and outside/shared are names of the same inode.
    EXPECT_TRUE(m_log.contains("due it has 2 of hard links"));

    // setOwner() answers false for a link given as the start, but true for a hard-linked file that
    // it leaves alone.
    EXPECT_FALSE(CFileHelper::setOwner(path("root/dirlink"), &m_bob, true));
    EXPECT_TRUE(CFileHelper::setOwner(path("root/hard"), &m_bob, false));
    EXPECT_FALSE(CFileHelper::setOwnerByTemplate(path("root/link"), a, &m_bob, false));
    expectOutsideUntouched();
}

TEST_F(TreeTest, DirectoryHandOverStaysInside)
{
    EXPECT_EQ(CFileHelper::ChangeDirectoryPermissions(QString(), root, &m_bob), ZlvResult::Ok);
    for (const QString& p : {root, a, sub, b})
        EXPECT_EQ(ownerOf(p), bob) << p.toStdString();
    expectOutsideUntouched();

    EXPECT_EQ(CFileHelper::ChangeDirectoryPermissions(QString(), QString(), &m_bob), ZlvResult::OwnerChange);
    EXPECT_TRUE(m_log.contains("ASSERT( ! qsDest.isEmpty() )"));
}

TEST_F(FileHelperTest, Owners)
{
    const QString f = file("f", 0600);
    // A helper without a user name is refused as new owner: setOwner() answers false and
    // ChangeFilePermissions() reports PermissionChange.
    EXPECT_FALSE(CFileHelper::setOwner(f, &m_root, false));
    EXPECT_EQ(CFileHelper::ChangeFilePermissions(QString(), f, &m_root), ZlvResult::PermissionChange);
    CAuthHelper ghost(QStringLiteral("nosuchuser"));
    EXPECT_FALSE(CFileHelper::setOwner(f, &ghost, false));
    EXPECT_TRUE(m_log.contains("getpwnam() failed for user 'nosuchuser'"));
    EXPECT_FALSE(CFileHelper::setOwner(path("none"), &m_alice, false));
    EXPECT_EQ(ownerOf(f), 0u);

    EXPECT_EQ(CFileHelper::ChangeFilePermissions(QString(), f, &m_alice), ZlvResult::Ok);
    EXPECT_EQ(statOf(f).st_uid, alice);
    EXPECT_EQ(statOf(f).st_gid, alice);

    const QString model = file("model", 0600, bob, TestUser::staff);
    // Both ids come from the model, so no helper is needed: the file goes from alice and her group
    // to bob and staff.
    EXPECT_TRUE(CFileHelper::setOwnerByTemplate(f, model, nullptr, false));
    EXPECT_EQ(statOf(f).st_uid, bob);
    EXPECT_EQ(statOf(f).st_gid, TestUser::staff);
    EXPECT_FALSE(CFileHelper::setOwnerByTemplate(f, path("none"), nullptr, false));
    EXPECT_TRUE(m_log.contains("setOwnerByTemplate: template file does not exists (path="));
    EXPECT_EQ(CFileHelper::GetFileOwnerName(f, false), QStringLiteral("bob@."));
}

// ---- Access tests ----

TEST_F(FileHelperTest, AccessTests)
{
    const QString open = dir("open", 0755, alice, alice);
    // A file of bob's inside alice's directory keeps two rights apart: owning the directory does
    // not let alice read the file.
    const QString secret = file("open/secret", 0600, bob, bob);
    // Mode 0700 under root blocks the way to inner, whose own 0644 would let bob read it.
    const QString closed = dir("closed", 0700);
    file("closed/inner", 0644);
    CAuthHelper ghost(QStringLiteral("nosuchuser"));

    EXPECT_TRUE(CFileHelper::FileExists(secret, &ghost));   // unknown users still see what exists
    EXPECT_FALSE(CFileHelper::FileExists(path("none"), &m_alice));
    EXPECT_FALSE(CFileHelper::FileExists(secret, nullptr));
    EXPECT_FALSE(CFileHelper::FileCanRead(QString(), &m_root));
    EXPECT_TRUE(CFileHelper::DirectoryExists(open, &m_alice));
    EXPECT_FALSE(CFileHelper::DirectoryExists(secret, &m_alice));
    EXPECT_TRUE(CFileHelper::DirectoryCanRead(open, &m_bob));
    EXPECT_FALSE(CFileHelper::DirectoryCanRead(closed, &m_bob));
    EXPECT_FALSE(CFileHelper::FileCanRead(secret, &m_alice));
    EXPECT_TRUE(CFileHelper::FileCanWrite(secret, &m_bob));
    EXPECT_FALSE(CFileHelper::FileCanExecute(secret, &m_bob));
    // Root passes although 0600 holds no execute bit. The kernel's own rule is stricter: it wants
    // at least one execute bit on a regular file even for root.
    EXPECT_TRUE(CFileHelper::FileCanExecute(secret, &m_root));

    EXPECT_TRUE(CFileHelper::CanReadPathToRoot(open, &m_bob));
    EXPECT_FALSE(CFileHelper::CanReadPathToRoot(path("closed/inner"), &m_bob));
    EXPECT_TRUE(CFileHelper::CanReadPathToRoot(path("closed/inner"), &m_root));
}

// ---- Blank files handed to a user ----

enum class Planted { Nothing, MissingParents, ReadOnlyParent, Symlink, DanglingSymlink, ForeignFile, HardLink, OwnFile,
                     RootFile, Fifo, Directory };

struct BlankCase {
    const char* name;
    Planted planted;
    const char* user;   // null: the default application user
    bool created;
};
void PrintTo(const BlankCase& c, std::ostream* os) { *os << c.name; }

class CreateBlankFile : public FileHelperTest, public ::testing::WithParamInterface<BlankCase> {};

TEST_P(CreateBlankFile, HandsOnlyFreshOrOwnFiles)
{
    const BlankCase& c = GetParam();
    CAuthHelper helper = c.user ? CAuthHelper(QString::fromLatin1(c.user)) : CAuthHelper();
    // The nosuchuser row gets alice's uid as well, but it expects no file, and uid is compared for
    // created ones alone.
    const uid_t uid = c.user ? alice : 0;

    const QString home = dir("home", 0755, alice, alice);
    QString target = path("home/check");
    // The symlink and hard link rows point here; its owner and mode are compared afterwards to
    // show whether a handover went through the link.
    const QString bait = file("bait", 0644, 0, 0, "root data");
    switch (c.planted) {
    case Planted::Nothing: break;
    case Planted::MissingParents: target = path("home/x/y/check"); break;
    case Planted::ReadOnlyParent:
        dir("bait-dir", 0755);
        target = path("bait-dir/check");
        break;
    case Planted::Symlink: symlinkTo("home/check", bait); break;
    // An ordinary creating open would follow this link and make the file made-by-link, so that
    // name is looked for after the call.
    case Planted::DanglingSymlink: symlinkTo("home/check", path("made-by-link")); break;
    // Mode 0666 would let alice write to the file, so the refusal has to rest on its owner.
    case Planted::ForeignFile: file("home/check", 0666, bob, bob, "bob's"); break;
    case Planted::HardLink: hardLinkTo("home/check", bait); break;
    case Planted::OwnFile: file("home/check", 0600, alice, alice, "kept"); break;
    // A root file with a single name is accepted and passes to alice, with its four bytes of
    // content intact.
    case Planted::RootFile: file("home/check", 0600, 0, 0, "kept"); break;
    case Planted::Fifo: ASSERT_EQ(mkfifo(QFile::encodeName(target).constData(), 0666), 0); break;
    case Planted::Directory: dir("home/check", 0755); break;
    }
    // Taken before the call, since st_nlink == 0 here marks a target that did not exist. For a
    // planted symlink this describes the link.
    const struct stat before = statOf(target);

    EXPECT_EQ(CFileHelper::CreateBlankFile(target, &helper), c.created);

    // Whatever was planted keeps its owner, and nothing reached the bait.
    EXPECT_EQ(ownerOf(bait), 0u);
    EXPECT_EQ(modeOf(bait), 0644u);
    EXPECT_FALSE(QFileInfo::exists(path("made-by-link")));
    if (c.created) {
        const struct stat st = statOf(target);
        EXPECT_TRUE(S_ISREG(st.st_mode));
        EXPECT_EQ(st.st_uid, uid);
        if (before.st_nlink == 0) {
            EXPECT_EQ(st.st_mode & 07777, 0600u);
            EXPECT_EQ(st.st_size, 0);
        } else {
            EXPECT_EQ(st.st_size, 4);   // content kept
        }
    } else if (before.st_nlink) {
        // st_mode includes the file type, so this also notices a refused entry that was replaced
        // by another kind.
        EXPECT_EQ(statOf(target).st_uid, before.st_uid);
        EXPECT_EQ(statOf(target).st_mode, before.st_mode);
    } else {
        // A refusal with nothing planted, as in parent_not_writable, must not leave a half-made
        // file behind.
        EXPECT_FALSE(QFileInfo::exists(target));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CreateBlankFile,
    ::testing::Values(BlankCase{"fresh", Planted::Nothing, "alice", true},
                      BlankCase{"missing_parents", Planted::MissingParents, "alice", true},
                      BlankCase{"parent_not_writable", Planted::ReadOnlyParent, "alice", false},
                      BlankCase{"planted_symlink", Planted::Symlink, "alice", false},
                      BlankCase{"planted_dangling_symlink", Planted::DanglingSymlink, "alice", false},
                      BlankCase{"planted_foreign_file", Planted::ForeignFile, "alice", false},
                      BlankCase{"planted_hard_link", Planted::HardLink, "alice", false},
                      BlankCase{"planted_fifo", Planted::Fifo, "alice", false},
                      BlankCase{"planted_directory", Planted::Directory, "alice", false},
                      BlankCase{"own_file", Planted::OwnFile, "alice", true},
                      BlankCase{"root_file", Planted::RootFile, "alice", true},
                      BlankCase{"unknown_user", Planted::Nothing, "nosuchuser", false},
                      BlankCase{"default_user", Planted::Nothing, nullptr, true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(FileHelperTest, BlankFileParentsBelongToUser)
{
    dir("home", 0755, alice, alice);
    ASSERT_TRUE(CFileHelper::CreateBlankFile(path("home/x/y/check"), &m_alice));
    EXPECT_EQ(ownerOf(path("home/x")), alice);
    EXPECT_EQ(ownerOf(path("home/x/y")), alice);

    CAuthHelper ghost(QStringLiteral("nosuchuser"));
    EXPECT_FALSE(CFileHelper::CreateBlankFile(path("home/g"), &ghost));
    EXPECT_TRUE(m_log.contains("Can't create blank file '"));
    EXPECT_TRUE(m_log.contains("user not found: nosuchuser"));
}

// ---- Directory trees ----

TEST_F(FileHelperTest, DirectoryTreeUndoesItsWork)
{
    dir("home", 0755, alice, alice);
    ASSERT_TRUE(CFileHelper::CreateDirectoryTree(path("home/a/b/"), &m_alice));
    EXPECT_EQ(ownerOf(path("home/a/b")), alice);

    // With this mask each new directory is closed to its owner, so the second level fails.
    const mode_t old = umask(0277);
    // A mode of 0777 or 0755 comes out as 0500 under this mask. Creating q in p then fails for
    // alice, though it would not for root, and p has to be removed again.
    const bool made = CFileHelper::CreateDirectoryTree(path("home/p/q/r"), &m_alice);
    // The mask belongs to the whole process, so it is put back before the result is checked and
    // more entries are made.
    umask(old);
    EXPECT_FALSE(made);
    EXPECT_FALSE(QFileInfo::exists(path("home/p")));
    EXPECT_TRUE(m_log.contains("CreateDirectoryPath() return error for path='"));

    file("home/plain", 0644, alice, alice);
    EXPECT_FALSE(CFileHelper::CreateDirectoryTree(path("home/plain/sub"), &m_alice));
    // The closing quote right after plain shows that the message names the blocking component and
    // not the full path with sub.
    EXPECT_TRUE(m_log.contains("/home/plain'"));

    EXPECT_FALSE(CFileHelper::CreateDirectoryPath(path("other"), &m_alice));   // root's 0755 directory
    EXPECT_TRUE(CFileHelper::CreateDirectoryPath(path("other"), &m_root));
    EXPECT_EQ(ownerOf(path("other")), 0u);
}

// ---- Removing and renaming for a user ----

TEST_F(FileHelperTest, RemoveAndRename)
{
    dir("home", 0755, alice, alice);
    const QString f = file("home/f", 0644, alice, alice, "f");
    const QString g = file("home/g", 0644, alice, alice, "g");

    EXPECT_FALSE(CFileHelper::RenameEntry(f, g, &m_alice));   // never over an existing entry
    EXPECT_EQ(QFileInfo(g).size(), 1);
    // home is 0755 and alice's, so bob lacks the write permission on the directory that renaming
    // needs.
    EXPECT_FALSE(CFileHelper::RenameEntry(f, path("home/h"), &m_bob));
    EXPECT_TRUE(CFileHelper::RenameEntry(f, path("home/h"), &m_alice));
    EXPECT_TRUE(QFileInfo::exists(path("home/h")));

    EXPECT_FALSE(CFileHelper::RemoveEntry(g, &m_bob));
    EXPECT_TRUE(CFileHelper::RemoveEntry(g, &m_alice));
    EXPECT_FALSE(QFileInfo::exists(g));

    dir("home/full", 0755, alice, alice);
    file("home/full/x", 0644, alice, alice);
    // Removal is not recursive: a directory that still holds an entry is refused, so x has to go
    // first.
    EXPECT_FALSE(CFileHelper::RemoveEntry(path("home/full"), &m_alice));
    EXPECT_TRUE(CFileHelper::RemoveEntry(path("home/full/x"), &m_alice));
    EXPECT_TRUE(CFileHelper::RemoveEntry(path("home/full"), &m_alice));
}

} // namespace
