// The binary form of events and their parameters: hand-written streams read and written both
// ways, damaged streams, copies, lookups and delivery as a Qt event.
#include "ZolvaneObjects/CVmBinaryEventParameter.h"
#include "ZolvaneObjects/CVmEvent.h"
#include "ZolvaneObjects/CVmEventParameterList.h"
#include "ZolvaneObjects/tests/XmlTestSupport.h"

#include <QCoreApplication>
#include <QDataStream>
#include <QRegularExpression>

#include <type_traits>

namespace {

// Fixes the byte layout of events and parameters by comparing it with commented hex dumps, and
// checks that those bytes read back into the same fields and classes. The helpers turn a dump into
// bytes and run serialize or deserialize over a stream in a chosen byte order. One dump and one
// builder describe the same event, so they have to change together. A parameter writes its class
// kind first, but its own deserialize starts behind that number, because the event consumes it to
// choose the class.
class EventBinaryTest : public XmlTestBase {};

// Hex with blanks, line breaks and '#' comments to the end of the line.
QByteArray hex(const char* text)
{
    QByteArray digits;
    // The comment is cut off before decoding because fromHex skips what is not a hex digit but
    // would take letters such as "a" or "e" from the words as data.
    for (const QByteArray& line : QByteArray(text).split('\n'))
        digits += line.left(line.indexOf('#') < 0 ? line.size() : line.indexOf('#')).simplified().replace(' ', "");
    return QByteArray::fromHex(digits);
}

QByteArray written(CZlvDataSerializer& object, QDataStream::ByteOrder order = QDataStream::BigEndian)
{
    QByteArray bytes;
    QDataStream out(&bytes, QIODevice::WriteOnly);
    out.setByteOrder(order);
    object.serialize(out);
    return bytes;
}

// Neither the stream status nor leftover bytes are reported, so tests of damaged input judge the
// object by what it holds afterwards.
void readInto(CZlvDataSerializer& object, const QByteArray& bytes,
              QDataStream::ByteOrder order = QDataStream::BigEndian)
{
    QDataStream in(bytes);
    in.setByteOrder(order);
    object.deserialize(in);
}

// A string is its length in UTF-8 bytes followed by those bytes, so the two characters of "sé"
// have length 3. A parameter is its kind (0 plain, 1 list, 2 binary), then Type, Value, Name and
// Data. A list adds a count and its strings, a binary parameter a length and its raw bytes.
const char kThreeParameters[] = R"(
    000186a0              # EventType 100000
    00000002              # EventIssuerType
    00000005 7b6973737d   # EventIssuerId "{iss}"
    00000003              # EventLevel
    80000036              # EventCode
    00000001              # EventNeedResponse
    00000003 73c3a9       # EventSource "sé"
    00000003 7b727d       # EventInitialRequestId "{r}"
    00000003              # three parameters
    00000000 00000004 00000001 76 00000001 61 00000000          # plain: Type 4, Value "v", Name "a", no Data
    00000001 00000001 00000000 00000001 62 00000000             # list: Type 1, Name "b"
             00000002 00000001 78 00000000                      #   values "x" and ""
    00000002 00000000 00000000 00000001 63 00000000             # binary: Type 0, Name "c"
             00000003 00ff10                                    #   three bytes
)";

// The caller owns the event. The constructor takes its arguments in another order than the stream:
// the code, response option and source come before the level, while the stream has the level right
// after the issuer id.
CVmEvent* threeParameterEvent()
{
    auto* event = new CVmEvent(_ZLV_EVENT_TYPE(100000), "{iss}", _ZLV_EVENT_ISSUER_TYPE(2), 0x80000036u,
                               DKW::VmEventRespOption(1), QString::fromUtf8("s\xc3\xa9"), DKW::VmEventLevel(3));
    event->setEventInitialRequestId("{r}");
    event->addEventParameter(new CVmEventParameter(DKW::ParamFieldDataType(4), "v", "a"));
    event->addEventParameter(new CVmEventParameterList(DKW::ParamFieldDataType(1), {"x", ""}, "b"));
    auto* binary = new CVmBinaryEventParameter("c");
    // The length is given because the first byte is zero; without it the array would be empty.
    binary->getByteArray() = QByteArray("\x00\xff\x10", 3);
    event->addEventParameter(binary);
    return event;
}

TEST_F(EventBinaryTest, HandWrittenStreamBothWays)
{
    std::unique_ptr<CVmEvent> event(threeParameterEvent());
    EXPECT_EQ(written(*event).toHex(), hex(kThreeParameters).toHex());

    CVmEvent read;
    // Preset to a non-zero value so that the zero expected below proves that reading resets the id
    // instead of leaving it alone.
    read.setEventId(77);
    readInto(read, hex(kThreeParameters));
    EXPECT_EQ(read.getEventType(), 100000);
    EXPECT_EQ(read.getEventIssuerType(), 2);
    EXPECT_EQ(read.getEventIssuerId(), "{iss}");
    EXPECT_EQ(read.getEventLevel(), 3);
    EXPECT_EQ(read.getEventCode(), 0x80000036u);
    EXPECT_EQ(read.getEventNeedResponse(), 1);
    EXPECT_EQ(read.getEventSource(), QString::fromUtf8("s\xc3\xa9"));
    EXPECT_EQ(read.getEventInitialRequestId(), "{r}");
    EXPECT_EQ(read.getEventId(), 0u); // not carried

    const QList<CVmEventParameter*>& list = read.getEventParameters()->m_lstEventParameter;
    ASSERT_EQ(list.size(), 3);
    // typeid on the dereferenced pointer gives the exact class, so a list or binary parameter that
    // was created as the plain base class would fail here.
    EXPECT_EQ(typeid(*list[0]), typeid(CVmEventParameter));
    EXPECT_EQ(typeid(*list[1]), typeid(CVmEventParameterList));
    EXPECT_EQ(typeid(*list[2]), typeid(CVmBinaryEventParameter));
    EXPECT_EQ(list[0]->getValue(), "v");
    EXPECT_EQ(list[1]->getListItems(), (QStringList{"x", QString()}));
    // Needs its own check: the comparison above treats a null and an empty string as equal, while
    // a string of length zero is read back as null.
    EXPECT_TRUE(list[1]->getListItems().at(1).isNull());
    EXPECT_TRUE(list[1]->isList());
    EXPECT_EQ(static_cast<CVmBinaryEventParameter*>(list[2])->getByteArray(), QByteArray("\x00\xff\x10", 3));
    EXPECT_EQ(written(read).toHex(), hex(kThreeParameters).toHex());

    // The caller's byte order holds for every integer.
    const QByteArray little = written(*event, QDataStream::LittleEndian);
    // 100000 is 0x000186a0, so its lowest byte a0 comes first. The event read from these bytes
    // must then write the big-endian dump again.
    EXPECT_EQ(little.left(4).toHex(), "a0860100");
    CVmEvent fromLittle;
    readInto(fromLittle, little, QDataStream::LittleEndian);
    EXPECT_EQ(written(fromLittle).toHex(), hex(kThreeParameters).toHex());
}

TEST_F(EventBinaryTest, FreshEventAndEmptyIdentifiers)
{
    CVmEvent fresh;
    fresh.setEventId(9);
    const QByteArray bytes = written(fresh);
    // Nine four-byte integers: five numeric fields, three string lengths and the parameter count.
    // The source is empty, so the two identifiers of 38 bytes are the only text.
    EXPECT_EQ(bytes.size(), 4 * 9 + 38 + 38);
    EXPECT_EQ(bytes.right(4).toHex(), "00000000");
    CVmEvent back;
    readInto(back, bytes);
    QStringList paths;
    back.diffFields(&fresh, &paths);
    // The id 9 set above is the one difference. An empty list would mean that the id had travelled
    // along, a longer one that another field was lost.
    EXPECT_EQ(paths, QStringList{"EventId"});

    // Empty identifiers read back as new defaults; an empty source stays empty.
    CVmEvent blanks;
    blanks.setEventIssuerId("");
    blanks.setEventInitialRequestId("");
    blanks.setEventSource("");
    CVmEvent read;
    readInto(read, written(blanks));
    EXPECT_EQ(read.getEventIssuerId().size(), 38);
    EXPECT_EQ(read.getEventInitialRequestId().size(), 38);
    EXPECT_EQ(read.getEventSource(), "");
}

TEST_F(EventBinaryTest, DamagedStreams)
{
    // Eight complete fields: the type 100000, four zero numbers and three empty strings. A row's
    // body thus begins with the parameter count, and the row with an empty body ends the stream
    // just before that count.
    const QByteArray head = hex("000186a0 00000000 00000000 00000000 00000000 00000000 00000000 00000000");
    struct Row {
        const char* name;
        QByteArray body;       // behind the eight fields
        int parameters;        // read back
        const char* logged;    // a line the log must hold, or null
    };
    // In the first row the count is 3. Kind 7 is logged and costs its own four bytes, the next
    // zero starts a plain parameter of Type 1 with three empty strings, and then the data runs
    // out, so one parameter remains. With the count 0x7fffffff reading likewise stops at the end
    // of the data and not after two billion rounds.
    const Row rows[] = {
        {"unknown kind skips four bytes", hex("00000003 00000007 00000000 00000001 00000000 00000000 00000000"),
         1, "Unknown event parameter class type: 7"},
        {"negative count", hex("ffffffff 00000000 00000001 00000000 00000000 00000000"), 0, nullptr},
        {"count beyond the stream", hex("7fffffff 00000000 00000001 00000000 00000000 00000000"), 1, nullptr},
        {"string longer than the stream", hex("00000001 00000000 00000001 7fffffff 6162"), 1,
         "Fatal error on string deserialization: expected 2147483647 bytes but just 2 were read"},
        {"binary data longer than the stream",
         hex("00000001 00000002 00000000 00000000 00000000 00000000 7fffffff 6162"), 1,
         "Couldn't to completely read binary event param  data. Requested data size: 2147483647 actually was read: 2"},
        {"negative binary length", hex("00000001 00000002 00000000 00000000 00000000 00000000 80000000"), 1,
         "Couldn't to completely read binary event param  data. Requested data size: -2147483648 actually was read: 0"},
        {"list count beyond the stream",
         hex("00000001 00000001 00000000 00000000 00000000 00000000 7fffffff 00000001 61"), 1, nullptr},
        {"stream ends inside the fields", QByteArray(), 0, nullptr},
    };
    for (const Row& row : rows) {
        CVmEvent event;
        event.addEventParameter(new CVmEventParameter); // dropped by every read
        readInto(event, head + row.body);
        EXPECT_EQ(event.getEventParameters()->m_lstEventParameter.size(), row.parameters) << row.name;
        if (row.logged) {
            EXPECT_TRUE(logText().contains(row.logged)) << row.name << "\n" << logText().constData();
        }
    }

    // A list count far beyond the stream keeps the strings that did arrive.
    CVmEventParameterList list;
    // Begins with Type, not with the kind: Type 1, three empty strings, a huge count and the
    // single string "a".
    readInto(list, hex("00000001 00000000 00000000 00000000 7fffffff 00000001 61"));
    EXPECT_EQ(list.getListItems(), QStringList{"a"});
    // After a short read only the bytes that arrived are kept.
    CVmBinaryEventParameter binary;
    // Five bytes are announced and two arrive.
    readInto(binary, hex("00000001 00000000 00000000 00000000 00000005 6162"));
    EXPECT_EQ(binary.getByteArray(), QByteArray("ab"));
}

TEST_F(EventBinaryTest, ParameterForms)
{
    // Data is text in the binary form: it ends at the first zero byte.
    CVmEventParameter plain(DKW::ParamFieldDataType(3), "ab", "n");
    plain.setData(QByteArray("ab\0cd", 5));
    // Value is written with length zero although the constructor was given "ab". The "ab" at the
    // end is Data, cut from five bytes to two.
    EXPECT_EQ(written(plain).toHex(), hex("00000000 00000003 00000000 00000001 6e 00000002 6162").toHex());

    // A list whose IsList was cleared still says it is a list, with no values.
    CVmEventParameterList list(DKW::ParamFieldDataType(1), {"a"}, "l");
    EXPECT_EQ(list.getClassKind(), 1u);
    ASSERT_TRUE(list.setPropertyValue("IsList", false, nullptr));
    // The last four bytes are the count of values: the "a" from the constructor is no longer
    // written.
    EXPECT_EQ(written(list).toHex(), hex("00000001 00000001 00000000 00000001 6c 00000000 00000000").toHex());
    CVmEventParameterList empty;
    // mid(4) drops the kind that serialize put in front, as deserialize expects to start at Type.
    readInto(empty, written(list).mid(4));
    EXPECT_TRUE(empty.isList());
    EXPECT_EQ(empty.getClassKind(), 1u);
    EXPECT_TRUE(empty.getListItems().isEmpty());

    CVmBinaryEventParameter named("n");
    EXPECT_EQ(named.getType(), 0);
    // The value must be empty without being null, a difference that isEmpty() alone does not show.
    EXPECT_TRUE(named.getValue().isEmpty() && !named.getValue().isNull());
    EXPECT_EQ(CVmBinaryEventParameter().getType(), 1);
}

TEST_F(EventBinaryTest, BinaryParameterStreamsShareOneDevice)
{
    CVmBinaryEventParameter binary("b");
    *binary.getDataStream(true) << qint32(0x01020304) << qint32(0x05060708);
    EXPECT_EQ(binary.getByteArray().toHex(), "0102030405060708");
    {
        // With false the stream goes on at the device's position, which is byte 8 after the two
        // integers, so 0a0b lands behind them. With true it rewinds, so the second stream reads
        // the first integer although both streams are open on the same device.
        SmartPtr<QDataStream> more = binary.getDataStream(false);
        *more << qint16(0x0a0b);
        SmartPtr<QDataStream> again = binary.getDataStream(true);
        qint32 first = 0;
        *again >> first;
        EXPECT_EQ(first, 0x01020304);
        // The version decides how QDataStream encodes Qt types, so it has to stay the same for
        // bytes written earlier to remain readable.
        EXPECT_EQ(again->version(), QDataStream::Qt_4_0);
    }
    // The last 14 bytes are the length 0x0a and the 4 + 4 + 2 bytes written above.
    EXPECT_EQ(written(binary).right(4 + 10).toHex(), "0000000a01020304050607080a0b");

    // A copy has its own bytes and device.
    CVmBinaryEventParameter copy(binary);
    EXPECT_EQ(copy.getClassKind(), 2u);
    *copy.getDataStream(false) << qint8(0x7f);
    // The copy's device starts at byte 0, so 7f replaces its first byte while the source keeps 01.
    EXPECT_EQ(copy.getByteArray().left(1).toHex(), "7f");
    EXPECT_EQ(binary.getByteArray().left(1).toHex(), "01");

    // A read drops the old bytes and rewinds the device.
    readInto(binary, hex("00000000 00000000 00000000 00000000 00000002 6162"));
    EXPECT_EQ(binary.getByteArray(), QByteArray("ab"));
    char c = 0;
    // Asks for the stream without a rewind, so getting 'a' shows that the read itself put the
    // device back to the start.
    EXPECT_EQ(binary.getDataStream(false)->readRawData(&c, 1), 1);
    EXPECT_EQ(c, 'a');

    // A reset keeps the binary kind, so the form stays readable by an event.
    binary.cleanupClassProperties();
    EXPECT_EQ(binary.getClassKind(), 2u);
}

TEST_F(EventBinaryTest, CopiesKeepEachParameterClass)
{
    std::unique_ptr<CVmEvent> event(threeParameterEvent());
    // Ids are assigned before one is noted, so that the copy can be compared with a value that is
    // already settled.
    event->getEventParameters()->syncItemIds();
    const int binaryId = event->getEventParameters()->m_lstEventParameter[2]->getItemId();
    CVmEvent copy(event.get());
    EXPECT_EQ(written(copy).toHex(), written(*event).toHex());
    EXPECT_EQ(copy.getEventParameters()->m_lstEventParameter[2]->getItemId(), binaryId);
    EXPECT_EQ(copy.getEventId(), event->getEventId());

    CVmEventParameters parameters(event->getEventParameters());
    const QList<CVmEventParameter*>& items = parameters.m_lstEventParameter;
    ASSERT_EQ(items.size(), 3);
    // The container has to recreate each item in its own class; a copy made through the base class
    // would lose the list values and the binary bytes.
    EXPECT_EQ(typeid(*items[1]), typeid(CVmEventParameterList));
    EXPECT_EQ(typeid(*items[2]), typeid(CVmBinaryEventParameter));
    EXPECT_EQ(static_cast<CVmBinaryEventParameter*>(items[2])->getByteArray(), QByteArray("\x00\xff\x10", 3));

    static_assert(!std::is_copy_constructible<CVmEvent>::value, "copies go through the pointer form");
    static_assert(!std::is_copy_assignable<CVmEvent>::value, "copies go through the pointer form");
}

TEST_F(EventBinaryTest, LookupsAndCleanup)
{
    CVmEvent event;
    event.addEventParameter(new CVmEventParameter(DKW::ParamFieldDataType(1), "1", "dup"));
    event.addEventParameter(new CVmEventParameter(DKW::ParamFieldDataType(1), "x", "other"));
    event.addEventParameter(new CVmEventParameter(DKW::ParamFieldDataType(1), "2", "dup"));
    EXPECT_EQ(event.getEventParameter("dup")->getValue(), "1");
    // The index counts from zero among parameters of the same name, so 1 passes over "other" and
    // finds the third one added. An index past the last match gives null.
    EXPECT_EQ(event.getEventParameter("dup", 1)->getValue(), "2");
    EXPECT_EQ(event.getEventParameter("dup", 2), nullptr);
    EXPECT_EQ(event.getEventParametersCount("dup"), 2);
    EXPECT_EQ(event.getEventParameter("DUP"), nullptr);

    CVmEventParameters* container = event.getEventParameters();
    event.setEventSource("s");
    event.cleanupClassProperties();
    // Cleanup empties the container in place, so a pointer to it taken earlier still refers to the
    // event's container and new parameters can be added at once.
    EXPECT_EQ(event.getEventParameters(), container);
    EXPECT_TRUE(container->m_lstEventParameter.isEmpty());
    EXPECT_EQ(event.getEventSource(), "");
    event.addEventParameter(new CVmEventParameter(DKW::ParamFieldDataType(1), "3", "dup"));
    EXPECT_EQ(event.getEventParameter("dup")->getValue(), "3");
}

TEST_F(EventBinaryTest, PostedEventIsDeliveredAndDeletedByQt)
{
    struct Receiver : QObject {
        QString source;
        bool event(QEvent* e) override
        {
            // The number is what identifies the class here: the cast below is valid because an
            // event of type 1101 is a CVmEvent. Other events go on to QObject.
            if (e->type() != QEvent::Type(1101))
                return QObject::event(e);
            source = static_cast<CVmEvent*>(e)->getEventSource();
            return true;
        }
    } receiver;
    // postEvent takes ownership and deletes the event after delivery, so it must come from new and
    // must not be touched afterwards.
    QCoreApplication::postEvent(&receiver, new CVmEvent(_ZLV_EVENT_TYPE(1), "i", _ZLV_EVENT_ISSUER_TYPE(0), 0,
                                                        DKW::VmEventRespOption(0), "posted", DKW::VmEventLevel(0)));
    // Delivers the queued event within this call, while the local receiver still exists and
    // without a running event loop.
    QCoreApplication::sendPostedEvents();
    EXPECT_EQ(receiver.source, "posted");
}

TEST_F(EventBinaryTest, XmlTextConstructorKeepsTheParseState)
{
    // A constructor cannot return a code, so the failure caused by the unclosed elements is read
    // from getLoadResult().
    CVmEvent broken(QStringLiteral("<ZolvaneEvent><EventType>"));
    EXPECT_EQ(broken.getLoadResult(), ZLV_E_XML_LOAD);
    std::unique_ptr<CVmEvent> event(threeParameterEvent());
    CVmEvent fromText(event->toString(false, false));
    EXPECT_EQ(fromText.getEventSource(), event->getEventSource());
    // "c" is the binary parameter, so this shows that it can be found by name after the trip
    // through XML text.
    EXPECT_EQ(fromText.getEventParametersCount("c"), 1);
}

} // namespace
