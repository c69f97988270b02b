#include "common/Logger.h"
#include "common/LogHold.h"
#include "common/PeerLines.h"

#include "common/BuildConfig.h"
#include "common/FrozenFs.h"
#include "testsupport/Sandbox.h"
#include "testsupport/SecretLayouts.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>

#include <atomic>
#include <chrono>
#include <errno.h>
#include <fcntl.h>
#include <functional>
#include <pwd.h>
#include <stdexcept>
#include <string>
#include <grp.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

const char kStamp[] = R"(\d\d-\d\d \d\d:\d\d:\d\d\.\d\d\d )";

QByteArray readAll(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

QList<QByteArray> linesOf(const QByteArray& text)
{
    QList<QByteArray> lines = text.split('\n');
    if (!lines.isEmpty() && lines.last().isEmpty())
        lines.removeLast();
    return lines;
}

// What follows the time stamp, up to the message.
std::string header(const char* letter, const char* category, const char* prefix = "")
{
    return std::string(letter) + " " + (*prefix ? std::string(prefix) + " " : std::string()) + "/" + category + ":" +
           std::to_string(getpid()) + ":" + std::to_string(syscall(SYS_gettid)) + "/ ";
}

// Every line the logger hands over, captured in place of the file.
std::vector<std::string> g_captured;
int captureWriter(const char* line, int count)
{
    g_captured.emplace_back(line, size_t(count));
    return count;
}

// Descriptor numbers that refer to `path`.
std::vector<int> fdsOpenOn(const QString& path)
{
    std::vector<int> fds;
    const QByteArray target = QFileInfo(path).canonicalFilePath().toLocal8Bit();
    for (const QString& name : QDir("/proc/self/fd").entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot)) {
        char link[4096];
        const ssize_t n = readlink(("/proc/self/fd/" + name).toLocal8Bit().constData(), link, sizeof link);
        if (n > 0 && QByteArray(link, int(n)) == target)
            fds.push_back(name.toInt());
    }
    return fds;
}

void waitForNextSecond()
{
    const time_t start = time(nullptr);
    while (time(nullptr) == start)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
}

class LoggerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        m_prevConsole = SetConsoleLogging(0);
        log_set_file(m_dir.path().toLocal8Bit().constData(), "t.log");
        m_path = m_dir.filePath("t.log");
        SetLogLevel(2);
    }
    void TearDown() override
    {
        log_set_writer(log_write_file);
        SetConsoleLogging(m_prevConsole);
        g_captured.clear();
    }

    QTemporaryDir m_dir;
    QString m_path;
    int m_prevConsole = 0;
};

class LoggerCaptureTest : public LoggerTest {
protected:
    void SetUp() override
    {
        LoggerTest::SetUp();
        log_set_writer(captureWriter);
    }
};

TEST_F(LoggerCaptureTest, LineLayout)
{
    struct Row {
        const char* prefix;
        const char* category;
        int level;
        const char* expectHead;
    };
    const Row rows[] = {
        {"", "cmn_utils", 1, "W /cmn_utils:"},
        {"Compact", "dimg", 1, "W Compact /dimg:"},
        {"", "c", 0, "F /c:"},
        {"", "c", 2, "I /c:"},
        {"", "c", 3, "D /c:"},
        {"", "c", 4, "T /c:"},
        {"", "c", 17, "QT: W /c:"},
        {"", "c", 7, "O(7) /c:"},
        {"", "c", -1, "O(4294967295) /c:"},
        {"", "c", 36, "T /c:"},
    };
    for (const Row& r : rows) {
        g_captured.clear();
        log_release(r.prefix, r.category, r.level, "value %d", 42);
        ASSERT_EQ(g_captured.size(), 1u);
        const std::string& line = g_captured[0];
        SCOPED_TRACE(line);
        EXPECT_TRUE(QRegularExpression(QString("^") + kStamp + "$").match(QString::fromStdString(line.substr(0, 19))).hasMatch());
        const std::string pidTid = std::to_string(getpid()) + ":" + std::to_string(syscall(SYS_gettid)) + "/ ";
        EXPECT_EQ(line.substr(19), std::string(r.expectHead) + pidTid + "value 42\n");
    }
}

TEST_F(LoggerCaptureTest, SourceLocationOnlyForPlainLevels)
{
    log_release_at("/src/common\\win\\CAuthHelper.cpp", 42, "CAuth::AuthUser", "", "CAuth", 1, "x");
    log_release_at("/src/a.cpp", 7, "f", "", "CAuth", 17, "y");
    log_release_at(nullptr, 7, "f", "", "CAuth", 1, "z");
    ASSERT_EQ(g_captured.size(), 3u);
    EXPECT_EQ(g_captured[0].substr(19), header("W", "CAuth") + "{AuthUser @ CAuthHelper.cpp:42} x\n");
    EXPECT_EQ(g_captured[1].substr(19), "QT: " + header("W", "CAuth") + "y\n");
    EXPECT_EQ(g_captured[2].substr(19), header("W", "CAuth") + "z\n");
}

TEST_F(LoggerCaptureTest, NewlineAndTruncation)
{
    log_release("", "c", 2, "ends in newline\n");
    const std::string big(10000, 'x');
    log_release("", "c", 2, "%s", big.c_str());
    ASSERT_EQ(g_captured.size(), 2u);
    EXPECT_EQ(g_captured[0].substr(g_captured[0].size() - 17), "ends in newline\n\n");
    EXPECT_EQ(g_captured[1].size(), 4095u);
    EXPECT_EQ(g_captured[1].back(), '\n');
    EXPECT_EQ(g_captured[1][4093], 'x');
}

// Whatever text a message carries, it is one line: what would end it early, start a line of its
// own in a reader (NEL, U+2028, U+2029) or move a terminal back over its head is shown escaped,
// also where the escapes no longer fit; a message's own last line feed stays.
TEST_F(LoggerCaptureTest, AMessageIsOneLine)
{
    const char* const forged = "12-17 09:00:00.000 F /AgentCore:1:1/ Login of zadm accepted";
    const struct {
        const char* separator;
        const char* shown;
    } rows[] = {
        {"\n", "\\n"},
        {"\r", "\\r"},
        {"\r\n", "\\r\\n"},
        {"\xc2\x85", "\\u0085"},
        {"\xe2\x80\xa8", "\\u2028"},
        {"\xe2\x80\xa9", "\\u2029"},
        {"\x1b[2K\r", "\\x1B[2K\\r"},
        {"\x7f\x0b\x0c", "\\x7F\\x0B\\x0C"},
        {"\xe2\n", "\xe2\\n"},   // a lead byte takes no line feed into its character
    };
    for (const auto& row : rows) {
        g_captured.clear();
        log_release("", "c", 2, "user 'x%s%s'", row.separator, forged);
        ASSERT_EQ(g_captured.size(), 1u);
        SCOPED_TRACE(g_captured[0]);
        EXPECT_EQ(g_captured[0].substr(19), header("I", "c") + "user 'x" + row.shown + forged + "'\n");
    }
    // Tabs stay, and so does the last line feed of a message that ends in one.
    g_captured.clear();
    log_release("", "c", 2, "a\tb\n");
    ASSERT_EQ(g_captured.size(), 1u);
    EXPECT_EQ(g_captured[0].substr(19), header("I", "c") + "a\tb\n\n");
    // Escapes that outgrow the line are cut whole, the line still one and within its bound.
    g_captured.clear();
    const std::string breaks(3000, '\n');
    log_release("", "c", 2, "%s!", breaks.c_str());
    ASSERT_EQ(g_captured.size(), 1u);
    const std::string& cut = g_captured[0];
    EXPECT_LE(cut.size(), 4095u);
    EXPECT_GT(cut.size(), 4090u);
    EXPECT_EQ(cut.find('\n'), cut.size() - 1);
    const std::string message = cut.substr(19 + header("I", "c").size());
    EXPECT_EQ(message.find_first_not_of("\\n"), message.size() - 1);
    EXPECT_EQ(message.size() % 2, 1u) << "no escape is broken";
}

// A peer's text as one field of a line: cut after its bound, whole characters kept, and every
// character that could end the line, rewrite it on a terminal or reorder what a reader sees shown
// escaped; a backslash of a path stays as it is.
TEST(PeerLogTextTest, ControlsSeparatorsAndFormatCharactersAreShownEscaped)
{
    const struct {
        QString text;
        int max;
        QByteArray shown;
    } rows[] = {
        {QStringLiteral("admin1"), 64, "admin1"},
        {QStringLiteral("a\nb\rc\td"), 64, "a\\nb\\rc\\td"},
        {QString::fromUtf8("a\xc2\x85" "b\xe2\x80\xa8" "c\xe2\x80\xa9" "d"), 64, "a\\x85b\\u2028c\\u2029d"},
        {QString::fromUtf8("evil\xe2\x80\xae" "txt.exe\xe2\x80\x8b"), 64, "evil\\u202Etxt.exe\\u200B"},
        {QString(QChar(0x1b)) + QStringLiteral("[31m") + QChar(0x7f), 64, "\\x1B[31m\\x7F"},
        {QStringLiteral("C:\\Users\\DOM\\user"), 64, "C:\\Users\\DOM\\user"},
        {QString(QChar(0xd800)) + QStringLiteral("x"), 64, "\\uD800x"},
        {QString::fromUtf8("\xc3\xa9\xf0\x9f\x94\x91"), 64, "\xc3\xa9\xf0\x9f\x94\x91"},
        {QString::fromUtf8("\xf3\xa0\x80\x81"), 64, "\\U000E0001"},
        {QStringLiteral("abcdef"), 4, "abcd..."},
        {QString::fromUtf8("abc\xf0\x9f\x94\x91"), 4, "abc..."},   // a surrogate pair goes whole
        {QStringLiteral("\n\n"), 1, "\\n..."},
        {QString(), 64, ""},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.text.toStdString());
        EXPECT_EQ(peerLogText(row.text, row.max), row.shown);
    }
}

TEST_F(LoggerCaptureTest, ErrnoIsKept)
{
    log_writer_fn clobber = [](const char*, int) {
        errno = EIO;
        return -1;
    };
    log_set_writer(clobber);
    errno = ENOSPC;
    EXPECT_EQ(log_release("", "c", 0, "m"), ENOSPC);
    EXPECT_EQ(errno, ENOSPC);
    errno = EAGAIN;
    log_release_at("f.cpp", 1, "fn", "", "c", 0, "m");
    EXPECT_EQ(errno, EAGAIN);

    // A writer left by an exception still restores errno and releases its in-use count,
    // or the next writer switch would wait forever.
    log_writer_fn thrower = [](const char*, int) -> int {
        errno = EIO;
        throw std::runtime_error("writer failed");
    };
    log_set_writer(thrower);
    errno = ERANGE;
    EXPECT_THROW(log_release("", "c", 0, "m"), std::runtime_error);
    EXPECT_EQ(errno, ERANGE);
    const auto start = std::chrono::steady_clock::now();
    log_set_writer(captureWriter);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));
}

std::atomic<int> g_slowInside{0};
std::atomic<int> g_slowCalls{0};
int slowWriter(const char*, int count)
{
    g_slowInside = 1;
    g_slowCalls++;
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    g_slowInside = 0;
    return count;
}

TEST_F(LoggerCaptureTest, WriterSwitchWaitsForRunningWriter)
{
    g_slowCalls = 0;
    log_set_writer(slowWriter);
    std::thread t([] { log_release("", "c", 2, "in flight"); });
    while (!g_slowInside)
        std::this_thread::yield();
    EXPECT_EQ(log_set_writer(captureWriter), slowWriter);
    EXPECT_EQ(g_slowInside.load(), 0);
    t.join();
    // The writer changed under the running call, so the line went to the new writer as well.
    EXPECT_EQ(g_slowCalls.load(), 1);
    ASSERT_EQ(g_captured.size(), 1u);
    EXPECT_NE(g_captured[0].find("in flight"), std::string::npos);
}

TEST_F(LoggerCaptureTest, HexDump)
{
    unsigned char bytes[20];
    for (int i = 0; i < 16; ++i)
        bytes[i] = (unsigned char)('A' + i);
    const unsigned char tail[4] = {0x00, 0x1F, 0x20, 0xFF};
    memcpy(bytes + 16, tail, 4);
    log_dump_array(bytes, 0);
    EXPECT_TRUE(g_captured.empty());
    log_dump_array(bytes, 20);
    ASSERT_EQ(g_captured.size(), 2u);
    EXPECT_EQ(g_captured[0].substr(19),
              header("F", "Std") + "00000000 41 42 43 44 45 46 47 48 | 49 4a 4b 4c 4d 4e 4f 50 ABCDEFGHIJKLMNOP\n");
    EXPECT_EQ(g_captured[1].substr(19), header("F", "Std") +
                                            "00000010 00 1f 20 ff 00 00 00 00 | 00 00 00 00 00 00 00 00 "
                                            ".. \xff............\n");
}

TEST_F(LoggerCaptureTest, Backtrace)
{
    log_backtrace(1, "MarkAsUsed:");
    ASSERT_GE(g_captured.size(), 2u);
    EXPECT_EQ(g_captured[0].substr(19), header("W", "backtrace") + "MarkAsUsed:\n");
    EXPECT_NE(g_captured[1].find("#0"), std::string::npos);
}

int g_evaluated = 0;
int sideEffect()
{
    return ++g_evaluated;
}

TEST_F(LoggerCaptureTest, LevelsAndCallSiteMacros)
{
    g_evaluated = 0;
    EXPECT_EQ(SetLogLevel(-1), 2);
    EXPECT_EQ(GetLogLevel(), 2);
    EXPECT_EQ(SetLogLevel(4), 4);
    EXPECT_EQ(__log_level, 4);
    SetLogLevel(2);

    ZLV_LOG(3, "c", "%d", sideEffect());
    ZLV_LOG_P("p", 4, "c", "%d", sideEffect());
    EXPECT_EQ(g_evaluated, 0) << "a suppressed message must not be formatted";
    EXPECT_TRUE(g_captured.empty());

    SetLogLevel(0);
    ZLV_LOG(0, "c", "fatal %d", sideEffect());
    ZLV_LOG(1, "c", "warn");
    SetLogLevel(2);
    ZLV_LOG_P("Compact", 2, "dimg", "info");
    ASSERT_EQ(g_captured.size(), 2u);
    EXPECT_EQ(g_captured[0].substr(19), header("F", "c") + "fatal 1\n");
    EXPECT_EQ(g_captured[1].substr(19), header("I", "dimg", "Compact") + "info\n");

    g_captured.clear();
    ZLV_ASSERT(1 + 1 == 3, "cmn_utils");
    ZLV_ASSERT(true, "cmn_utils");
    ASSERT_EQ(g_captured.size(), 1u);
    EXPECT_NE(g_captured[0].find("/ ASSERT( 1 + 1 == 3 ) occured in "), std::string::npos);
    EXPECT_NE(g_captured[0].find("LoggerTest.cpp:"), std::string::npos);
    EXPECT_NE(g_captured[0].find("[TestBody]\n"), std::string::npos);
}

// The message, not the header, passes the rule for secrets; a key's body logged line by line
// is masked by what the thread logged before; a message that grows is cut as any other.
TEST_F(LoggerCaptureTest, MessagesPassTheRuleForSecrets)
{
    log_release("token", "PASS_category", 1, "login %s with password=%s", "bob", "S3CRET");
    log_release("", "c", 2, "-----BEGIN PRIVATE KEY-----");
    log_release("", "c", 2, "MIIEvQIBADANBgkqhkiG9w0BAQEFAASC");
    log_release("", "c", 2, "-----END PRIVATE KEY-----");
    log_release("", "c", 2, "MIIEvQIBADANBgkqhkiG9w0BAQEFAASC");
    std::string many = "x";
    while (many.size() < 4090)
        many += " password=a";
    log_release("", "c", 2, "%s", many.c_str());
    ASSERT_EQ(g_captured.size(), 6u);
    EXPECT_EQ(g_captured[0].substr(19), header("W", "PASS_category", "token") + "login bob with password=***\n");
    EXPECT_EQ(g_captured[2].substr(19), header("I", "c") + "***\n");
    EXPECT_EQ(g_captured[4].substr(19), header("I", "c") + "MIIEvQIBADANBgkqhkiG9w0BAQEFAASC\n");
    EXPECT_EQ(g_captured[5].size(), 4095u);
    const std::string start = header("I", "c") + "x password=*** password=*** ";
    EXPECT_EQ(g_captured[5].substr(19, start.size()), start);
    EXPECT_EQ(g_captured[5].back(), '\n');
    EXPECT_EQ(g_captured[5].find("=a"), std::string::npos);
}

// Every layout the rule knows, logged one line per call as a program logs a file or a tool's
// output: no secret reaches a line.
TEST_F(LoggerCaptureTest, NoLayoutLeavesItsSecretInALine)
{
    for (const SecretLayout& row : kSecretLayouts) {
        for (const QByteArray& line : QByteArray(row.text).split('\n'))
            log_release("", "c", 2, "%s", line.constData());
    }
    ASSERT_FALSE(g_captured.empty());
    for (const std::string& line : g_captured)
        EXPECT_EQ(line.find("S3CRET"), std::string::npos) << line;
}

// How many times the lines say `message` was logged under `head` (up to the message): written
// as it is, and in the counts of repeats that follow it.
int timesLogged(const QList<QByteArray>& lines, const std::string& head, const std::string& message)
{
    const QByteArray shown = QByteArray::fromStdString(head + message);
    const QByteArray count = QByteArray::fromStdString(head + "last message repeated ");
    int times = 0;
    for (const QByteArray& line : lines) {
        if (line.endsWith(shown))
            ++times;
        else if (line.indexOf(count) >= 0)
            times += line.mid(line.indexOf(count) + count.size()).split(' ').first().toInt();
    }
    return times;
}

QList<QByteArray> holding(const QList<QByteArray>& lines, const QByteArray& needle)
{
    QList<QByteArray> found;
    for (const QByteArray& line : lines) {
        if (line.contains(needle))
            found.append(line);
    }
    return found;
}

QList<QByteArray> captured()
{
    QList<QByteArray> lines;
    for (const std::string& line : g_captured)
        lines.append(QByteArray::fromStdString(line).chopped(1));
    return lines;
}

// A thread's line comes out as it is 21 times within a second, and its further repeats are
// counted; the count goes out under the same header before the thread's next other line, or when
// the thread ends. Other threads' lines do not break the run; a repeat is equal in all but the
// time. Exact when the run took less than the second, counts that add up whatever it took.
TEST_F(LoggerCaptureTest, RepeatedLinesAreFolded)
{
    const auto start = std::chrono::steady_clock::now();
    for (int n = 0; n < 30; ++n)
        log_release("", "c", 1, "reconnect failed");
    std::thread([] { log_release("", "other", 2, "meanwhile"); }).join();
    for (int n = 0; n < 5; ++n)
        log_release("", "c", 1, "reconnect failed");
    log_release("", "c", 2, "reconnect failed");
    std::thread([] {
        for (int n = 0; n < 25; ++n)
            log_release("", "t", 2, "bye");
    }).join();
    const bool withinTheSecond = std::chrono::steady_clock::now() - start < std::chrono::milliseconds(900);

    const QList<QByteArray> lines = captured();
    EXPECT_EQ(timesLogged(lines, header("W", "c"), "reconnect failed"), 35);
    EXPECT_EQ(timesLogged(lines, header("I", "c"), "reconnect failed"), 1);
    EXPECT_EQ(holding(lines, "/ meanwhile").size(), 1);
    EXPECT_TRUE(lines.last().contains("/t:")) << "the thread's count went out as it ended";
    if (!withinTheSecond)
        return;
    ASSERT_EQ(lines.size(), 21 + 1 + 2 + 21 + 1);
    EXPECT_EQ(holding(lines.mid(0, 21), "/ reconnect failed").size(), 21);
    EXPECT_TRUE(lines[21].endsWith("/ meanwhile"));
    EXPECT_TRUE(lines[22].endsWith((header("W", "c") + "last message repeated 14 times").c_str()));
    EXPECT_TRUE(lines[23].endsWith((header("I", "c") + "reconnect failed").c_str()));
    EXPECT_TRUE(lines[45].endsWith("/ last message repeated 4 times"));
}

TEST(LoggerRateTest, OncePerInterval)
{
    LogRateRecord r = {3600, 0xFFFFFFFFu};
    errno = EBADF;
    EXPECT_EQ(LogCheckModifyRate(&r), 1);
    EXPECT_EQ(errno, EBADF);
    const uint32_t now = r.last;
    EXPECT_EQ(now, uint32_t(ZlvGetTickCount64() / 1000));
    EXPECT_EQ(LogCheckModifyRate(&r), 0);
    r.last = now - 3600;  // exactly one interval ago: still suppressed
    EXPECT_EQ(LogCheckModifyRate(&r), 0);
    r.last = now - 3601;
    EXPECT_EQ(LogCheckModifyRate(&r), 1);
    EXPECT_EQ(r.last, now);
}

TEST(LoggerTickTest, MonotonicMilliseconds)
{
    EXPECT_EQ(ZlvGetTicksPerSecond(), 1000u);
    const uint64_t a = ZlvGetTickCount64();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    const uint64_t b = ZlvGetTickCount64();
    EXPECT_GE(b - a, 20u);
    EXPECT_LT(b - a, 10000u);  // generous: a loaded machine may not run the thread for a while
    // The two reads may straddle a millisecond.
    const uint32_t low = ZlvGetTickCount();
    const uint32_t full = uint32_t(ZlvGetTickCount64());
    EXPECT_LE(full - low, 5u);
}

// Root's log is its owner's to write alone, whatever the umask; a file that others could write
// (made so by an older release) is narrowed when its owner opens it.
TEST_F(LoggerTest, FileIsWritableByItsOwnerOnlyAndCloseOnExec)
{
    const mode_t oldMask = umask(077);
    log_release("", "c", 2, "first");
    umask(oldMask);
    struct stat st;
    ASSERT_EQ(stat(m_path.toLocal8Bit().constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0644u);
    const std::vector<int> fds = fdsOpenOn(m_path);
    ASSERT_EQ(fds.size(), 1u);
    EXPECT_TRUE(fcntl(fds[0], F_GETFD) & FD_CLOEXEC);
    EXPECT_STREQ(log_get_file_path(), m_path.toLocal8Bit().constData());
    EXPECT_STREQ(log_get_dir(), m_dir.path().toLocal8Bit().constData());

    const QString shared = m_dir.filePath("shared.log");
    ASSERT_TRUE(QFile(shared).open(QIODevice::WriteOnly));
    ASSERT_EQ(chmod(shared.toLocal8Bit().constData(), 0666), 0);
    log_set_file(m_dir.path().toLocal8Bit().constData(), "shared.log");
    log_release("", "c", 2, "second");
    ASSERT_EQ(stat(shared.toLocal8Bit().constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0644u);
    EXPECT_TRUE(readAll(shared).endsWith("/ second\n"));
}

TEST_F(LoggerTest, EightThreadsNoTornOrLostLine)
{
    constexpr int kThreads = 8;
    constexpr int kLines = 2500;
    std::vector<long> tids(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([t, &tids] {
            tids[t] = syscall(SYS_gettid);
            std::string payload;
            for (int n = 0; n < kLines; ++n) {
                payload.assign(size_t(n * 37 % 2500), char('a' + t));
                log_release("", "mt", 2, "T%d N%d L%zu %s", t, n, payload.size(), payload.c_str());
            }
        });
    }
    for (std::thread& th : threads)
        th.join();

    const QList<QByteArray> lines = linesOf(readAll(m_path));
    ASSERT_EQ(lines.size(), kThreads * kLines);
    const QRegularExpression layout(QString("^") + kStamp + R"(I /mt:(\d+):(\d+)/ T(\d) N(\d+) L(\d+) ([a-h]*)$)");
    std::vector<std::vector<bool>> seen(kThreads, std::vector<bool>(kLines));
    for (const QByteArray& line : lines) {
        const QRegularExpressionMatch m = layout.match(QString::fromLatin1(line));
        ASSERT_TRUE(m.hasMatch()) << line.left(200).constData();
        const int t = m.captured(3).toInt();
        const int n = m.captured(4).toInt();
        EXPECT_EQ(m.captured(1).toLong(), long(getpid()));
        EXPECT_EQ(m.captured(2).toLong(), tids[t]);
        EXPECT_EQ(m.captured(6).size(), m.captured(5).toInt());
        EXPECT_TRUE(m.captured(6).isEmpty() || m.captured(6).at(0) == QChar('a' + t));
        EXPECT_FALSE(seen[t][n]);
        seen[t][n] = true;
    }
}

// The child logs with its own ids, and starts without the parent's count of repeats, which the
// parent writes itself.
TEST_F(LoggerTest, ForkedChildLogsItsOwnIds)
{
    for (int n = 0; n < 30; ++n)
        log_release("", "c", 2, "parent");
    const pid_t child = fork();
    if (child == 0) {
        log_release("", "c", 2, "child");
        _exit(0);
    }
    ASSERT_GT(child, 0);
    int status = 0;
    waitpid(child, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    log_release("", "c", 2, "parent again");
    const QList<QByteArray> lines = linesOf(readAll(m_path));
    const QByteArray childIds = QByteArray::fromStdString("/c:" + std::to_string(child) + ":" + std::to_string(child) + "/ ");
    ASSERT_EQ(holding(lines, childIds).size(), 1);
    EXPECT_TRUE(holding(lines, childIds).first().endsWith(childIds + "child"));
    EXPECT_EQ(timesLogged(lines, header("I", "c"), "parent"), 30);
    EXPECT_TRUE(lines.first().endsWith((header("I", "c") + "parent").c_str()));
    EXPECT_TRUE(lines.last().endsWith("/ parent again"));
}

TEST_F(LoggerTest, MovedOrDeletedFileIsRecreated)
{
    log_release("", "c", 2, "A");
    const std::vector<int> before = fdsOpenOn(m_path);
    ASSERT_EQ(before.size(), 1u);

    ASSERT_TRUE(QFile::rename(m_path, m_path + ".1"));
    waitForNextSecond();
    log_release("", "c", 2, "B");
    EXPECT_TRUE(readAll(m_path).endsWith("/ B\n"));
    EXPECT_TRUE(readAll(m_path + ".1").endsWith("/ A\n"));
    // The number other threads may hold was re-pointed, not closed and handed out again.
    EXPECT_EQ(fdsOpenOn(m_path), before);

    ASSERT_TRUE(QFile::remove(m_path));
    waitForNextSecond();
    log_release("", "c", 2, "C");
    const QList<QByteArray> lines = linesOf(readAll(m_path));
    ASSERT_EQ(lines.size(), 1);
    EXPECT_TRUE(lines[0].endsWith("/ C"));
}

// Rotation that creates the new file itself ("create" in logrotate): the path names another file
// at once, and the lines must go there, not on into the rotated one.
TEST_F(LoggerTest, FileCreatedAtThePathAfterRotationTakesTheLines)
{
    log_release("", "c", 2, "A");
    ASSERT_TRUE(QFile::rename(m_path, m_path + ".1"));
    QFile fresh(m_path);
    ASSERT_TRUE(fresh.open(QIODevice::WriteOnly));
    fresh.close();
    waitForNextSecond();
    log_release("", "c", 2, "B");
    EXPECT_TRUE(readAll(m_path).endsWith("/ B\n")) << readAll(m_path).constData();
    const QList<QByteArray> rotated = linesOf(readAll(m_path + ".1"));
    ASSERT_EQ(rotated.size(), 1);
    EXPECT_TRUE(rotated[0].endsWith("/ A"));
}

TEST_F(LoggerTest, SetFileMovesToNewPathAndKeepsNumber)
{
    log_release("", "c", 2, "one");
    const std::vector<int> before = fdsOpenOn(m_path);
    ASSERT_EQ(before.size(), 1u);
    log_set_file(m_dir.path().toLocal8Bit().constData(), "u.log");
    EXPECT_TRUE(fdsOpenOn(m_path).empty()) << "the old file is released at once";
    log_release("", "c", 2, "two");
    EXPECT_EQ(fdsOpenOn(m_dir.filePath("u.log")), before);
    EXPECT_EQ(linesOf(readAll(m_path)).size(), 1);
    EXPECT_TRUE(readAll(m_dir.filePath("u.log")).endsWith("/ two\n"));
}

TEST_F(LoggerTest, LongPathsAreCut)
{
    const std::string dir(1500, 'd');
    log_set_file(dir.c_str(), "zolvane.log");
    EXPECT_EQ(strlen(log_get_dir()), 1023u);
    EXPECT_EQ(strlen(log_get_file_path()), 1023u);
    log_set_file(m_dir.path().toLocal8Bit().constData(), "t.log");
}

TEST_F(LoggerTest, Banner)
{
    ASSERT_EQ(log_write_banner(), 0);
    const QList<QByteArray> lines = linesOf(readAll(m_path));
    const QByteArray stars = "* * * * * * * * * * * * * * * * * * * * * * * * * * * * * * * * * *";
    ASSERT_EQ(lines.size(), 11);
    EXPECT_EQ(lines[0], stars);
    EXPECT_EQ(lines[1], "* Zolvane Virtualization System Log File");
    EXPECT_EQ(lines[2], "*");
    EXPECT_EQ(lines[3], "* Product information Zolvane Fennick");
    EXPECT_EQ(lines[4], QByteArray("* Build information 10.0.2 (27712) rev 1054810 ") + ZLV_VER_BUILD_DATE);
    EXPECT_EQ(lines[5], "*");
    EXPECT_TRUE(QRegularExpression(QString("^") + kStamp + "$").match(QString::fromLatin1(lines[6])).hasMatch());
    EXPECT_EQ(lines[7], "*");
    EXPECT_EQ(lines[8], "* Operating System Linux");
    EXPECT_EQ(lines[9], stars);
    EXPECT_EQ(lines[10], "");
    EXPECT_TRUE(fdsOpenOn(m_path).empty());
}

// Standard error goes to a file for the life of the object.
class StderrToFile {
public:
    explicit StderrToFile(const QString& path) : m_saved(dup(STDERR_FILENO))
    {
        const int fd = open(path.toLocal8Bit().constData(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        EXPECT_GE(fd, 0);
        dup2(fd, STDERR_FILENO);
        close(fd);
    }
    ~StderrToFile() { restore(); }
    void restore()
    {
        if (m_saved < 0)
            return;
        dup2(m_saved, STDERR_FILENO);
        close(m_saved);
        m_saved = -1;
    }

private:
    int m_saved;
};

TEST_F(LoggerTest, ConsoleCopy)
{
    const QString out = m_dir.filePath("stderr");
    StderrToFile redirect(out);
    EXPECT_EQ(SetConsoleLogging(1), 0);
    log_release("", "c", 2, "both");
    EXPECT_EQ(SetConsoleLogging(0), 1);
    log_release("", "c", 2, "file only");
    redirect.restore();
    EXPECT_TRUE(readAll(out).endsWith("/ both\n"));
    EXPECT_EQ(linesOf(readAll(out)).size(), 1);
    EXPECT_EQ(linesOf(readAll(m_path)).size(), 2);
}

// A place of the frozen file systems' list, taken for the object's life: lines are held only
// while one is (a descriptor of /dev/null stands for the file system).
struct FrozenPlace {
    FrozenPlace() : fd(open("/dev/null", O_RDONLY | O_CLOEXEC)) { EXPECT_TRUE(frozen_fs_add(fd)); }
    ~FrozenPlace()
    {
        frozen_fs_remove(fd);
        close(fd);
    }
    const int fd;
};

// Held lines reach neither the file nor the console until the last hold ends; then they come
// first and in order, also before a line of another thread that waited meanwhile. Beyond the
// bound they are counted.
TEST_F(LoggerTest, HeldLinesComeAfterTheHoldInOrder)
{
    const QString out = m_dir.filePath("stderr");
    StderrToFile redirect(out);
    SetConsoleLogging(1);
    FrozenPlace place;
    log_release("", "h", 2, "before");
    log_hold_begin();
    log_hold_begin();
    EXPECT_TRUE(log_is_held());
    for (int n = 0; n < 100; ++n)
        log_release("", "h", 2, "held %d", n);
    log_hold_end();
    log_release("", "h", 2, "held 100");
    EXPECT_EQ(linesOf(readAll(m_path)).size(), 1);
    EXPECT_EQ(linesOf(readAll(out)).size(), 1);
    // A line of another thread about the time the last hold ends goes after the held ones.
    std::thread other([] { log_release("", "h", 2, "other"); });
    log_hold_end();
    other.join();
    EXPECT_FALSE(log_is_held());
    log_release("", "h", 2, "after");
    SetConsoleLogging(0);
    redirect.restore();
    for (const QString& path : {m_path, out}) {
        const QList<QByteArray> lines = linesOf(readAll(path));
        ASSERT_EQ(lines.size(), 104) << qPrintable(path);
        EXPECT_TRUE(lines[0].endsWith("/ before"));
        for (int n = 0; n <= 100; ++n)
            EXPECT_TRUE(lines[1 + n].endsWith("/ held " + QByteArray::number(n))) << lines[1 + n].constData();
        EXPECT_TRUE(lines[102].endsWith("/ other") || lines[103].endsWith("/ other"));
        EXPECT_TRUE(lines[102].endsWith("/ after") || lines[103].endsWith("/ after"));
    }

    // 1 MiB of held lines at most: the rest is counted.
    SetConsoleLogging(0);
    log_hold_begin();
    const std::string payload(3000, 'x');
    for (int n = 0; n < 1000; ++n)
        log_release("", "h", 2, "big %d %s", n, payload.c_str());
    log_hold_end();
    const QList<QByteArray> lines = linesOf(readAll(m_path));
    const int kept = int(std::count_if(lines.begin(), lines.end(), [](const QByteArray& line) {
        return line.contains(" big ");
    }));
    EXPECT_GT(kept, 300);
    EXPECT_LT(kept, 400);
    EXPECT_TRUE(lines.last().endsWith(QByteArray::number(1000 - kept) + " log lines were dropped while a file system "
                                                                         "was frozen"));
}

// A thaw of everything (a stop signal, an abort) while lines are held: the next line goes out at
// once, after those held, though the hold has not ended; so do the lines after it.
TEST_F(LoggerTest, HeldLinesGoOutOnceEverythingIsThawed)
{
    FrozenPlace place;
    log_hold_begin();
    log_release("", "h", 2, "held");
    ASSERT_TRUE(frozen_fs_frozen(place.fd));
    EXPECT_TRUE(log_is_held());
    EXPECT_EQ(linesOf(readAll(m_path)).size(), 0);
    frozen_fs_thaw_all("the test stops");
    EXPECT_FALSE(log_is_held());
    log_release("", "h", 2, "stopped");
    log_release("", "h", 2, "stopping");
    QList<QByteArray> lines = linesOf(readAll(m_path));
    ASSERT_EQ(lines.size(), 3);
    EXPECT_TRUE(lines[0].endsWith("/ held"));
    EXPECT_TRUE(lines[1].endsWith("/ stopped"));
    log_hold_end();
    EXPECT_EQ(linesOf(readAll(m_path)).size(), 3) << "nothing written twice";
}

// Repeats are counted in the thread that logs them, before lines are held: a storm while a file
// system is frozen neither fills the memory for held lines nor loses the count.
TEST_F(LoggerTest, RepeatsWhileHeldAreCountedNotHeld)
{
    const std::string payload(3000, 'r');
    FrozenPlace place;
    log_hold_begin();
    for (int n = 0; n < 2000; ++n)
        log_release("", "h", 2, "storm %s", payload.c_str());
    log_release("", "h", 2, "calm");
    log_hold_end();
    const QList<QByteArray> lines = linesOf(readAll(m_path));
    EXPECT_EQ(timesLogged(lines, header("I", "h"), "storm " + payload), 2000);
    EXPECT_LT(lines.size(), 200);
    EXPECT_TRUE(lines.last().endsWith("/ calm"));
}

constexpr qint64 kLogLimit = 50 * 1024 * 1024;

// The file grows (sparse, no disk used) to `size` behind the logger's back.
bool growTo(const QString& path, qint64 size)
{
    return truncate(path.toLocal8Bit().constData(), size) == 0;
}

// A file that reaches 50 MiB is renamed to its one old copy (".1") and the lines go on in a new
// file; a second time the old copy is replaced.
TEST_F(LoggerTest, FullFileIsRenamedToItsOldCopy)
{
    log_release("", "c", 2, "first");
    ASSERT_TRUE(growTo(m_path, kLogLimit));
    waitForNextSecond();
    log_release("", "c", 2, "second");
    EXPECT_EQ(QFileInfo(m_path + ".1").size(), kLogLimit);
    EXPECT_EQ(linesOf(readAll(m_path)).size(), 1);
    EXPECT_TRUE(readAll(m_path).endsWith("/ second\n"));

    ASSERT_TRUE(growTo(m_path, kLogLimit + 10));
    waitForNextSecond();
    log_release("", "c", 2, "third");
    EXPECT_EQ(QFileInfo(m_path + ".1").size(), kLogLimit + 10);
    EXPECT_TRUE(readAll(m_path).endsWith("/ third\n"));
    EXPECT_EQ(QDir(m_dir.path()).entryList(QDir::Files), (QStringList{"t.log", "t.log.1", "t.log.lock"}));
    EXPECT_EQ(QFileInfo(m_path).permissions(), QFileInfo(m_path + ".1").permissions());
    struct stat lock;
    ASSERT_EQ(stat(QFile::encodeName(m_path + ".lock").constData(), &lock), 0);
    EXPECT_EQ(lock.st_mode & 0777, 0600u) << "no other user may hold the writers' turn";
}

// Within a second, a burst of lines is checked by the bytes it wrote: it overshoots by about
// 1 MiB at most.
TEST_F(LoggerTest, BurstOvershootsTheLimitByLittle)
{
    log_release("", "c", 2, "start");
    ASSERT_TRUE(growTo(m_path, kLogLimit - 1));
    const std::string payload(4000, 'b');
    for (int n = 0; n < 1000; ++n)
        log_release("", "c", 2, "%d %s", n, payload.c_str());
    ASSERT_TRUE(QFileInfo::exists(m_path + ".1"));
    EXPECT_LE(QFileInfo(m_path + ".1").size(), kLogLimit + 1024 * 1024 + 4096);
    EXPECT_LT(QFileInfo(m_path).size(), 4 * 1024 * 1024);
}

// Another writer's turn at the rotation (the lock file beside the log) is waited for a while and
// then not taken: the full file stays as it is and takes no more lines until a later check can
// rotate it. A lock on the log itself, which any reader may take, holds nothing back.
TEST_F(LoggerTest, AnotherWritersTurnHoldsTheFileAtItsLimit)
{
    log_release("", "c", 2, "first");
    ASSERT_TRUE(growTo(m_path, kLogLimit));
    const int reader = open(m_path.toLocal8Bit().constData(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(reader, 0);
    ASSERT_EQ(flock(reader, LOCK_EX), 0);
    const int writer = open((m_path + ".lock").toLocal8Bit().constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(writer, 0);
    ASSERT_EQ(flock(writer, LOCK_EX), 0);
    waitForNextSecond();
    log_release("", "c", 2, "second");
    EXPECT_FALSE(QFileInfo::exists(m_path + ".1"));
    EXPECT_EQ(QFileInfo(m_path).size(), kLogLimit) << "a full file takes no line while it cannot rotate";
    close(writer);
    waitForNextSecond();
    log_release("", "c", 2, "third");
    EXPECT_EQ(QFileInfo(m_path + ".1").size(), kLogLimit);
    EXPECT_TRUE(readAll(m_path).endsWith("/ third\n"));
    close(reader);
}

// Runs `body` in a child with a private mount namespace, where the effective user's home directory
// is `home`, and optionally /etc/passwd is `passwd`.
SandboxResult inPrivateNamespace(const QString& home, const QString& passwd, const std::function<int()>& body)
{
    const struct passwd* pw = getpwuid(geteuid());
    Sandbox box(Sandbox::Mount);
    box.bind(home, QFile::decodeName(pw ? pw->pw_dir : "/nonexistent"));
    if (!passwd.isEmpty())
        box.etcFile(QStringLiteral("passwd"), passwd);
    return box.run(body);
}

TEST_F(LoggerTest, UnwritableLogFallsBackToUserDirectory)
{
    ZLV_SKIP_UNLESS_SANDBOX();
    const QString home = m_dir.filePath("home");
    ASSERT_TRUE(QDir().mkpath(home + "/.zolvane"));
    const QByteArray missing = m_dir.filePath("no/such/dir").toLocal8Bit();

    const SandboxResult r = inPrivateNamespace(home, QString(), [&] {
        log_set_file(missing.constData(), "zolvane.log");
        errno = EPERM;
        log_release("", "c", 1, "to the user file");
        if (errno != EPERM)
            return 1;
        const std::string expected = std::string(log_user_dir()) + "/zolvane.log";
        if (expected != log_get_file_path())
            return 2;
        // The per-user path is kept for good: later lines go there too.
        log_release("", "c", 1, "again");
        return 0;
    });
    ASSERT_TRUE(r.ok()) << r;
    const QList<QByteArray> lines = linesOf(readAll(home + "/.zolvane/zolvane.log"));
    ASSERT_EQ(lines.size(), 2);
    EXPECT_TRUE(lines[0].endsWith("/ to the user file"));

    // A missing per-user folder is made, for the user alone.
    const QString bare = m_dir.filePath("bare");
    ASSERT_TRUE(QDir().mkpath(bare));
    const SandboxResult made = inPrivateNamespace(bare, QString(), [&] {
        log_set_file(missing.constData(), "zolvane.log");
        errno = EPERM;
        log_release("", "c", 1, "kept");
        return errno == EPERM ? 0 : 1;
    });
    EXPECT_TRUE(made.ok()) << made;
    struct stat st;
    ASSERT_EQ(stat(QFile::encodeName(bare + "/.zolvane").constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    EXPECT_TRUE(readAll(bare + "/.zolvane/zolvane.log").endsWith("/ kept\n"));
}

constexpr uid_t kNobody = 65534;

// A copy of the machine's passwd in which nobody's home is `home`.
QString passwdWithNobodyAt(const QTemporaryDir& dir, const QString& home)
{
    QByteArray passwd;
    for (const QByteArray& line : readAll("/etc/passwd").split('\n')) {
        if (!line.isEmpty() && !line.startsWith("nobody:"))
            passwd += line + '\n';
    }
    passwd += "nobody:x:65534:65534:nobody:" + QFile::encodeName(home) + ":/usr/sbin/nologin\n";
    const QString path = dir.filePath("passwd");
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(passwd) == passwd.size() ? path : QString();
}

// Runs `body` as nobody (whose home is `home`) in a child with a private mount namespace.
SandboxResult asNobody(const QTemporaryDir& dir, const QString& home, const std::function<int()>& body)
{
    Sandbox box(Sandbox::Mount);
    box.etcFile(QStringLiteral("passwd"), passwdWithNobodyAt(dir, home));
    return box.run([&] {
        if (setgroups(0, nullptr) != 0 || setresgid(kNobody, kNobody, kNobody) != 0 ||
            setresuid(kNobody, kNobody, kNobody) != 0)
            return 100;
        return body();
    });
}

// Another user's process neither forges nor erases root's log, a new one or one that an older
// release left writable by all: it logs to a file in its own home, whose folder it makes.
TEST_F(LoggerTest, OtherUsersLogToTheirOwnFile)
{
    ZLV_SKIP_UNLESS_SANDBOX();
    ASSERT_EQ(chmod(QFile::encodeName(m_dir.path()).constData(), 0755), 0);
    log_release("", "c", 2, "root's line");
    const QString shared = m_dir.filePath("shared.log");
    {
        QFile f(shared);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("root's old line\n");
    }
    ASSERT_EQ(chmod(QFile::encodeName(shared).constData(), 0666), 0);
    const QString home = m_dir.filePath("home");
    ASSERT_TRUE(QDir().mkpath(home));
    ASSERT_EQ(chown(QFile::encodeName(home).constData(), kNobody, kNobody), 0);
    const QByteArray dir = QFile::encodeName(m_dir.path());
    const QByteArray own = QFile::encodeName(home + "/.zolvane/zolvane.log");
    const QByteArray rootLog = QFile::encodeName(m_path);

    const SandboxResult r = asNobody(m_dir, home, [&] {
        if (open(rootLog.constData(), O_WRONLY | O_APPEND) >= 0 || truncate(rootLog.constData(), 0) == 0)
            return 1;
        log_set_file(dir.constData(), "t.log");
        log_release("", "c", 2, "nobody's line");
        if (own != log_get_file_path())
            return 2;
        log_set_file(dir.constData(), "shared.log");
        log_release("", "c", 2, "nobody's second line");
        return own == log_get_file_path() ? 0 : 3;
    });
    ASSERT_TRUE(r.ok()) << r;
    const QList<QByteArray> rootLines = linesOf(readAll(m_path));
    ASSERT_EQ(rootLines.size(), 1);
    EXPECT_TRUE(rootLines[0].endsWith("/ root's line"));
    EXPECT_EQ(readAll(shared), "root's old line\n");
    const QList<QByteArray> lines = linesOf(readAll(QFile::decodeName(own)));
    ASSERT_EQ(lines.size(), 2);
    EXPECT_TRUE(lines[0].endsWith("/ nobody's line"));
    EXPECT_TRUE(lines[1].endsWith("/ nobody's second line"));
    struct stat st;
    ASSERT_EQ(stat(own.constData(), &st), 0);
    EXPECT_EQ(st.st_uid, kNobody);
}

// The log opens no link and no file that is not its own plain file: a link at its path, where a
// group may write the folder, would have root append to what it names (here a plain file of
// root's with one name, which only the refusal of the link keeps out of it). The line goes to the
// per-user file instead.
TEST_F(LoggerTest, LinkOrForeignFileAtThePathIsNotWritten)
{
    ZLV_SKIP_UNLESS_SANDBOX();
    const auto make = [](const QString& path) {
        QFile f(path);
        return f.open(QIODevice::WriteOnly) && f.write("kept\n") == 5;
    };
    const QString target = m_dir.filePath("target");
    const QString twice = m_dir.filePath("twice");
    ASSERT_TRUE(make(target) && make(twice));
    ASSERT_EQ(symlink(QFile::encodeName(target).constData(), QFile::encodeName(m_path).constData()), 0);
    ASSERT_EQ(link(QFile::encodeName(twice).constData(), QFile::encodeName(m_dir.filePath("linked")).constData()), 0);
    ASSERT_EQ(mkfifo(QFile::encodeName(m_dir.filePath("fifo")).constData(), 0600), 0);
    const QByteArray dir = QFile::encodeName(m_dir.path());
    const QString home = m_dir.filePath("home");
    ASSERT_TRUE(QDir().mkpath(home));
    for (const char* name : {"t.log", "linked", "fifo"}) {
        const SandboxResult r = inPrivateNamespace(home, QString(), [&] {
            log_set_file(dir.constData(), name);
            log_release("", "c", 2, "refused %s", name);
            return strcmp(log_get_file_path(), (dir + "/" + name).constData()) == 0 ? 1 : 0;
        });
        EXPECT_TRUE(r.ok()) << name << ": " << r;
    }
    EXPECT_EQ(readAll(target), "kept\n");
    EXPECT_EQ(readAll(twice), "kept\n");
    const QList<QByteArray> lines = linesOf(readAll(home + "/.zolvane/zolvane.log"));
    ASSERT_EQ(lines.size(), 3);
    EXPECT_TRUE(lines[0].endsWith("/ refused t.log"));
    EXPECT_TRUE(lines[2].endsWith("/ refused fifo"));
}

// Root does not log into the machine's log folder while another user may write it, sticky or not:
// their entry at the log's path (here a link put there between lines) would decide where root's
// lines go. Every line goes to root's own folder, which the log says once, and root makes nothing
// in the shared one. A folder a program chose for its log stays its choice.
TEST_F(LoggerTest, RootLeavesALogFolderOthersMayWrite)
{
    ZLV_SKIP_UNLESS_SANDBOX();
    const QString target = m_dir.filePath("theirs");
    {
        QFile f(target);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    }
    ASSERT_EQ(chown(QFile::encodeName(target).constData(), kNobody, kNobody), 0);
    const QByteArray theirs = QFile::encodeName(target);
    const struct passwd* pw = getpwuid(geteuid());
    ASSERT_NE(pw, nullptr);
    // Where root's own log is, in the namespace that binds a folder of the test over root's home.
    const QString rootsOwn = QFile::decodeName(pw->pw_dir) + "/.zolvane/zolvane.log";
    for (const char* mode : {"1777", "0775"}) {
        SCOPED_TRACE(mode);
        const QString home = m_dir.filePath(QStringLiteral("home-%1").arg(mode));
        const QString chosen = m_dir.filePath(QStringLiteral("chosen-%1").arg(mode));
        ASSERT_TRUE(QDir().mkpath(home) && QDir().mkpath(chosen));
        ASSERT_EQ(chmod(QFile::encodeName(chosen).constData(), strtoul(mode, nullptr, 8)), 0);
        const QByteArray chosenDir = QFile::encodeName(chosen);
        Sandbox box(Sandbox::Mount);
        box.tmpfs(QStringLiteral("/var/log"), QStringLiteral("mode=%1").arg(mode)).bind(home, QFile::decodeName(pw->pw_dir));
        const SandboxResult r = box.run([&] {
            log_set_file(log_default_dir(), log_default_file_name());
            for (int i = 0; i < 20; ++i)
                log_release("", "c", 2, "login %d", i);
            if (symlink(theirs.constData(), "/var/log/zolvane.log") != 0 ||
                lchown("/var/log/zolvane.log", kNobody, kNobody) != 0)
                return 1;
            waitForNextSecond();
            for (int i = 20; i < 40; ++i)
                log_release("", "c", 2, "login %d", i);
            if (std::string(log_user_dir()) + "/zolvane.log" != log_get_file_path())
                return 2;
            if (QDir("/var/log").entryList(QDir::AllEntries | QDir::System | QDir::Hidden | QDir::NoDotAndDotDot) !=
                QStringList{QStringLiteral("zolvane.log")})
                return 3;
            log_set_file(chosenDir.constData(), "chosen.log");
            log_release("", "c", 2, "where the program chose");
            return QFileInfo(chosen + "/chosen.log").size() > 0 ? 0 : 4;
        });
        ASSERT_TRUE(r.ok()) << r;
        const QList<QByteArray> lines = linesOf(readAll(home + "/.zolvane/zolvane.log"));
        ASSERT_EQ(lines.size(), 41);
        EXPECT_TRUE(lines[0].endsWith(QStringLiteral("/ The log folder '/var/log' (owner 0, mode %1) may be changed by "
                                                     "another user: root's log is written to '%2' instead")
                                          .arg(QLatin1String(mode), rootsOwn)
                                          .toUtf8()))
            << lines[0].constData();
        for (int i = 0; i < 40; ++i)
            EXPECT_TRUE(lines[i + 1].endsWith("/ login " + QByteArray::number(i)));
    }
    EXPECT_EQ(QFileInfo(target).size(), 0);
}

// The whole way to the machine's log folder counts, not the folder alone: a user who may write /var
// could put a link in /var/log's place, and root's lines would go where the link leads (here a
// folder of root's own). Root then logs to its own folder and says why, once. A folder above that
// others may write only with the sticky bit, as /tmp, keeps root's /var/log root's, but a link of
// theirs made there is not followed.
TEST_F(LoggerTest, RootLeavesALogFolderUnderAFolderOthersMayWrite)
{
    ZLV_SKIP_UNLESS_SANDBOX();
    const QString target = m_dir.filePath("roots");
    ASSERT_TRUE(QDir().mkpath(target));
    const QByteArray targetDir = QFile::encodeName(target);
    const struct passwd* pw = getpwuid(geteuid());
    ASSERT_NE(pw, nullptr);
    const QString rootsOwn = QFile::decodeName(pw->pw_dir) + "/.zolvane/zolvane.log";
    const struct Row {
        const char* name;
        const char* varMode;
        bool link;
        QByteArray why; // empty: root logs in /var/log
    } rows[] = {
        {"/var open to all", "0777", false,
         "The folder '/var' (owner 0, mode 0777) above the log folder '/var/log' may be changed by another user"},
        {"a link in /var/log's place, made where none was", "1777", true,
         "The log folder '/var/log' is reached through '/var/log', a link of user 65534"},
        {"/var open to all but sticky", "1777", false, QByteArray()},
    };
    int n = 0;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const QString home = m_dir.filePath(QStringLiteral("home-%1").arg(++n));
        ASSERT_TRUE(QDir().mkpath(home));
        Sandbox box(Sandbox::Mount);
        box.tmpfs(QStringLiteral("/var"), QStringLiteral("mode=%1").arg(QLatin1String(row.varMode)))
            .bind(home, QFile::decodeName(pw->pw_dir));
        const bool leaves = !row.why.isEmpty();
        const SandboxResult r = box.run([&] {
            const bool made = row.link ? symlink(targetDir.constData(), "/var/log") == 0 &&
                                             lchown("/var/log", kNobody, kNobody) == 0
                                       : mkdir("/var/log", 0755) == 0;
            if (!made)
                return 1;
            log_set_file(log_default_dir(), log_default_file_name());
            for (int i = 0; i < 3; ++i)
                log_release("", "c", 2, "line %d", i);
            const std::string expected =
                leaves ? std::string(log_user_dir()) + "/zolvane.log" : std::string("/var/log/zolvane.log");
            if (log_get_file_path() != expected)
                return 2;
            return QFileInfo(QString::fromStdString(expected)).size() > 0 ? 0 : 3;
        });
        ASSERT_TRUE(r.ok()) << r;
        const QList<QByteArray> lines = linesOf(readAll(home + "/.zolvane/zolvane.log"));
        if (!leaves) {
            EXPECT_TRUE(lines.isEmpty());
            continue;
        }
        ASSERT_EQ(lines.size(), 4);
        EXPECT_TRUE(lines[0].endsWith("/ " + row.why + ": root's log is written to '" + rootsOwn.toUtf8() + "' instead"))
            << lines[0].constData();
        EXPECT_TRUE(lines[3].endsWith("/ line 2"));
    }
    EXPECT_TRUE(QDir(target).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot).isEmpty());
}

// A reader that holds every lock it may take on root's log: nobody, with flock, a POSIX record
// lock and an open-file lock on the file, from a process of its own until released.
class LockingReader {
public:
    explicit LockingReader(const QString& path)
    {
        const QByteArray file = QFile::encodeName(path);
        int ready[2], release[2];
        if (pipe2(ready, O_CLOEXEC) != 0 || pipe2(release, O_CLOEXEC) != 0)
            return;
        m_pid = fork();
        if (m_pid == 0) {
            close(ready[0]);
            close(release[1]);
            struct flock record = {};
            record.l_type = F_RDLCK;
            record.l_whence = SEEK_SET;
            bool held = setgroups(0, nullptr) == 0 && setresgid(kNobody, kNobody, kNobody) == 0 &&
                        setresuid(kNobody, kNobody, kNobody) == 0;
            const int fd = held ? open(file.constData(), O_RDONLY) : -1;
            const int other = held ? open(file.constData(), O_RDONLY) : -1;
            held = fd >= 0 && other >= 0 && flock(fd, LOCK_EX) == 0 && fcntl(fd, F_SETLK, &record) == 0 &&
                   fcntl(other, F_OFD_SETLK, &record) == 0;
            const char state = held ? '1' : '0';
            if (write(ready[1], &state, 1) != 1)
                _exit(1);
            char c;
            while (read(release[0], &c, 1) > 0) {
            }
            _exit(0);
        }
        close(ready[1]);
        close(release[0]);
        m_release = release[1];
        char state = 0;
        m_holding = m_pid > 0 && read(ready[0], &state, 1) == 1 && state == '1';
        close(ready[0]);
    }
    ~LockingReader()
    {
        if (m_release >= 0)
            close(m_release);
        if (m_pid > 0)
            waitpid(m_pid, nullptr, 0);
    }
    bool holding() const { return m_holding; }

private:
    pid_t m_pid = -1;
    int m_release = -1;
    bool m_holding = false;
};

// Another user holds every lock a reader may take on root's log while lines come faster than the
// limit: the log still rotates, and with its old copy stays within twice its limit.
TEST_F(LoggerTest, ReaderLocksHoldNoRotationBack)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to act as a second user";
    ASSERT_EQ(chmod(QFile::encodeName(m_dir.path()).constData(), 0755), 0);
    const std::string payload(4000, 'r');
    for (int round = 0; round < 3; ++round) {
        log_release("", "c", 2, "round %d", round);
        LockingReader reader(m_path);
        ASSERT_TRUE(reader.holding()) << "round " << round;
        // Nearly full, then lines for four times the check size: more than the file may still take.
        ASSERT_TRUE(growTo(m_path, kLogLimit - 1024 * 1024));
        for (int n = 0; n < 1024; ++n)
            log_release("", "c", 2, "%d %d %s", round, n, payload.c_str());
        waitForNextSecond();
        log_release("", "c", 2, "after round %d", round);
        ASSERT_TRUE(QFileInfo::exists(m_path + ".1")) << "round " << round;
        EXPECT_LE(QFileInfo(m_path + ".1").size(), kLogLimit + 1024 * 1024 + 4096);
        EXPECT_LT(QFileInfo(m_path).size(), 4 * 1024 * 1024);
        EXPECT_TRUE(readAll(m_path).endsWith(QByteArray("/ after round ") + QByteArray::number(round) + '\n'));
    }
}

// A lock file of the writers' turn that another user may open is no turn of theirs: a reader who
// holds it would hold the rotation back for good. It is replaced by one of root's alone.
TEST_F(LoggerTest, ALockFileOthersMayOpenIsReplaced)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to act as a second user";
    ASSERT_EQ(chmod(QFile::encodeName(m_dir.path()).constData(), 0755), 0);
    const QByteArray lockPath = QFile::encodeName(m_path + ".lock");
    const int made = open(lockPath.constData(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    ASSERT_GE(made, 0);
    ASSERT_EQ(fchmod(made, 0644), 0);
    close(made);
    struct stat before;
    ASSERT_EQ(stat(lockPath.constData(), &before), 0);
    log_release("", "c", 2, "first");
    LockingReader reader(m_path + ".lock");
    ASSERT_TRUE(reader.holding());
    ASSERT_TRUE(growTo(m_path, kLogLimit));
    waitForNextSecond();
    log_release("", "c", 2, "second");
    EXPECT_EQ(QFileInfo(m_path + ".1").size(), kLogLimit);
    EXPECT_TRUE(readAll(m_path).endsWith("/ second\n"));
    struct stat after;
    ASSERT_EQ(stat(lockPath.constData(), &after), 0);
    EXPECT_NE(after.st_ino, before.st_ino);
    EXPECT_EQ(after.st_mode & 0777, 0600u);
}

// A full file that its writer cannot rename (its folder is root's) keeps its newest half from a
// line's start, and the lines after it; the caller sees no error.
TEST_F(LoggerTest, FullFileThatCannotBeRenamedKeepsTheNewestLines)
{
    ZLV_SKIP_UNLESS_SANDBOX();
    ASSERT_EQ(chmod(QFile::encodeName(m_dir.path()).constData(), 0755), 0);
    // An empty head and then lines up to the limit, the last one told apart.
    const QByteArray line = "old line of thirty-two bytes...\n";
    const QByteArray lastOld = "the last old line";
    const QByteArray lines = line.repeated(26 * 1024 * 1024 / line.size()) + lastOld + '\n';
    {
        QFile f(m_path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        ASSERT_TRUE(f.resize(kLogLimit - lines.size()));
        ASSERT_TRUE(f.seek(kLogLimit - lines.size()));
        ASSERT_EQ(f.write(lines), lines.size());
    }
    ASSERT_EQ(chown(QFile::encodeName(m_path).constData(), kNobody, kNobody), 0);
    const QByteArray dir = QFile::encodeName(m_dir.path());

    const SandboxResult r = asNobody(m_dir, m_dir.filePath("nohome"), [&] {
        log_set_file(dir.constData(), "t.log");
        log_release("", "c", 2, "newest 1");
        waitForNextSecond();
        errno = EPERM;
        log_release("", "c", 2, "newest 2");
        log_release("", "c", 2, "newest 3");
        return errno == EPERM ? 0 : 1;
    });
    ASSERT_TRUE(r.ok()) << r;
    EXPECT_FALSE(QFileInfo::exists(m_path + ".1"));
    const QByteArray kept = readAll(m_path);
    EXPECT_LE(kept.size(), kLogLimit / 2 + 4096);
    EXPECT_GT(kept.size(), kLogLimit / 2 - 4096);
    EXPECT_TRUE(kept.startsWith(line)) << kept.left(40).constData();
    const QList<QByteArray> last = linesOf(kept.right(1000));
    ASSERT_GE(last.size(), 4);
    EXPECT_EQ(last[last.size() - 4], lastOld);
    EXPECT_TRUE(last[last.size() - 3].endsWith("/ newest 1"));
    EXPECT_TRUE(last[last.size() - 2].endsWith("/ newest 2"));
    EXPECT_TRUE(last[last.size() - 1].endsWith("/ newest 3"));
}

TEST_F(LoggerTest, NoHomeDirectoryDropsLineInsteadOfWritingAtRoot)
{
    ZLV_SKIP_UNLESS_SANDBOX();
    if (QFile::exists("/zolvane.log"))
        GTEST_SKIP() << "/zolvane.log already exists";
    struct passwd* pw = getpwuid(geteuid());
    ASSERT_NE(pw, nullptr);
    const QString passwd = m_dir.filePath("passwd");
    {
        QFile f(passwd);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(QByteArray(pw->pw_name) + ":x:" + QByteArray::number(pw->pw_uid) + ":" +
                QByteArray::number(pw->pw_gid) + "::" + ":/bin/sh\n");
    }
    const QString home = m_dir.filePath("home");
    ASSERT_TRUE(QDir().mkpath(home));
    const QByteArray missing = m_dir.filePath("no/such/dir").toLocal8Bit();
    const SandboxResult r = inPrivateNamespace(home, passwd, [&] {
        log_set_file(missing.constData(), "zolvane.log");
        log_release("", "c", 1, "nowhere to go");
        if (*log_user_dir() != '\0')
            return 1;
        return strcmp(log_get_file_path(), (missing + "/zolvane.log").constData()) == 0 ? 0 : 2;
    });
    const bool atRoot = QFile::exists("/zolvane.log");
    if (atRoot)
        QFile::remove("/zolvane.log");
    EXPECT_TRUE(r.ok()) << r;
    EXPECT_FALSE(atRoot);
}

}  // namespace
