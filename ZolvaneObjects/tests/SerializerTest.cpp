/*
 * Checks that serializers write values to a QDataStream in a fixed layout and read them back, and
 * that short reads and writes are logged. The fixture swaps the log writer for one that stores
 * lines in g_log, so a test can count and search messages; the earlier writer and console setting
 * are put back afterwards. Integers take four bytes in the stream's byte order, strings a
 * four-byte count of UTF-8 bytes and then the bytes. The stream holds no type marks, so values
 * must be read in the order they were written.
 */
#include "ZolvaneObjects/CZlvOpaqueTypeDataSerializer.h"
#include "ZolvaneObjects/CZlvStringDataSerializer.h"
#include "common/Logger.h"

#include <QBuffer>
#include <QDataStream>

#include <gtest/gtest.h>

#include <ostream>

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#if defined(__SANITIZE_ADDRESS__)
// From the sanitizer runtime's public interface (its header ships with clang only).
extern "C" int __sanitizer_install_malloc_and_free_hooks(void (*malloc_hook)(const volatile void*, size_t),
                                                         void (*free_hook)(const volatile void*));
#define ZLV_HAVE_MALLOC_HOOKS 1
#endif

namespace {

// At file scope because captureWriter gets no context argument through which it could reach a
// fixture object.
std::vector<std::string> g_log;
int captureWriter(const char* line, int count)
{
    g_log.emplace_back(line, size_t(count));
    return count;
}

class SerializerTest : public ::testing::Test {
protected:
    // Both setters hand back the previous setting, which TearDown needs to restore. The log is
    // cleared last, so lines left by an earlier test do not count.
    void SetUp() override
    {
        m_console = SetConsoleLogging(0);
        m_writer = log_set_writer(captureWriter);
        g_log.clear();
    }
    void TearDown() override
    {
        log_set_writer(m_writer);
        SetConsoleLogging(m_console);
    }

    // The rvalue reference to the base lets a test pass a temporary of a derived serializer
    // directly; it lives until the call returns.
    static QByteArray write(CZlvDataSerializer&& s, QDataStream::ByteOrder order = QDataStream::BigEndian)
    {
        QByteArray bytes;
        QDataStream out(&bytes, QIODevice::WriteOnly);
        out.setByteOrder(order);
        s.serialize(out);
        return bytes;
    }

    log_writer_fn m_writer = nullptr;
    int m_console = 0;
};

TEST_F(SerializerTest, IntegersUseTheStreamsByteOrder)
{
    unsigned int max = 4294967295u;
    EXPECT_EQ(write(CZlvOpaqueTypeDataSerializer<unsigned int>(max)).toHex(), "ffffffff");
    int negative = -2;
    EXPECT_EQ(write(CZlvOpaqueTypeDataSerializer<int>(negative)).toHex(), "fffffffe");
    int value = 0x01020304;
    EXPECT_EQ(write(CZlvOpaqueTypeDataSerializer<int>(value)).toHex(), "01020304");
    EXPECT_EQ(write(CZlvOpaqueTypeDataSerializer<int>(value), QDataStream::LittleEndian).toHex(), "04030201");

    QDataStream in(QByteArray::fromHex("ffffffff"));
    unsigned int back = 0;
    CZlvOpaqueTypeDataSerializer<unsigned int>(back).deserialize(in);
    EXPECT_EQ(back, 4294967295u);
}

TEST_F(SerializerTest, StringIsUtf8ByteCountThenBytes)
{
    // The literal is split before the "e" because a hex escape takes as many hex digits as follow,
    // so \x9f would swallow it. The text is 8 UTF-16 units but 1+1+2+2+1+1+3+3 = 14 bytes in
    // UTF-8, hence the count 0000000e.
    QString text = QString::fromUtf8("Gr\xc3\xbc\xc3\x9f" "e \xe6\x97\xa5\xe6\x9c\xac");
    ASSERT_EQ(text.size(), 8);
    const QByteArray bytes = write(CZlvStringDataSerializer(text));
    EXPECT_EQ(bytes.left(4).toHex(), "0000000e");
    EXPECT_EQ(bytes.mid(4), text.toUtf8());

    QString back = "old";
    QDataStream in(bytes);
    CZlvStringDataSerializer(back).deserialize(in);
    EXPECT_EQ(back, text);
    EXPECT_EQ(in.status(), QDataStream::Ok);
    EXPECT_TRUE(g_log.empty());
}

TEST_F(SerializerTest, EmptyStringIsCountAloneAndKeepsTarget)
{
    QString empty;
    const QByteArray bytes = write(CZlvStringDataSerializer(empty));
    EXPECT_EQ(bytes, QByteArray(4, '\0'));
    QString target = "keep me";
    QDataStream in(bytes);
    CZlvStringDataSerializer(target).deserialize(in);
    EXPECT_EQ(target, "keep me");
    EXPECT_TRUE(in.atEnd());
}

TEST_F(SerializerTest, TextEndsAtFirstNul)
{
    // The length is passed because the text would otherwise end at the NUL. The written count
    // covers the 5 bytes, yet the reader keeps just the two before the NUL.
    QString withNul = QString::fromLatin1("ab\0cd", 5);
    const QByteArray bytes = write(CZlvStringDataSerializer(withNul));
    EXPECT_EQ(bytes.left(4).toHex(), "00000005");
    QString back;
    QDataStream in(bytes);
    CZlvStringDataSerializer(back).deserialize(in);
    EXPECT_EQ(back, "ab");
}

struct ShortRead {
    const char* name;
    const char* hex;
    const char* message;
};

void PrintTo(const ShortRead& row, std::ostream* os)
{
    *os << row.name;
}

class SerializerShortReadTest : public SerializerTest, public ::testing::WithParamInterface<ShortRead> {};

TEST_P(SerializerShortReadTest, LogsAndLeavesString)
{
    const QByteArray bytes = QByteArray::fromHex(GetParam().hex);
    QString target = "unchanged";
#ifdef ZLV_HAVE_MALLOC_HOOKS
    // Static because the hook is a lambda without captures, turned into a plain function pointer;
    // it can reach static variables but not locals. The value outlives a row, so it is reset for
    // the next one.
    static std::atomic<size_t> largest{0};
    largest = 0;
    __sanitizer_install_malloc_and_free_hooks(
        [](const volatile void*, size_t size) {
            if (size > largest)
                largest = size;
        },
        [](const volatile void*) {});
#endif
    QDataStream in(bytes);
    CZlvStringDataSerializer(target).deserialize(in);
#ifdef ZLV_HAVE_MALLOC_HOOKS
    __sanitizer_install_malloc_and_free_hooks(nullptr, nullptr);
    // HugeCount announces 2147483647 bytes with 5 present. A reader that sized its buffer by the
    // count would go far beyond this limit of 1048576 bytes.
    EXPECT_LT(largest.load(), size_t(1) << 20) << "allocated for the announced count, not for the data";
#endif
    EXPECT_EQ(target, "unchanged");
    ASSERT_EQ(g_log.size(), 1u);
    EXPECT_NE(g_log[0].find(" F /zlv_data_serializer:"), std::string::npos) << g_log[0];
    EXPECT_NE(g_log[0].find(std::string("/ Fatal error on string deserialization: ") + GetParam().message + "\n"),
              std::string::npos)
        << g_log[0];
}

// In NegativeCount the count fffffffe is -2 as a signed number and is reported as unsigned,
// 4294967294; the three bytes after it are not touched, so 0 were read. The names become part of
// the test names and must stay free of spaces.
INSTANTIATE_TEST_SUITE_P(
    Rows, SerializerShortReadTest,
    ::testing::Values(ShortRead{"EndsInsideText", "0000000a616263", "expected 10 bytes but just 3 were read"},
                      ShortRead{"HugeCount", "7fffffff6162636465", "expected 2147483647 bytes but just 5 were read"},
                      ShortRead{"NegativeCount", "fffffffe616263", "expected 4294967294 bytes but just 0 were read"}),
    [](const ::testing::TestParamInfo<ShortRead>& info) { return std::string(info.param.name); });

TEST_F(SerializerTest, ShortReadReportsPastEndAndNegativeCountReadsNothing)
{
    QString target;
    QDataStream cut(QByteArray::fromHex("00000004ab"));
    CZlvStringDataSerializer(target).deserialize(cut);
    EXPECT_EQ(cut.status(), QDataStream::ReadPastEnd);

    QDataStream negative(QByteArray::fromHex("ffffffff00000007"));
    // After a negative count the stream stands right behind those four bytes, so the next integer
    // read is the 7 that follows.
    CZlvStringDataSerializer(target).deserialize(negative);
    int next = 0;
    CZlvOpaqueTypeDataSerializer<int>(next).deserialize(negative);
    EXPECT_EQ(next, 7);
}

// A device that takes only a few bytes, like a full disk.
class TinyDevice : public QIODevice {
public:
    explicit TinyDevice(qint64 room) : m_room(room) { open(QIODevice::WriteOnly); }

protected:
    qint64 readData(char*, qint64) override { return -1; }
    qint64 writeData(const char*, qint64 len) override
    {
        // Accepts what still fits and reports that smaller number, which is how the serializer
        // learns of the short write.
        const qint64 n = qMin(len, m_room);
        m_room -= n;
        return n;
    }

private:
    qint64 m_room;
};

TEST_F(SerializerTest, ShortWriteIsLogged)
{
    QString text = "abcdefgh";
    // Room for the four-byte count and three of the eight text bytes.
    TinyDevice device(4 + 3);
    QDataStream out(&device);
    CZlvStringDataSerializer(text).serialize(out);
    ASSERT_EQ(g_log.size(), 1u);
    EXPECT_NE(g_log[0].find("/ Fatal error on string serialization: attempted to write 8 bytes but just 3 were written\n"),
              std::string::npos)
        << g_log[0];
}

TEST_F(SerializerTest, SequenceThroughTheInterface)
{
    int a = -7;
    QString s = QString::fromUtf8("\xc3\xa9t\xc3\xa9");
    unsigned int b = 3000000000u;
    QByteArray bytes;
    {
        QDataStream out(&bytes, QIODevice::WriteOnly);
        std::vector<std::unique_ptr<CZlvDataSerializer>> items;
        items.emplace_back(new CZlvOpaqueTypeDataSerializer<int>(a));
        items.emplace_back(new CZlvStringDataSerializer(s));
        items.emplace_back(new CZlvOpaqueTypeDataSerializer<unsigned int>(b));
        for (auto& item : items)
            item->serialize(out);
    }
    // Integer 4, string count 4, string bytes 5 (two accented letters of 2 bytes and a "t"),
    // unsigned 4: 17 bytes with nothing between them.
    EXPECT_EQ(bytes.size(), 4 + 4 + 5 + 4);
    int a2 = 0;
    QString s2;
    unsigned int b2 = 0;
    QDataStream in(bytes);
    CZlvOpaqueTypeDataSerializer<int>(a2).deserialize(in);
    CZlvStringDataSerializer(s2).deserialize(in);
    CZlvOpaqueTypeDataSerializer<unsigned int>(b2).deserialize(in);
    EXPECT_EQ(a2, a);
    EXPECT_EQ(s2, s);
    EXPECT_EQ(b2, b);
    EXPECT_TRUE(in.atEnd());
}

}  // namespace
