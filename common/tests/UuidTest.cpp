#include "common/Uuid.h"

#include "testsupport/Tool.h"

#include <QDataStream>
#include <QFile>
#include <QSet>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <ostream>

#include <mutex>
#include <set>
#include <sys/time.h>
#include <thread>
#include <vector>

namespace {

const char kCanonical[] = "{01234567-89ab-cdef-0123-456789abcdef}";

struct ParseRow {
    const char* name;
    const char* text;
    bool parses;     // constructors give the reference UUID
    bool isUuid;     // Uuid::isUuid accepts it
};

void PrintTo(const ParseRow& row, std::ostream* os)
{
    *os << row.name;
}

class UuidParseTest : public ::testing::TestWithParam<ParseRow> {};

TEST_P(UuidParseTest, TextForms)
{
    const ParseRow& r = GetParam();
    const Uuid fromQString{QString::fromLatin1(r.text)};
    const Uuid fromChars{r.text};
    const ZlvUuid plain{r.text};
    EXPECT_EQ(fromQString, fromChars);
    EXPECT_EQ(ZlvUuid(fromChars), plain);
    if (r.parses) {
        EXPECT_EQ(fromQString.toString(), QString(kCanonical));
        EXPECT_EQ(fromQString.toStringWithoutBraces(), QString(kCanonical).mid(1, 36));
        EXPECT_EQ(plain.toString(false), kCanonical);
    } else {
        EXPECT_TRUE(fromQString.isNull());
        Uuid out = Uuid::createUuid();
        const Uuid before = out;
        EXPECT_FALSE(Uuid::parse(QString::fromLatin1(r.text), out));
        EXPECT_EQ(out, before) << "a failed parse leaves the output untouched";
    }
    EXPECT_EQ(Uuid::isUuid(QString::fromLatin1(r.text)), r.isUuid);
}

INSTANTIATE_TEST_SUITE_P(
    Rows, UuidParseTest,
    ::testing::Values(ParseRow{"Braced", "{01234567-89ab-cdef-0123-456789abcdef}", true, true},
                      ParseRow{"Plain", "01234567-89ab-cdef-0123-456789abcdef", true, true},
                      ParseRow{"Digits32", "0123456789abcdef0123456789abcdef", true, false},
                      ParseRow{"UpperCase", "{01234567-89AB-CDEF-0123-456789ABCDEF}", true, true},
                      ParseRow{"Digits32Mixed", "0123456789ABCDEF0123456789abcdef", true, false},
                      // The delimiters of the 38-character form are not checked.
                      ParseRow{"OtherDelimiters", "x01234567-89ab-cdef-0123-456789abcdefy", true, true},
                      ParseRow{"Length37", "{01234567-89ab-cdef-0123-456789abcdef", false, false},   // 37
                      ParseRow{"DashMissing", "{01234567-89ab-cdef-0123+456789abcdef}", false, false},  // dash missing
                      ParseRow{"Length35", "0123456789ab-cdef-0123-456789abcdef", false, false},     // 35
                      ParseRow{"NotHex", "01234567-89ab-cdef-0123-456789abcdeg", false, false},    // not hex
                      ParseRow{"Digits32NotHex", "0123456789abcdef0123456789abcdeZ", false, false},
                      ParseRow{"DashMoved", "01234567-89ab-cdef-01234-56789abcdef", false, false},    // dash moved
                      ParseRow{"Empty", "", false, false},
                      ParseRow{"BracedNull", "{00000000-0000-0000-0000-000000000000}", false, true}),
    [](const ::testing::TestParamInfo<ParseRow>& info) { return std::string(info.param.name); });

TEST(UuidTest, NullAndNonLatin1)
{
    EXPECT_TRUE(ZlvUuid().isNull());
    EXPECT_TRUE(ZlvUuid(nullptr).isNull());
    EXPECT_TRUE(Uuid(static_cast<const char*>(nullptr)).isNull());
    // A character outside Latin-1 (or ASCII, for the check) never passes for a hex digit.
    QString text = QString(kCanonical);
    text[5] = QChar(0x0663);  // ARABIC-INDIC DIGIT THREE
    EXPECT_TRUE(Uuid(text).isNull());
    EXPECT_FALSE(Uuid::isUuid(text));
    EXPECT_TRUE(Uuid::toMaskedHex(text).isNull());
}

TEST(UuidTest, GuidFieldsAreBigEndian)
{
    const _ZLV_GUID g = {0x01234567, 0x89AB, 0xCDEF, {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF}};
    const Uuid u = Uuid::fromGuid(g);
    EXPECT_EQ(u.toString(), QString(kCanonical));
    const _ZLV_GUID back = u.toGuid();
    EXPECT_EQ(back.Data1, g.Data1);
    EXPECT_EQ(back.Data2, g.Data2);
    EXPECT_EQ(back.Data3, g.Data3);
    EXPECT_EQ(memcmp(back.Data4, g.Data4, 8), 0);
    EXPECT_EQ(Uuid(g.Data1, g.Data2, g.Data3, g.Data4), u);
    EXPECT_EQ(Uuid::fromZlvUuid(ZlvUuid(kCanonical)), u);
    EXPECT_EQ(u.toString(true), std::string(kCanonical).substr(1, 36));
}

TEST(UuidTest, Qxid)
{
    EXPECT_EQ(Uuid::toQxid(kCanonical), 0x67452301u);
    EXPECT_EQ(Uuid::toQxid("ff000000-0000-0000-0000-000000000001"), 0x400000FFu);
    EXPECT_EQ(Uuid::toQxid("000000ff-0000-0000-0000-000000000001"), 0x7F000000u);
    EXPECT_EQ(Uuid::toQxid("not a uuid"), 0u);
}

TEST(UuidTest, CompareOrdersBytes)
{
    const ZlvUuid a("00000000-0000-0000-0000-000000000001");
    const ZlvUuid b("00000000-0000-0000-0000-000000000002");
    const ZlvUuid c("80000000-0000-0000-0000-000000000000");
    EXPECT_EQ(ZlvUuid::compare(a, b), -1);
    EXPECT_EQ(ZlvUuid::compare(b, a), 1);
    EXPECT_EQ(ZlvUuid::compare(a, a), 0);
    EXPECT_EQ(ZlvUuid::compare(c, b), 1) << "time_low compares unsigned";
    char out[37];
    EXPECT_TRUE(ZlvUuid::insertDashes("0123456789abcdef0123456789abcdef", out));
    EXPECT_STREQ(out, "01234567-89ab-cdef-0123-456789abcdef");
    EXPECT_FALSE(ZlvUuid::insertDashes("0123", out));
}

TEST(UuidTest, MaskedHexIsStableAndReversible)
{
    const QString masked = Uuid::toMaskedHex(kCanonical);
    ASSERT_EQ(masked.size(), 32);
    EXPECT_EQ(masked, masked.toLower());
    EXPECT_NE(masked, QString("0123456789abcdef0123456789abcdef"));
    EXPECT_EQ(Uuid::toMaskedHex(QString(kCanonical).mid(1, 36)), masked);
    EXPECT_TRUE(Uuid::toMaskedHex("0123456789abcdef0123456789abcdef").isNull());
}

TEST(UuidTest, DataStreamRawBytes)
{
    const Uuid u(kCanonical);
    QByteArray buf;
    {
        QDataStream out(&buf, QIODevice::WriteOnly);
        out << u;
    }
    EXPECT_EQ(buf.toHex(), QByteArray("0123456789abcdef0123456789abcdef"));
    QDataStream in(buf);
    Uuid back;
    in >> back;
    EXPECT_EQ(back, u);
    Uuid untouched(kCanonical);
    in >> untouched;
    EXPECT_EQ(in.status(), QDataStream::ReadPastEnd);
    EXPECT_EQ(untouched, u);
}

void expectVersion4(const QString& text)
{
    ASSERT_EQ(text.size(), 38) << text.toStdString();
    EXPECT_EQ(text[15], QChar('4')) << text.toStdString();
    EXPECT_TRUE(QString("89ab").contains(text[20])) << text.toStdString();
}

TEST(UuidGenerateTest, ConcurrentCallsGiveDistinctVersion4)
{
    constexpr int kThreads = 8;
    constexpr int kEach = 2000;
    std::vector<std::vector<Uuid>> made(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&made, t] {
            for (int i = 0; i < kEach; ++i)
                made[t].push_back(Uuid::createUuid());
        });
    for (std::thread& th : threads)
        th.join();
    std::set<Uuid> all;
    for (const auto& list : made)
        for (const Uuid& u : list) {
            expectVersion4(u.toString());
            all.insert(u);
        }
    EXPECT_EQ(all.size(), size_t(kThreads * kEach));
    // open("/dev/urandom") once for the process, not once per racing first call.
    int randomFds = 0;
    for (int fd = 0; fd < 1024; ++fd) {
        char link[64] = {};
        if (readlink(("/proc/self/fd/" + std::to_string(fd)).c_str(), link, sizeof link - 1) > 0 &&
            QByteArray(link) == "/dev/urandom")
            ++randomFds;
    }
    EXPECT_EQ(randomFds, 1);
}

// Our texts must read back through python3's uuid module, and its texts through our parser.
TEST(UuidGenerateTest, AgreesWithPython)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    QFile ours(dir.filePath("ours.txt"));
    ASSERT_TRUE(ours.open(QIODevice::WriteOnly));
    for (int i = 0; i < 10000; ++i)
        ours.write(Uuid::createUuid().toString().toLatin1() + "\n");
    ours.close();

    const char* script = R"(
import sys, uuid
texts = open(sys.argv[1]).read().split()
assert len(texts) == 10000, len(texts)
seen = set()
for t in texts:
    u = uuid.UUID(t)
    assert '{%s}' % u == t, t
    assert u.version == 4, t
    assert u.variant == uuid.RFC_4122, t
    seen.add(u)
assert len(seen) == 10000, 'duplicates'
for make in (uuid.uuid1, uuid.uuid4, lambda: uuid.uuid5(uuid.NAMESPACE_DNS, 'zolvane')):
    for _ in range(100):
        u = make()
        print(str(u), u.hex, u.bytes.hex())
)";
    const QList<QByteArray> lines = toolOutput("python3", {"-c", script, ours.fileName()}).toUtf8().trimmed().split('\n');
    ASSERT_EQ(lines.size(), 300);
    for (const QByteArray& line : lines) {
        const QList<QByteArray> f = line.split(' ');
        ASSERT_EQ(f.size(), 3);
        const Uuid dashed(f[0].constData());
        const Uuid compact(f[1].constData());
        EXPECT_EQ(QByteArray(reinterpret_cast<const char*>(dashed.data()), 16).toHex(), f[2]);
        EXPECT_EQ(compact, dashed);
        EXPECT_EQ(dashed.toStringWithoutBraces().toLatin1(), f[0]);
    }
}

QStringList runDriver(const QStringList& args, QString* skipReason)
{
    const SandboxResult r = runTool(UUID_DRIVER, args);
    if (r.exitCode >= 10) {
        *skipReason = QString::fromLocal8Bit(r.err);
        return {};
    }
    EXPECT_TRUE(r.ok()) << r;
    return QString::fromLatin1(r.out).split('\n', Qt::SkipEmptyParts);
}

TEST(UuidGenerateTest, FallsBackToDevRandom)
{
    QString skip;
    const QStringList texts = runDriver({"200", "no-urandom"}, &skip);
    if (!skip.isEmpty())
        GTEST_SKIP() << skip.toStdString();
    ASSERT_EQ(texts.size(), 200);
    for (const QString& t : texts)
        expectVersion4(t);
    EXPECT_EQ(QSet<QString>(texts.begin(), texts.end()).size(), 200);
}

uint64_t timestampOf(const Uuid& u)
{
    const unsigned char* b = u.data();
    const uint64_t low = uint64_t(b[0]) << 24 | uint64_t(b[1]) << 16 | uint64_t(b[2]) << 8 | b[3];
    const uint64_t mid = uint64_t(b[4]) << 8 | b[5];
    const uint64_t high = (uint64_t(b[6]) << 8 | b[7]) & 0x0FFF;
    return high << 48 | mid << 32 | low;
}

class UuidTimeBasedTest : public ::testing::TestWithParam<const char*> {};

TEST_P(UuidTimeBasedTest, WithoutAnyRandomDevice)
{
    struct timeval before;
    gettimeofday(&before, nullptr);
    QString skip;
    const QStringList texts = runDriver({"2000", GetParam()}, &skip);
    if (!skip.isEmpty())
        GTEST_SKIP() << skip.toStdString();
    struct timeval after;
    gettimeofday(&after, nullptr);
    ASSERT_EQ(texts.size(), 2000);

    const uint64_t offset = 0x01B21DD213814000ull;
    const uint64_t lo = uint64_t(before.tv_sec) * 10000000ull + uint64_t(before.tv_usec) * 10 + offset;
    const uint64_t hi = uint64_t(after.tv_sec) * 10000000ull + uint64_t(after.tv_usec) * 10 + 10 + offset;
    uint64_t previous = 0;
    int clockSeq = -1;
    QSet<QString> distinct;
    for (const QString& t : texts) {
        const Uuid u(t);
        ASSERT_EQ(t[15], QChar('1')) << t.toStdString();
        EXPECT_TRUE(QString("89ab").contains(t[20])) << t.toStdString();
        const uint64_t stamp = timestampOf(u);
        EXPECT_GE(stamp, lo);
        EXPECT_LE(stamp, hi);
        EXPECT_GE(stamp, previous) << "time-based UUIDs never go back in time";
        previous = stamp;
        const int seq = (u.data()[8] & 0x3F) << 8 | u.data()[9];
        if (clockSeq < 0)
            clockSeq = seq;
        EXPECT_EQ(seq, clockSeq);
        distinct.insert(t);
    }
    EXPECT_EQ(distinct.size(), 2000);
}

// With the host's interfaces the node comes from a hardware address; in an empty network
// namespace (loopback only) it is random.
INSTANTIATE_TEST_SUITE_P(Sources, UuidTimeBasedTest, ::testing::Values("no-devices", "no-devices-no-net"),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                             return info.index == 0 ? std::string("HostNetwork") : std::string("EmptyNetwork");
                         });

}  // namespace
