// The packet format: what is written reads back the same, what is no packet is refused whole
// (never expanded), and what a later version may add is skipped.
#include "platform/agentmodel/CHandShake.h"
#include "platform/agentmodel/fuzz/PacketFuzzInput.h"
#include "testsupport/FuzzRegressions.h"
#include "platform/agentmodel/P2VXML.h"
#include "testsupport/TraceLogCapture.h"

#include <gtest/gtest.h>

#include <sys/resource.h>

namespace {

const QUuid kSession("{6f9619ff-8b86-d011-b42d-00cf4fc964ff}");

// Fills the packet with values that are easy to lose on the way: the largest 32-bit and 64-bit
// numbers, a negative one, markup characters, a line break and a non-ASCII letter. The number and
// error fields are read back one by one below, so a change here needs the same change there.
P2VXML samplePacket()
{
    P2VXML p;
    p.setPacketVersion(QStringLiteral("9"));
    p.setPacketType(54);
    p.setPacketSubmit(PACKET_SUBMIT_ANSWER);
    p.setNotification(3);
    p.setPacketNumber(0xFFFFFFFFu);
    p.setErrorCode(0x8B16008);
    p.setErrorModule(QStringLiteral("Agent <core> & \"more\""));
    p.setErrorDescription(QString::fromUtf8("Ausf\xc3\xbchrung\nzweite Zeile"));
    p.setErrorTime(QDateTime(QDate(2014, 9, 4), QTime(10, 39, 5), Qt::UTC));
    p.setParams({{QStringLiteral("port"), 1623},
                 {QStringLiteral("size"), qulonglong(0xFFFFFFFFFFFFFFFFull)},
                 {QStringLiteral("delta"), qlonglong(-5)},
                 {QStringLiteral("flags"), uint(7)},
                 {QStringLiteral("ok"), true},
                 {QStringLiteral("uuid"), kSession.toString()}});
    p.setBodyDocument(CHandShake(9, kSession));
    // EXPECT, because a gtest ASSERT returns without a value and cannot stand in a function that
    // returns a packet.
    EXPECT_TRUE(p.setBodyElementText(QStringLiteral("<DiskList><Disk n=\"1\"><![CDATA[a<b]]></Disk><Disk/></DiskList>")));
    return p;
}

TEST(PacketTest, WrittenPacketReadsBackTheSame)
{
    const P2VXML p = samplePacket();
    const QString text = p.xmlDocumentString();

    P2VXML back;
    QString why;
    ASSERT_TRUE(back.loadXML(text, &why)) << qPrintable(why);
    // Equal texts alone would also pass if the writer left a field out both times, which is why
    // the getters are checked as well.
    EXPECT_EQ(back.xmlDocumentString(), text);
    EXPECT_EQ(back.packetType(), 54u);
    EXPECT_EQ(back.packetSubmit(), 2u);
    EXPECT_EQ(back.notification(), 3u);
    EXPECT_EQ(back.packetNumber(), 0xFFFFFFFFu);
    EXPECT_EQ(back.errorCode(), 0x8B16008u);
    EXPECT_EQ(back.errorModule(), p.errorModule());
    EXPECT_EQ(back.errorDescription(), p.errorDescription());
    EXPECT_EQ(back.errorTime(), p.errorTime());
    EXPECT_EQ(back.params(), p.params());
    // QVariant compares numbers of different types by value, so the equal params above do not
    // prove that the types survived.
    EXPECT_EQ(back.param(QStringLiteral("size")).userType(), int(QMetaType::ULongLong));
    EXPECT_EQ(back.param(QStringLiteral("ok")).userType(), int(QMetaType::Bool));

    CHandShake hs;
    QDomElement e = back.bodyElement(QStringLiteral("HandShake"));
    ASSERT_EQ(hs.readXml(&e, QString(), false), ZLV_S_OK);
    EXPECT_EQ(hs.getVersion(), 9u);
    EXPECT_EQ(hs.getSessionId(), kSession);
    // The body text has to come back literally: the CDATA section is not turned into escaped text,
    // and the empty Disk keeps its short form.
    EXPECT_EQ(back.bodyElementText(QStringLiteral("DiskList")),
              QStringLiteral("<DiskList><Disk n=\"1\"><![CDATA[a<b]]></Disk><Disk/></DiskList>"));
    EXPECT_TRUE(text.contains(QLatin1String("code=\"0x8B16008\"")));
}

TEST(PacketTest, WriterKeepsTextThatXmlCannotCarryReadable)
{
    P2VXML p;
    p.setPacketType(1);
    // XML 1.0 can carry neither U+0001 nor half of a surrogate pair, not even as a character
    // reference. Each is replaced by one U+FFFD, so the text keeps its length and the packet still
    // loads.
    p.setErrorModule(QString::fromUtf16(u"a\u0001b\xD800"));
    // The length 3 is given because fromUtf16 would otherwise stop at the zero and leave only the
    // x.
    p.setParams({{QStringLiteral("name"), QString::fromUtf16(u"x\u0000y", 3)}});
    P2VXML back;
    ASSERT_TRUE(back.loadXML(p.xmlDocumentString()));
    EXPECT_EQ(back.errorModule(), QString::fromUtf16(u"a\uFFFDb\uFFFD"));
    EXPECT_EQ(back.param(QStringLiteral("name")).toString(), QString::fromUtf16(u"x\uFFFDy"));
}

// The root and Body come on top of the levels asked for: deep(n) nests n + 2 elements. So
// kMaxDepth - 3 gives kMaxDepth - 1, which loads, and kMaxDepth gives two more than the bound,
// which is refused.
QString deep(int levels)
{
    return QStringLiteral("<P2VPacket type=\"1\"><Body>") + QStringLiteral("<a>").repeated(levels) +
           QStringLiteral("</a>").repeated(levels) + QStringLiteral("</Body></P2VPacket>");
}

// All parameters share one name, so the bound is seen to count elements and not distinct names.
QString manyParams(int count)
{
    return QStringLiteral("<P2VPacket type=\"1\"><Params>") +
           QStringLiteral("<Param name=\"p\" type=\"int\">1</Param>").repeated(count) +
           QStringLiteral("</Params></P2VPacket>");
}

// Each entity is ten times the one before: a has 10 characters, b 100, and i 10^9. The packet
// refers to i twice, once in an attribute and once in element text, so both places would expand
// it.
const QString kLaughs = QStringLiteral(
    "<?xml version=\"1.0\"?><!DOCTYPE P2VPacket [<!ENTITY a \"aaaaaaaaaa\">"
    "<!ENTITY b \"&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;\"><!ENTITY c \"&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;\">"
    "<!ENTITY d \"&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;\"><!ENTITY e \"&d;&d;&d;&d;&d;&d;&d;&d;&d;&d;\">"
    "<!ENTITY f \"&e;&e;&e;&e;&e;&e;&e;&e;&e;&e;\"><!ENTITY g \"&f;&f;&f;&f;&f;&f;&f;&f;&f;&f;\">"
    "<!ENTITY h \"&g;&g;&g;&g;&g;&g;&g;&g;&g;&g;\"><!ENTITY i \"&h;&h;&h;&h;&h;&h;&h;&h;&h;&h;\">]>"
    "<P2VPacket type=\"54\" version=\"&i;\"><Body><HandShake><Version>&i;</Version></HandShake></Body></P2VPacket>");

TEST(PacketTest, TextsThatAreNoPacket)
{
    // The number rows lie just past their range: 4294967296 is 2^32, one more than 32 bits hold,
    // and 2147483648 is 2^31, one more than an int holds.
    const struct {
        const char* name;
        QString text;
    } rows[] = {
        {"empty", QString()},
        {"not xml", QStringLiteral("hello")},
        {"other root", QStringLiteral("<Packet type=\"1\"/>")},
        {"no type", QStringLiteral("<P2VPacket version=\"9\"/>")},
        {"type not a number", QStringLiteral("<P2VPacket type=\"x\"/>")},
        {"type above 32 bits", QStringLiteral("<P2VPacket type=\"4294967296\"/>")},
        {"negative submit", QStringLiteral("<P2VPacket type=\"1\" submit=\"-1\"/>")},
        {"error code not a number", QStringLiteral("<P2VPacket type=\"1\"><Error code=\"ok\"/></P2VPacket>")},
        {"param not its type", QStringLiteral("<P2VPacket type=\"1\"><Params><Param name=\"p\" type=\"int\">12a</Param></Params></P2VPacket>")},
        {"param int out of range", QStringLiteral("<P2VPacket type=\"1\"><Params><Param name=\"p\" type=\"int\">2147483648</Param></Params></P2VPacket>")},
        {"param without name", QStringLiteral("<P2VPacket type=\"1\"><Params><Param type=\"int\">1</Param></Params></P2VPacket>")},
        {"param with elements", QStringLiteral("<P2VPacket type=\"1\"><Params><Param name=\"p\" type=\"string\"><x/></Param></Params></P2VPacket>")},
        {"doctype", QStringLiteral("<!DOCTYPE P2VPacket><P2VPacket type=\"1\"/>")},
        {"billion laughs", kLaughs},
        {"external entity", QStringLiteral("<!DOCTYPE P2VPacket [<!ENTITY x SYSTEM \"file:///etc/passwd\">]><P2VPacket type=\"1\" version=\"&x;\"/>")},
        {"undeclared entity", QStringLiteral("<P2VPacket type=\"1\" version=\"&x;\"/>")},
        {"nesting too deep", deep(P2VXML::kMaxDepth)},
        {"too many params", manyParams(P2VXML::kMaxParams + 1)},
        {"second root", QStringLiteral("<P2VPacket type=\"1\"/><P2VPacket type=\"2\"/>")},
        {"text after the root", QStringLiteral("<P2VPacket type=\"1\"/>tail")},
        {"cut", QStringLiteral("<P2VPacket type=\"1\"><Body><HandShake>")},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        P2VXML p;
        // Set beforehand so that the 0 expected below proves that loadXML cleared the packet, not
        // that it was never filled.
        p.setPacketType(77);
        QString why;
        EXPECT_FALSE(p.loadXML(row.text, &why));
        EXPECT_FALSE(why.isEmpty());
        // The reason must not quote the entity text, neither as declared nor expanded.
        EXPECT_FALSE(why.contains(QLatin1String("aaaa")));
        EXPECT_EQ(p.packetType(), 0u);   // nothing of a refused text stays
    }
}

TEST(PacketTest, WhatALaterVersionAddsIsSkipped)
{
    P2VXML p;
    QString why;
    // The type is hexadecimal with blanks around it, while the error code is decimal: both
    // notations are read. The unknown attribute, the elements Trailer and Other, and the blanks
    // around HandShake must not make the packet fail.
    ASSERT_TRUE(p.loadXML(QStringLiteral("<?xml version=\"1.0\"?><!-- c --><P2VPacket type=\" 0x36 \" extra=\"1\">"
                                         "<Trailer><x/></Trailer><Error code=\"134217728\"/>"
                                         "<Params><Param name=\"v\" type=\"float\">1.5</Param><Other/></Params>"
                                         "<Body> <HandShake/> </Body></P2VPacket>\n"),
                          &why))
        << qPrintable(why);
    EXPECT_EQ(p.packetType(), 0x36u);
    // A packet without a submit attribute counts as 1.
    EXPECT_EQ(p.packetSubmit(), 1u);
    EXPECT_EQ(p.packetVersion(), QString());
    EXPECT_EQ(p.errorCode(), Global::ErrorSuccess);
    // A parameter of an unknown type is kept as its text instead of being refused.
    EXPECT_EQ(p.param(QStringLiteral("v")), QVariant(QStringLiteral("1.5")));
    EXPECT_FALSE(p.bodyElement(QStringLiteral("HandShake")).isNull());
    EXPECT_TRUE(p.loadXML(deep(P2VXML::kMaxDepth - 3)));
    // The bound itself is still allowed; one parameter more is refused in the table above.
    EXPECT_TRUE(p.loadXML(manyParams(P2VXML::kMaxParams)));
}

// On Linux ru_maxrss is the highest resident size so far, in KiB. It does not fall when memory is
// freed, so a new peak inside a call still shows afterwards.
long maxRssKb()
{
    struct rusage usage {};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

TEST(PacketTest, LaughsStayFlatAndFloodsStopAtTheNodeBound)
{
    const long before = maxRssKb();
    P2VXML p;
    // Repeated so that memory kept by each refusal would add up.
    for (int i = 0; i < 20; ++i)
        EXPECT_FALSE(p.loadXML(kLaughs));
    // The limit is 8 MiB; a single expanded i would take about 2 GB as UTF-16.
    EXPECT_LT(maxRssKb() - before, 8 * 1024);

    // The elements are siblings, only three levels deep and without parameters, so neither the
    // depth nor the parameter bound can be what refuses them.
    const QString flood = QStringLiteral("<P2VPacket type=\"1\"><Body>") +
                          QStringLiteral("<a/>").repeated(P2VXML::kMaxNodes + 10) + QStringLiteral("</Body></P2VPacket>");
    QString why;
    EXPECT_FALSE(p.loadXML(flood, &why));
    // The exact text shows that the node bound stopped the load and not some other check.
    EXPECT_EQ(why, QStringLiteral("more than %1 nodes").arg(P2VXML::kMaxNodes));
}

TEST(PacketTest, SavedFuzzInputsReadCleanly)
{
    ReplayFuzzRegressions(QStringLiteral(ZLV_SOURCE_DIR "/platform/agentmodel/fuzz/regressions"), fuzzPacketInput);
}

} // namespace
