// The documents of the XML command channel and what the computer model reads from and writes
// into packets.
#include "platform/agentmodel/CBaseXmlParser.h"
#include "platform/agentmodel/CNetComputer.h"
#include "platform/agentmodel/CVmConfiguration.h"
#include "platform/agentmodel/CVmHardware.h"
#include "platform/agentmodel/P2VCFGXml.h"
#include "platform/agentmodel/PacketTypes.h"
#include "ZolvaneObjects/tests/DocumentRoundTrip.h"
#include "platform/kestrune/Computer.h"
#include "testsupport/EnvGuard.h"
#include "testsupport/TestFiles.h"
#include "testsupport/Tool.h"

#include <QTemporaryDir>

#include <thread>

namespace {

// The disk list further down spells this same UUID out as text, and that test compares the parsed
// value with this constant.
const QUuid kSession("{6f9619ff-8b86-d011-b42d-00cf4fc964ff}");

// Fills each field with a recognisable value; the caller owns the result. The password holds <, >,
// & and a quote so that XML escaping is exercised. HandshakeReplyCarriesNoSecrets searches replies
// for pieces of these values, so a change here must be made there too, or that search would pass
// without testing anything.
CAuthInfo* sampleAuth()
{
    auto* a = new CAuthInfo;
    a->setAuthType(2);
    a->setDomain(QStringLiteral("WORKGROUP"));
    // The two bytes are one non-ASCII letter in UTF-8, which shows that names survive the trip
    // through XML.
    a->setUserName(QString::fromUtf8("j\xc3\xb6rg"));
    a->setPassword(QStringLiteral("pa<ss>&\"word"));
    a->setCheckData(QStringLiteral("{1b4e28ba-2fa1-11d2-883f-0016d3cca427}"));
    a->setUserId(1000);
    // The path must not be empty: the reply test relies on it to have the check data echoed.
    a->setCheckFilePath(QStringLiteral("/tmp/{a}"));
    a->setPasscodeAuth1(QStringLiteral("p1"));
    a->setPasscodeAuth2(QStringLiteral("p2"));
    return a;
}

// Each row pairs a class name with a function that builds a filled sample. Values differ from the
// defaults where possible, since a field that is lost on the way would otherwise read back the
// same.
const DocumentClass kClasses[] = {
    describe<CHandShake>("CHandShake", [] { return new CHandShake(8, kSession); }),
    describe<CAuthInfo>("CAuthInfo", sampleAuth),
    describe<CompatibilityInfo>("CompatibilityInfo", [] {
        auto* c = new CompatibilityInfo;
        c->addSupportedPacket(119);
        // The largest 32-bit number, which would not survive being read as a signed int.
        c->addSupportedPacket(4294967295u);
        return c;
    }),
    describe<PeerInfo>("PeerInfo", [] {
        auto* p = new PeerInfo(2, 1);
        p->setModes(3);
        return p;
    }),
    describe<CRsmMigrationInfo>("CRsmMigrationInfo", [] {
        auto* m = new CRsmMigrationInfo;
        m->setSessionId(kSession);
        // The moment is given in UTC and then converted, so it is the same instant in whatever
        // time zone the test runs.
        m->setStartTime(QDateTime(QDate(2014, 9, 4), QTime(10, 39, 5), Qt::UTC).toLocalTime());
        m->setHostName(QStringLiteral("agent-host"));
        m->setPort(1623);
        m->setState(4);
        return m;
    }),
    describe<CVmConfiguration>("CVmConfiguration", [] {
        auto* c = new CVmConfiguration;
        c->getVmHardwareList()->getCpu()->setNumber(4);
        c->getVmHardwareList()->getMemory()->setRamSize(3072);
        c->getVmSettings()->getVmCommonOptions()->setOsVersion(0x80A);
        c->getVmSettings()->getVmProfile()->setType(2);
        c->getVmSettings()->getVmRuntimeOptions()->setSystemFlags(QStringLiteral("HVM"));
        c->getVmSettings()->getVmRuntimeOptions()->getFullScreen()->setScaleViewMode(2);
        c->getVmSettings()->getVmTools()->getSmartMouse()->setEnabled(true);
        c->getVmSettings()->getVmTools()->getSharedFolders()->getHostSharing()->setShareUserHomeDir(true);
        return c;
    }),
};

// Runs the round-trip tests once for each row of the table, with documentClassName supplying the
// readable part of the test name.
INSTANTIATE_TEST_SUITE_P(AgentModel, DocumentRoundTripTest, ::testing::ValuesIn(kClasses), documentClassName);

TEST(AgentDocuments, EveryFieldIsOptionalWhenRead)
{
    CAuthInfo auth;
    // An empty element must read without error or warning, and the user id then holds its default
    // of -1, not 0, which is a real user on Linux.
    ASSERT_EQ(auth.fromString(QStringLiteral("<AuthInfo/>")), ZLV_S_OK) << qPrintable(auth.GetErrorMessage());
    EXPECT_EQ(auth.getUserId(), -1);
    EXPECT_TRUE(auth.GetWarnings().isEmpty());
    CHandShake hs;
    // A malformed UUID doesn't fail the document either; it reads as the null UUID, and the
    // missing version as 0.
    ASSERT_EQ(hs.fromString(QStringLiteral("<HandShake><SessionId>not a uuid</SessionId></HandShake>")), ZLV_S_OK);
    EXPECT_EQ(hs.getVersion(), 0u);
    EXPECT_TRUE(hs.getSessionId().isNull());
    CompatibilityInfo c;
    ASSERT_EQ(c.fromString(QStringLiteral("<CompatibilityInfo><SupportedPacket>119</SupportedPacket></CompatibilityInfo>")),
              ZLV_S_OK);
    EXPECT_TRUE(c.IsPacketSupported(119));
    EXPECT_FALSE(c.IsPacketSupported(11));
    CRsmMigrationInfo m;
    m.setHostName(QStringLiteral("h"));
    m.setSessionId(kSession);
    m.setState(3);
    // Clear must restore the state of a new object, which is checked by comparing the written text
    // of both and so covers what is written, beyond the three fields set here.
    m.Clear();
    EXPECT_EQ(m.toString(false, true), CRsmMigrationInfo().toString(false, true));
    // True even for an empty object, so the answer belongs to the class and doesn't depend on
    // which fields are filled.
    EXPECT_TRUE(CAuthInfo().holdsSecrets());
}

// The host networking code and the agent's machine descriptions share one adapter class: a program
// linking both once held two classes of that name with different layouts.
TEST(AgentDocuments, SourceMachineAdapterKeepsItsFieldsThroughXml)
{
    // The first adapter carries values of its own and the second none, so the test covers both
    // fields that are written and defaults that must come back: host-only type and a bound index
    // of -1.
    CVmHardware hardware;
    auto* adapter = new CVmGenericNetworkAdapter;
    adapter->setEmulatedType(ZNA_BRIDGED);
    adapter->setSystemName(QStringLiteral("vif3.0"));
    adapter->setIndex(3);
    hardware.addNetworkAdapter(adapter);
    hardware.addNetworkAdapter(new CVmGenericNetworkAdapter);

    CVmHardware read;
    ASSERT_EQ(read.fromString(hardware.toString(false, false)), ZLV_S_OK) << qPrintable(read.GetErrorMessage());
    EXPECT_TRUE(read.GetWarnings().isEmpty());
    ASSERT_EQ(read.m_lstNetworkAdapter.size(), 2);
    EXPECT_EQ(read.m_lstNetworkAdapter[0]->getEmulatedType(), ZNA_BRIDGED);
    EXPECT_EQ(read.m_lstNetworkAdapter[0]->getSystemName(), QStringLiteral("vif3.0"));
    EXPECT_EQ(read.m_lstNetworkAdapter[0]->getIndex(), 3);
    EXPECT_EQ(read.m_lstNetworkAdapter[1]->getEmulatedType(), ZNA_HOST_ONLY);
    EXPECT_EQ(read.m_lstNetworkAdapter[1]->getBoundAdapterIndex(), -1);
}

// The request shared by the tests below. Its version 9, number 17 and notification 4 are distinct
// on purpose for the reply test, which expects the last two back but a different version.
QString handshakeRequest()
{
    P2VXML p;
    p.setPacketVersion(QStringLiteral("9"));
    p.setPacketType(P2V::PT_HANDSHAKE);
    p.setNotification(4);
    p.setPacketNumber(17);
    p.setBodyDocument(CHandShake(9, kSession));
    // setBodyDocument takes the object by reference, so the sample from sampleAuth has to be freed
    // here.
    std::unique_ptr<CAuthInfo> auth(sampleAuth());
    p.setBodyDocument(*auth);
    // Two disks without any details, the second with a partition outside a Partitions element. The
    // text must be kept as it is, and the count of disks to capture must come to 2.
    EXPECT_TRUE(p.setBodyElementText(QStringLiteral("<DiskList><Disk/><Disk><Partition/></Disk></DiskList>")));
    return p.xmlDocumentString();
}

// A begin request with the client's lists as docs/ioc-protocol.md describes them.
QString listsRequest(const QString& disks, const QString& volumes)
{
    P2VXML p;
    p.setPacketVersion(QStringLiteral("9"));
    p.setPacketType(P2V::PT_HANDSHAKE);
    p.setPacketNumber(18);
    // EXPECT and not ASSERT, because an ASSERT returns without a value and can't be used in a
    // function that returns a string.
    EXPECT_TRUE(p.setBodyElementText(disks));
    EXPECT_TRUE(p.setBodyElementText(volumes));
    return p.xmlDocumentString();
}

TEST(NetComputer, ListsReadAsDocumentsAndBackAsText)
{
    // The first disk is complete and has one selected partition out of two; the second has a type
    // and nothing else, to show that missing parts read as empty.
    const QString disks = QStringLiteral(
        "<DiskList><Disk><Uuid>{6f9619ff-8b86-d011-b42d-00cf4fc964ff}</Uuid><Type>2</Type><Number>3</Number>"
        "<Partitions><Partition><Number>1</Number><Selected>1</Selected></Partition>"
        "<Partition><Number>2</Number></Partition></Partitions></Disk><Disk><Type>0</Type></Disk></DiskList>");
    // Of the three volumes only vg0/lv1 is both LVM and selected. The second is LVM but not
    // selected, and the third is selected but of another kind, so each condition is tested
    // separately.
    const QString volumes = QStringLiteral(
        "<VolumeList><Volume><Kind>2</Kind><Name>vg0/lv1</Name><Selected>1</Selected></Volume>"
        "<Volume><Kind>2</Kind><Name>vg0/lv2</Name></Volume>"
        "<Volume><Kind>1</Kind><Uuid>{1b4e28ba-2fa1-11d2-883f-0016d3cca427}</Uuid><Selected>1</Selected></Volume>"
        "</VolumeList>");
    CNetComputer computer;
    P2VXML request;
    ASSERT_TRUE(request.loadXML(listsRequest(disks, volumes)));
    ASSERT_TRUE(computer.deserializeDiskList(request));
    ASSERT_TRUE(computer.deserializeVolumeList(request));

    const CDiskList list = computer.diskList();
    ASSERT_EQ(list.GetCount(), 2);
    const CDisk* gpt = list.GetDisk(0);
    EXPECT_EQ(gpt->getUuid(), kSession);
    EXPECT_EQ(gpt->getType(), quint32(CDisk::TypeGpt));
    EXPECT_EQ(gpt->getNumber(), 3u);
    ASSERT_EQ(gpt->GetPartitions().GetCount(), 2);
    EXPECT_EQ(gpt->GetPartitions().partition(1)->getNumber(), 2u);
    // IsMarked takes the position in the list, not the partition number: position 0 is partition
    // 1, the selected one.
    EXPECT_TRUE(gpt->GetPartitions().IsMarked(0));
    EXPECT_FALSE(gpt->GetPartitions().IsMarked(1));
    EXPECT_EQ(list.GetDisk(1)->GetPartitions().GetCount(), 0);
    // A position past the end gives null, so callers can test the pointer.
    EXPECT_EQ(list.GetDisk(2), nullptr);

    const CVolumeList vols = computer.volumeList();
    ASSERT_EQ(vols.GetCount(), 3);
    EXPECT_EQ(vols.volume(2)->getUuid(), QUuid(QStringLiteral("{1b4e28ba-2fa1-11d2-883f-0016d3cca427}")));
    EXPECT_EQ(vols.selectedLvmVolumes(), QStringList{QStringLiteral("vg0/lv1")});

    // What the agent keeps of a list it builds reads back the same.
    CNetComputer other;
    // Lists set as objects must give the same text as those parsed from a request, so the two ways
    // into the model are interchangeable.
    other.setDiskList(list);
    other.setVolumeList(vols);
    EXPECT_EQ(other.diskList().toString(false, true), list.toString(false, true));
    EXPECT_EQ(other.volumeList().toString(false, true), vols.toString(false, true));
}

TEST(NetComputer, DeserializeReadsTheRequestsBody)
{
    CNetComputer computer;
    P2VXML request;
    ASSERT_TRUE(request.loadXML(handshakeRequest()));
    CHandShake handShake;
    EXPECT_TRUE(readBodyDocument(request, QStringLiteral("HandShake"), handShake));
    EXPECT_EQ(handShake.getSessionId(), kSession);
    CAuthInfo auth;
    EXPECT_TRUE(readBodyDocument(request, QStringLiteral("AuthInfo"), auth));
    EXPECT_EQ(auth.getPassword(), QStringLiteral("pa<ss>&\"word"));
    EXPECT_TRUE(computer.deserializeDiskList(request));
    // The list comes back character for character, bare elements included, although nothing in it
    // has a value.
    EXPECT_EQ(computer.diskListXml(), QStringLiteral("<DiskList><Disk/><Disk><Partition/></Disk></DiskList>"));
    computer.setNumberOfDisksToCapture();
    EXPECT_EQ(computer.numberOfDisksToCapture(), 2);

    // Absent documents are reset, not left from an earlier request.
    CompatibilityInfo compatibility;
    // Filled beforehand so that the reset is visible: the packet has no such document, and the
    // reader must both report that and clear the 119.
    compatibility.addSupportedPacket(119);
    EXPECT_FALSE(readBodyDocument(request, QStringLiteral("CompatibilityInfo"), compatibility));
    EXPECT_FALSE(compatibility.IsPacketSupported(119));
    EXPECT_FALSE(computer.deserializeVolumeList(request));
    EXPECT_TRUE(computer.volumeListXml().isEmpty());

    // A request without the document resets what an earlier one left.
    EXPECT_FALSE(readBodyDocument(P2VXML(), QStringLiteral("AuthInfo"), auth));
    // The same rule with an empty packet: the user id was 1000 from the first read and falls back
    // to -1.
    EXPECT_EQ(auth.getUserId(), -1);
}

TEST(NetComputer, HandshakeReplyCarriesNoSecrets)
{
    CNetComputer computer;
    auto request = std::make_shared<P2VXML>();
    ASSERT_TRUE(request->loadXML(handshakeRequest()));
    CHandShake handShake;
    CAuthInfo auth;
    ASSERT_TRUE(readBodyDocument(*request, QStringLiteral("HandShake"), handShake));
    ASSERT_TRUE(readBodyDocument(*request, QStringLiteral("AuthInfo"), auth));
    computer.setPeerInfo(PeerInfo(2, 1));

    // The reply is in the version of the request's connection, an older client's here.
    const Relocor::IOChannel::LinkRef none;
    // The session is given version 8 while the request itself says 9. The reply must carry 8,
    // which proves that the version comes from the session and not from the packet being answered.
    CBaseXmlParser parser(&computer, P2V::Incoming{request, none, std::make_shared<P2V::Session>(none, 8)});
    // A lambda that captures by reference, so the second call further down sees the changed auth
    // and replaces the parser's reply.
    const auto answer = [&] {
        parser.answer(P2V::Reply(P2V::PT_HANDSHAKE_REPLY, Global::ErrLocalCredentialsStage2)
                          .withBody(computer.handshakeReplyBody(handShake, auth)));
    };
    answer();

    P2VXML reply;
    // The reply is parsed again from its text, so the checks see what a client would receive and
    // not the objects it was made from.
    ASSERT_TRUE(reply.loadXML(parser.reply().xmlDocumentString()));
    EXPECT_EQ(reply.packetType(), 55u);
    EXPECT_EQ(reply.packetSubmit(), 2u);
    EXPECT_EQ(reply.packetNumber(), 17u);
    EXPECT_EQ(reply.notification(), 4u);
    EXPECT_EQ(reply.packetVersion(), QStringLiteral("8"));
    EXPECT_EQ(reply.errorCode(), Global::ErrLocalCredentialsStage2);
    EXPECT_TRUE(reply.errorTime().isValid());
    CAuthInfo echoed;
    QDomElement e = reply.bodyElement(QStringLiteral("AuthInfo"));
    // Of the credentials just the check file path and its data come back.
    ASSERT_EQ(echoed.readXml(&e, QString(), false), ZLV_S_OK);
    EXPECT_EQ(echoed.getCheckFilePath(), QStringLiteral("/tmp/{a}"));
    EXPECT_EQ(echoed.getCheckData(), QStringLiteral("{1b4e28ba-2fa1-11d2-883f-0016d3cca427}"));
    // The search runs over the raw text, so the password is looked for in its escaped form; a
    // plain < would never match. The user name is looked for by its ending and closing tag, which
    // avoids the non-ASCII letter.
    for (const char* secret : {"pa&lt;ss", "rg</UserName>", "p1", "p2", "WORKGROUP"})
        EXPECT_FALSE(parser.reply().xmlDocumentString().contains(QLatin1String(secret))) << secret;
    for (const char* doc : {"HandShake", "CompatibilityInfo", "PeerInfo"})
        EXPECT_FALSE(reply.bodyElement(QLatin1String(doc)).isNull()) << doc;

    // A stored key (no check file) is never echoed.
    auth.setCheckFilePath(QString());
    // Answered again with the path emptied and the check data still set: without a path the data
    // must disappear from the reply, and its first eight characters are enough to detect it.
    answer();
    EXPECT_FALSE(parser.reply().xmlDocumentString().contains(QLatin1String("1b4e28ba")));
}

// The model's own table: the requests only the agent's server computer serves are answered as not
// supported (the migration's ranges too, replies and gaps without an answer), the operations are
// recorded as such, and what has no handler is no request at all. A handler set over one serves.
TEST(NetComputer, TheModelsHandlersAnswerNotSupported)
{
    CNetComputer computer;
    auto* xml = new P2VCFGXml(&computer);   // the computer's child
    // Serves one packet of the given type and folds the outcome into a line of reply type, error
    // code in hex and description. With an empty description the line ends in a space, which is
    // why the expected texts below do too.
    const auto serve = [&](PACKET_TYPE type) {
        auto request = std::make_shared<P2VXML>();
        request->setPacketType(type);
        CBaseXmlParser parser(&computer, P2V::Incoming{request, Relocor::IOChannel::LinkRef(), nullptr});
        xml->serve(parser);
        return parser.hasReply() ? QStringLiteral("%1 0x%2 %3").arg(parser.reply().packetType())
                                       .arg(parser.reply().errorCode(), 0, 16).arg(parser.reply().errorDescription())
                                 : QStringLiteral("no reply");
    };
    // Three outcomes are expected: a reply with the bare code, a reply that also names the
    // operation, and none at all. The reply type isn't always the request plus one: 13 is answered
    // by 28.
    const struct {
        PACKET_TYPE request;
        const char* reply;
    } rows[] = {
        {54, "55 0x8b17065 "},  {93, "94 0x8b17065 "},  {84, "85 0x8b17065 "},   {86, "87 0x8b17065 "},
        {13, "28 0x8b17065 "},  {96, "97 0x8b17065 "},  {117, "118 0x8b17065 "}, {114, "115 0x8b17065 "},
        {85, "no reply"},       {80, "no reply"},
        {24, "25 0x8b17065 Operation 24 is not supported"}, {29, "30 0x8b17065 Operation 29 is not supported"},
        {33, "no reply"},
    };
    for (const auto& row : rows)
        EXPECT_EQ(serve(row.request), QString::fromLatin1(row.reply)) << row.request;
    for (PACKET_TYPE type : {0u, 12u, 55u, 74u, 89u, 116u, 121u})
        EXPECT_FALSE(xml->handlers().find(type)) << type;

    // Setting a handler for 54 takes the place of the one that answered "not supported" above, on
    // the same object, so the order of these steps matters.
    xml->handlers().setRequest(54, [](const P2V::Incoming&) { return P2V::Reply(55, Global::ErrorSuccess); });
    EXPECT_EQ(serve(54), QStringLiteral("55 0x8000000 "));
    // An operation returns only an error record. The packet type 55 still appears in the reply, so
    // it comes from the table and not from the handler.
    xml->handlers().setOperation(54, [](const P2V::Incoming&) { return ErrorRecord{Global::ErrCancelled, QString(), QStringLiteral("stopped")}; });
    EXPECT_EQ(serve(54), QStringLiteral("55 0x8b17026 stopped"));
}

TEST(LocalComputer, DiskApiComputerOfThisHost)
{
    TraceLogCapture log;
    QTemporaryDir dir;
    const QString image = dir.filePath(QStringLiteral("disk.img"));
    ASSERT_TRUE(writeFile(image, QByteArray()));
    // The file is extended to 8 MiB without writing data, then given a DOS label and one 4 MiB
    // Linux partition, so the disk API has a real table to read without touching the host's disks.
    ASSERT_TRUE(QFile::resize(image, 8 << 20));
    ASSERT_TRUE(toolSucceeds(QStringLiteral("sfdisk"), {QStringLiteral("-q"), image}, "label: dos\n,4M,L\n"));
    EnvGuard env;
    env.set("ZLV_KESTRUNE_DISKS", QFile::encodeName(image));

    CLocalComputer computer;
    // Creating the computer before the API is started must leave the pointer null and log the
    // reason, not fail.
    computer.createIComputer();
    EXPECT_EQ(computer.getIComputer(), nullptr);
    EXPECT_TRUE(log.contains(QStringLiteral("the disk API session is not started")));

    CLocalComputer::StartDaApi();
    EXPECT_TRUE(CLocalComputer::IsDaApiStarted());
    computer.createIComputer();
    Zolvane::Kestrune::IComputer* held = computer.getIComputer();
    ASSERT_NE(held, nullptr);
    EXPECT_EQ(held->GetDiskCount(), 1u);
    // A second call while one is held keeps the same object, so pointers already handed out stay
    // valid.
    computer.createIComputer();
    EXPECT_EQ(computer.getIComputer(), held);
    // The release has to come before the next case: as a held computer is kept, the missing disk
    // would otherwise not be tried at all.
    computer.releaseIComputer();
    EXPECT_EQ(computer.getIComputer(), nullptr);

    // A path that doesn't exist gives a null computer and a message different from the one for an
    // API that isn't started.
    env.set("ZLV_KESTRUNE_DISKS", QFile::encodeName(dir.filePath(QStringLiteral("missing"))));
    computer.createIComputer();
    EXPECT_EQ(computer.getIComputer(), nullptr);
    EXPECT_TRUE(log.contains(QStringLiteral("the disk API could not open this host's disks")));
    env.set("ZLV_KESTRUNE_DISKS", QFile::encodeName(image));
    computer.createIComputer();   // released with the computer
    // The API is stopped while a computer is still held, so that one is released after the stop,
    // when the local object goes out of scope.
    CLocalComputer::StopDaApi();
    EXPECT_FALSE(CLocalComputer::IsDaApiStarted());
}

} // namespace
