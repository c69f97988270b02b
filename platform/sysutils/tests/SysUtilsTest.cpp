// Running programs (wait statuses, no shell in the argument form), address texts with masks, the
// bit width of the system, the container-service probe, result names and system flags.

#include "common/HostRoot.h"
#include "platform/sysutils/ExecuteProcess.h"
#include "platform/sysutils/GPTConvertor.h"
#include "platform/sysutils/HostFile.h"
#include "platform/sysutils/NetworkUtils.h"
#include "platform/sysutils/OsInfo.h"
#include "platform/sysutils/QxHelper.h"
#include "platform/sysutils/ResultNames.h"
#include "platform/sysutils/SystemFlags.h"
#include "testsupport/Tool.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <errno.h>
#include <sys/stat.h>
#include <sys/wait.h>

// The result is the raw status as wait() gives it, not the exit code. The code sits in the second
// byte, so "exit 3" gives 3 << 8, that is 768, and a caller has to use the W* macros or shift it.
TEST(ExecuteProcess, WaitStatusOfBothForms)
{
    EXPECT_EQ(Zlv::ExecuteProcess("exit 0"), 0);
    EXPECT_EQ(Zlv::ExecuteProcess("exit 3"), 3 << 8);
    EXPECT_EQ(Zlv::ExecuteProcess(QStringList{"/bin/sh", "-c", "exit 5"}), 5 << 8);
    EXPECT_EQ(Zlv::ExecuteProcess(QStringList{"true"}), 0) << "looked up in PATH";
    // The shell kills itself, as $$ is its own process number. Death by a signal is kept in the
    // low bits of the status, so WIFSIGNALED has to hold before WTERMSIG means anything.
    const int killed = Zlv::ExecuteProcess(QStringList{"/bin/sh", "-c", "kill -9 $$"});
    ASSERT_TRUE(WIFSIGNALED(killed));
    EXPECT_EQ(WTERMSIG(killed), 9);
    // A program that cannot be started gives -1, as does an empty list. This differs from a shell,
    // which reports an unknown command as exit code 127.
    EXPECT_EQ(Zlv::ExecuteProcess(QStringList{"/nonexistent/program"}), -1);
    EXPECT_EQ(Zlv::ExecuteProcess(QStringList{}), -1);
}

TEST(ExecuteProcess, ArgumentsReachTheProgramUntouched)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // Relative names in the hostile text resolve against the current directory. Moving into the
    // fixture makes a file created by a stray "touch pwned" show up in the listing at the end.
    QDir::setCurrent(dir.path());
    const QString out = dir.filePath(QStringLiteral("out"));
    // Each piece would change if a shell parsed it: the spaces would split it, the two
    // substitutions and the semicolon would run commands, and the star would expand to file names.
    const QString hostile = QStringLiteral("a b $(touch pwned) `touch pwned2`; touch pwned3 *");
    // The word after the script text becomes $0, so the hostile text is $1 and the output path is
    // $2. The format '%s' adds no newline, which lets the file be compared with the text exactly.
    EXPECT_EQ(Zlv::ExecuteProcess(QStringList{"/bin/sh", "-c", "printf '%s' \"$1\" > \"$2\"", "sh", hostile, out}), 0);
    QFile f(out);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(QString::fromUtf8(f.readAll()), hostile);
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files), QStringList{"out"});
}

TEST(ExecuteProcess, DiscardedOutput)
{
    QTemporaryDir dir;
    const QString script = dir.filePath(QStringLiteral("s.sh"));
    QFile f(script);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    // Fails when either stream is still a terminal, pipe or file of ours.
    f.write("[ \"$(readlink /proc/$$/fd/1)\" = /dev/null ] && [ \"$(readlink /proc/$$/fd/2)\" = /dev/null ]\n");
    // Closing flushes the buffered script to disk before the shell reads it.
    f.close();
    EXPECT_EQ(Zlv::ExecuteProcess(QStringList{"/bin/sh", script}, Zlv::ProcessOutput::Discard), 0);
    // The same script without Discard has to fail, which proves that its check can tell the
    // difference. This relies on the test's own stdout and stderr not both being /dev/null.
    EXPECT_NE(Zlv::ExecuteProcess(QStringList{"/bin/sh", script}), 0);
}

// The part after the slash is returned as written, either a prefix length or a dotted IPv4 mask,
// and it is empty when there is no slash. Lengths run from 0 to 32 for IPv4 and from 0 to 128 for
// IPv6, so /32 passes and /33 fails.
TEST(NetworkUtils, ParseIpMask)
{
    const struct {
        const char* text;
        bool ok;
        const char* address;
        const char* mask;
    } rows[] = {
        {"10.1.2.3", true, "10.1.2.3", ""},
        {"10.1.2.3/24", true, "10.1.2.3", "24"},
        {"10.1.2.3/0", true, "10.1.2.3", "0"},
        {"10.1.2.3/32", true, "10.1.2.3", "32"},
        {"10.1.2.3/255.255.255.0", true, "10.1.2.3", "255.255.255.0"},
        {"fd00::5/64", true, "fd00::5", "64"},
        {"fe80::1%eth0/64", true, "fe80::1%eth0", "64"},
        {"fd00::5/128", true, "fd00::5", "128"},
        {"10.1.2.3/33", false, "", ""},
        {"fd00::5/129", false, "", ""},
        {"10.1.2.3/255.0.255.0", false, "", ""},   // not contiguous
        {"fd00::5/ffff::", false, "", ""},          // no IPv6 masks
        {"10.1.2.3/", false, "", ""},
        {"10.1.2.3/-1", false, "", ""},
        {"10.1.2.3/0024", false, "", ""},
        {"/24", false, "", ""},
        {"bad", false, "", ""},
        {"", false, "", ""},
        {" 10.1.2.3/24", false, "", ""},
        {"10.1.2.3/24/8", false, "", ""},
        {"10.1.2/24", false, "", ""},              // a short form
        {"10.1.2.3/255.255.0", false, "", ""},
    };
    for (const auto& r : rows) {
        // Both outputs start with a marker. After a refused text the address must still be "old",
        // so a caller keeps its earlier address when parsing fails.
        QString address = QStringLiteral("old"), mask = QStringLiteral("old");
        EXPECT_EQ(NetworkUtils::ParseIpMask(QLatin1String(r.text), address, mask), r.ok) << r.text;
        if (r.ok) {
            EXPECT_EQ(address, QLatin1String(r.address)) << r.text;
            EXPECT_EQ(mask, QLatin1String(r.mask)) << r.text;
        } else {
            EXPECT_EQ(address, QStringLiteral("old")) << r.text;
        }
    }
}

// The digits in a name do not settle the width: s390x is 64-bit without a 64 in it, while s390 is
// 32-bit.
TEST(OsInfo, BitWidthOfMachineNames)
{
    const struct {
        const char* machine;
        int bits;
    } rows[] = {{"x86_64", 64}, {"aarch64", 64}, {"ppc64le", 64}, {"s390x", 64}, {"riscv64", 64},
                {"i686", 32}, {"i386", 32}, {"armv7l", 32}, {"s390", 32}};
    for (const auto& row : rows)
        EXPECT_EQ(osInfo_architectureOf(row.machine), row.bits) << row.machine;
    // This build runs its tests on a 64-bit kernel; the width follows `uname -m`.
    const QByteArray machine = toolOutput(QStringLiteral("uname"), {QStringLiteral("-m")}).trimmed().toLatin1();
    EXPECT_EQ(osInfo_getArchitecture(), osInfo_architectureOf(machine.constData()));
}

TEST(QxHelper, RunningWhenTheControlFileExists)
{
    QTemporaryDir root;
    ASSERT_TRUE(root.isValid());
    setHostRoot(root.path());
    EXPECT_FALSE(CQxHelper::is_qx_running());
    ASSERT_TRUE(QDir(root.path()).mkpath(QStringLiteral("proc/qx")));
    QFile control(root.filePath(QStringLiteral("proc/qx/vmth")));
    // Opening for writing creates the file, and it stays empty: the probe has to answer by the
    // file's existence, not its content.
    ASSERT_TRUE(control.open(QIODevice::WriteOnly));
    control.close();
    EXPECT_TRUE(CQxHelper::is_qx_running());
    setHostRoot(QString());
}

TEST(HostFile, ModeOfDirectoriesFilesLinksAndNothing)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString file = dir.filePath(QStringLiteral("file"));
    const QString link = dir.filePath(QStringLiteral("link"));
    QFile f(file);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.close();
    ASSERT_TRUE(QFile::link(dir.path(), link));

    // Starts at -1 so that the 0 expected after a successful call must have been written by that
    // call.
    int error = -1;
    EXPECT_TRUE(CHostFile::is_dir(CHostFile::get_mode(dir.path(), true, &error)));
    EXPECT_EQ(error, 0);
    EXPECT_FALSE(CHostFile::is_dir(CHostFile::get_mode(file, true)));
    EXPECT_TRUE(S_ISREG(CHostFile::get_mode(file, true)));
    EXPECT_TRUE(CHostFile::is_dir(CHostFile::get_mode(link, true))) << "followed";
    EXPECT_TRUE(S_ISLNK(CHostFile::get_mode(link, false))) << "not followed";
    // Failure is reported as mode 0 with the errno value in the optional output. As is_dir(0) is
    // false, a caller that only asks for a directory need not look at the error.
    EXPECT_EQ(CHostFile::get_mode(dir.filePath(QStringLiteral("missing")), true, &error), 0u);
    EXPECT_EQ(error, ENOENT);
    EXPECT_FALSE(CHostFile::is_dir(0));
}

// The type GUIDs as sgdisk writes them for its type codes.
TEST(GPTConvertor, MbrTypesOfTheGuidsSgdiskWrites)
{
    // The expected type is the first byte of the sgdisk code, for example 0x83 for 8300. The last
    // row is a GUID that has no MBR counterpart here and gives 0.
    const struct {
        const char* code;
        unsigned int mbrType;
    } rows[] = {{"ef00", 0xEF}, {"0700", 0x07}, {"8300", 0x83}, {"8200", 0x82},
                {"8e00", 0x8E}, {"fd00", 0xFD}, {"a503", 0}};
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString image = dir.filePath(QStringLiteral("gpt.img"));
    QFile f(image);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly) && f.resize(1 << 20));
    f.close();
    // sgdisk aligns to 2048 sectors by default, which is the whole 1 MiB image at 512 bytes a
    // sector, so no partition would fit. The options are carried out in order, so the alignment
    // has to precede every --new.
    QStringList arguments{QStringLiteral("--set-alignment=8")};
    int number = 0;
    for (const auto& row : rows) {
        // Partition numbers start at 1. Both loops count the same way, so partition n always
        // belongs to row n.
        ++number;
        arguments << QStringLiteral("--new=%1:0:+8").arg(number)
                  << QStringLiteral("--typecode=%1:%2").arg(number).arg(QLatin1String(row.code));
    }
    ASSERT_TRUE(toolSucceeds(QStringLiteral("sgdisk"), arguments << image));
    number = 0;
    for (const auto& row : rows) {
        ++number;
        const QString info = toolOutput(QStringLiteral("sgdisk"), {QStringLiteral("--info=%1").arg(number), image});
        // The line reads "Partition GUID code: <guid> (<name>)". The first section drops
        // everything up to the label and the second cuts at the next space, leaving the GUID
        // alone.
        const QString guid = info.section(QStringLiteral("Partition GUID code: "), 1).section(QLatin1Char(' '), 0, 0);
        const Uuid type(guid);
        // A changed output format or an absent partition stops the test here and prints what
        // sgdisk said, instead of comparing the type of an empty GUID.
        ASSERT_FALSE(type.isNull()) << qPrintable(info);
        EXPECT_EQ(CGPTConvertor::GetMbrTypeByGUID(type), row.mbrType) << row.code << " " << qPrintable(guid);
    }
    // A null GUID gives 0, the same answer as a GUID without an MBR type.
    EXPECT_EQ(CGPTConvertor::GetMbrTypeByGUID(Uuid()), 0u);
}

// The whole number decides the name. A failure code without a name and a small positive number
// both give the text "UNKNOWN", so the result can go straight into a message.
TEST(ResultNames, KnownCodesAndTheRest)
{
    EXPECT_STREQ(ZlvResultToString(0), "ZLV_S_OK");
    EXPECT_STREQ(ZlvResultToString(0x80000010u), "ZLV_E_PATH_NOT_FOUND");
    EXPECT_STREQ(ZlvResultToString(ZLV_E_XML_LOAD), "ZLV_E_XML_LOAD");
    // The numbers of other families are not named as shared codes.
    EXPECT_STREQ(ZlvResultToString(0x80000009u), "ZLV_E_OWNER_CHANGE");
    EXPECT_STREQ(ZlvResultToString(0x80004206u), "UNKNOWN");
    EXPECT_STREQ(ZlvResultToString(0x80004207u), "UNKNOWN");
    EXPECT_STREQ(ZlvResultToString(1), "UNKNOWN");
}

TEST(SystemFlags, PairsByDottedKey)
{
    // Pairs end at a semicolon or a newline, and spaces around the key and the value are dropped.
    // Values may be decimal or hexadecimal with 0x.
    const QByteArray text = "devices.net.tap=1; vm.mask = 0x1F\n"
                            "big=18446744073709551615\nwide=4294967296\n"
                            "neg=-1;bad=12ab;empty=;=7;noeq\nvm.mask=0x20;utf=\xc3\xa4";
    SfLocalState state;
    SfInitLocal(&state, text.constData(), unsigned(text.size()));
    // A value that does not parse as a whole gives the default: 12ab is not read as 12. The value
    // of "wide" is 2^32, one more than 32 bits hold, so the 32-bit call returns 77 instead of a
    // truncated 0. The key "devices" finds nothing, since a dotted key matches only in full.
    const struct {
        const char* key;
        unsigned u32;            // with the default 77
        unsigned long long u64;  // with the default 99
    } rows[] = {
        {"devices.net.tap", 1, 1},
        {"vm.mask", 0x20, 0x20},          // the later pair wins
        {"big", 77, 18446744073709551615ull},
        {"wide", 77, 4294967296ull},      // too wide for 32 bits
        {"neg", 77, 99}, {"bad", 77, 99}, {"empty", 77, 99}, {"utf", 77, 99},
        {"noeq", 77, 99}, {"devices", 77, 99}, {"missing", 77, 99},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(SfGetUINT32Local(&state, row.key, 77), row.u32) << row.key;
        EXPECT_EQ(SfGetUINT64Local(&state, row.key, 99), row.u64) << row.key;
    }
    // Only the bytes given count; a new text replaces the old pairs.
    SfInitLocal(&state, "a=5;b=6", 3);
    EXPECT_EQ(SfGetUINT32Local(&state, "a", 0), 5u);
    // The length 3 ends the text after "a=5", so b keeps its default although its pair follows in
    // the same buffer.
    EXPECT_EQ(SfGetUINT32Local(&state, "b", 0), 0u);
    EXPECT_EQ(SfGetUINT32Local(&state, "devices.net.tap", 0), 0u);
}
