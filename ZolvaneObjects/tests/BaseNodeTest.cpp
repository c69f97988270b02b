// Document base: text and file round trips, parse and save failures, typed values, item-id
// bookkeeping. CAutomaticUpdate stands in for a generated class where one is needed.
#include "ZolvaneObjects/CAutomaticUpdate.h"
#include "ZolvaneObjects/CBaseNodeSignals.h"
#include "ZolvaneObjects/DomWriter.h"
#include "ZolvaneObjects/tests/XmlTestSupport.h"

#include <QDir>
#include <QFile>

namespace {

// Adds nothing to the base; it only gives these tests their own suite name. GoogleTest builds a
// new fixture object for each test, so state held in its members does not pass from one test to
// the next.
class BaseNodeTest : public XmlTestBase {};

// Each of the five values differs from the default of a fresh object (0, 1, 1, 0, 0), so a load
// that changed nothing would be noticed. One test replaces the exact text dyn_lists="" in here, so
// keep that spelling.
const char kAutomaticUpdate[] =
    "<AutomaticUpdate dyn_lists=\"\"><UpdateEnabled>1</UpdateEnabled><UpdatePeriod>7</UpdatePeriod>"
    "<NotifyUser>0</NotifyUser><DownloadEnabled>1</DownloadEnabled><InstallEnabled>1</InstallEnabled>"
    "</AutomaticUpdate>";

TEST_F(BaseNodeTest, TextFormsWithAndWithoutHeader)
{
    CAutomaticUpdate doc;
    // Taken with the other calls in these tests, the first flag brings in the XML header and
    // schemaVersion, and the second drops the id attribute. With both false the text has an id of
    // -1 and neither of the others.
    const QString plain = doc.toString(false, false);
    EXPECT_FALSE(plain.startsWith("<?xml"));
    EXPECT_TRUE(plain.startsWith("<AutomaticUpdate dyn_lists=\"\" id=\"-1\">\n")) << qPrintable(plain);
    EXPECT_FALSE(plain.contains("schemaVersion"));

    const QString full = doc.toString(true, true);
    // Comparing the whole text pins the default values, the element order, the three-space indent
    // and the final line break at once.
    EXPECT_EQ(full,
              "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
              "<AutomaticUpdate dyn_lists=\"\" schemaVersion=\"1.0\">\n"
              "   <UpdateEnabled>0</UpdateEnabled>\n"
              "   <UpdatePeriod>1</UpdatePeriod>\n"
              "   <NotifyUser>1</NotifyUser>\n"
              "   <DownloadEnabled>0</DownloadEnabled>\n"
              "   <InstallEnabled>0</InstallEnabled>\n"
              "</AutomaticUpdate>\n");
}

TEST_F(BaseNodeTest, ParseFailureFillsOutParametersAndKeepsContent)
{
    CAutomaticUpdate doc;
    // 42 is neither the default 1 nor the 3 in the broken text, so finding 42 afterwards proves
    // that the failed parse touched nothing.
    doc.setUpdatePeriod(42);
    QString text;
    int line = 0, column = 0;
    // The root element is never closed, so the parse fails although UpdatePeriod itself is
    // complete.
    const ZLV_RESULT r = doc.fromString("<AutomaticUpdate>\n<UpdatePeriod>3</UpdatePeriod>\n", false,
                                        &text, &line, &column);
    EXPECT_EQ(r, ZLV_E_XML_LOAD);
    EXPECT_FALSE(text.isEmpty());
    EXPECT_GT(line, 0);
    EXPECT_EQ(doc.GetErrorMessage(),
              QString("Error: %1, line: %2, column: %3.\n").arg(text).arg(line).arg(column));
    EXPECT_EQ(doc.getLoadResult(), ZLV_E_XML_LOAD);
    EXPECT_EQ(doc.getUpdatePeriod(), 42);
}

TEST_F(BaseNodeTest, WrongRootTagFails)
{
    CAutomaticUpdate doc;
    // This text is well formed, so only the root tag check can reject it. The result code is the
    // same as for a syntax error; the message tells the two apart.
    EXPECT_EQ(doc.fromString("<Other/>"), ZLV_E_XML_LOAD);
    EXPECT_EQ(doc.GetErrorMessage(),
              "Error in class 'CAutomaticUpdate': wrong root element with tag name 'Other'");
    EXPECT_EQ(doc.getLoadResult(), ZLV_E_XML_LOAD);
}

TEST_F(BaseNodeTest, RootIdIsReadOrMinusOne)
{
    CAutomaticUpdate doc;
    ASSERT_EQ(doc.fromString(kAutomaticUpdate), ZLV_S_OK);
    EXPECT_EQ(doc.getItemId(), -1);
    QString withId = kAutomaticUpdate;
    // Swaps the empty dyn_lists attribute for id="12". Loading into the same object shows that a
    // second load replaces the earlier -1.
    withId.replace("dyn_lists=\"\"", "id=\"12\"");
    ASSERT_EQ(doc.fromString(withId), ZLV_S_OK);
    EXPECT_EQ(doc.getItemId(), 12);
    EXPECT_EQ(doc.getLoadResult(), ZLV_S_OK);
}

TEST_F(BaseNodeTest, LoadFailures)
{
    CAutomaticUpdate doc;
    // The cast selects the QFile* overload rather than the one taking a file name.
    EXPECT_EQ(doc.loadFromFile(static_cast<QFile*>(nullptr), true), ZLV_E_XML_LOAD);
    EXPECT_EQ(doc.GetErrorMessage(), "Error: loadFromFile - File pointer is NULL!");
    EXPECT_TRUE(logText().contains("Error: loadFromFile - File pointer is NULL!"));

    EXPECT_EQ(doc.loadFromFile(path("missing.xml"), true), ZLV_E_XML_LOAD);
    // Only the start is compared, because the rest of the message carries the error text of the
    // failed open.
    EXPECT_TRUE(doc.GetErrorMessage().startsWith(
        QString("Error: cannot open XML file '%1', err='").arg(path("missing.xml"))));
    // A name that could not be opened must not be remembered, since saveToFile() without arguments
    // relies on the stored name.
    EXPECT_TRUE(doc.getFileName().isEmpty());
}

TEST_F(BaseNodeTest, LoadReopensAFileOpenForWriting)
{
    write("a.xml", kAutomaticUpdate);
    QFile file(path("a.xml"));
    // Append matters here: WriteOnly alone would truncate the file and leave nothing to load. A
    // handle in this mode cannot be read, so the constructor has to reopen it.
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Append));
    CAutomaticUpdate doc(&file);
    EXPECT_EQ(doc.getLoadResult(), ZLV_S_OK);
    EXPECT_EQ(doc.getUpdatePeriod(), 7);
    // The handle ends up closed even though the caller had opened it, so a caller must open it
    // again before further use.
    EXPECT_FALSE(file.isOpen());
    EXPECT_EQ(doc.getFileName(), path("a.xml"));
}

TEST_F(BaseNodeTest, SaveFailures)
{
    CAutomaticUpdate doc;
    EXPECT_EQ(doc.saveToFile(static_cast<QFile*>(nullptr), true, true), ZLV_E_XML_SAVE);
    EXPECT_EQ(doc.GetErrorMessage(), "Error: saveToFile - File pointer is NULL!");
    // Never loaded or saved: there is no file name to save to.
    EXPECT_EQ(doc.saveToFile(), ZLV_E_XML_SAVE);
    EXPECT_EQ(doc.saveToFile(path("no/such/dir.xml"), true, true), ZLV_E_XML_SAVE);
    EXPECT_TRUE(doc.GetErrorMessage().startsWith("Error: cannot open XML file '"));
}

TEST_F(BaseNodeTest, SaveInPlaceCutsTheOldTailAndRemembersTheName)
{
    // The old content is far longer than the saved document, so any bytes left behind would break
    // both the byte comparison and the well-formedness check.
    write("doc.xml", QByteArray(8192, 'x'));
    CAutomaticUpdate doc;
    ASSERT_EQ(doc.saveToFile(path("doc.xml"), false, false), ZLV_S_OK);
    // The save was called with both flags false, yet the file equals toString(true, true). The
    // flags of the two methods therefore do not mean the same thing.
    EXPECT_EQ(read("doc.xml"), doc.toString(true, true).toUtf8());
    EXPECT_EQ(doc.getFileName(), path("doc.xml"));
    EXPECT_TRUE(wellFormed("doc.xml"));

    doc.setUpdatePeriod(9);
    // Writes to the name remembered from the previous save. A second object then reads the file,
    // so the 9 must really have reached the disk.
    ASSERT_EQ(doc.saveToFile(), ZLV_S_OK);
    CAutomaticUpdate back;
    ASSERT_EQ(back.loadFromFile(path("doc.xml"), true), ZLV_S_OK);
    EXPECT_EQ(back.getUpdatePeriod(), 9);
}

TEST_F(BaseNodeTest, SafeSaveWritesTheSameBytesAndLeavesNoTemporaryFile)
{
    CAutomaticUpdate doc;
    doc.setInstallEnabled(true);
    // Written before safe saving is switched on, so this file is the reference for the bytes of an
    // ordinary save.
    ASSERT_EQ(doc.saveToFile(path("plain.xml"), true, true), ZLV_S_OK);
    write("safe.xml", "old content that is longer than nothing at all");
    EXPECT_TRUE(doc.enableSafeSave());
    ASSERT_EQ(doc.saveToFile(path("safe.xml"), false, false), ZLV_S_OK);
    EXPECT_EQ(read("safe.xml"), read("plain.xml"));
    EXPECT_EQ(QDir(m_dir.path()).entryList(QDir::Files).filter(".tmp.").size(), 0);

    // A failed rename removes the temporary file and leaves the target alone.
    QDir().mkdir(path("target-is-dir"));
    // The file inside keeps the directory from being empty, so the rename cannot simply put the
    // new file in its place.
    write("target-is-dir/inner", "x");
    EXPECT_EQ(doc.saveToFile(path("target-is-dir"), true, true), ZLV_E_XML_SAVE);
    EXPECT_EQ(QDir(m_dir.path()).entryList(QDir::Files).filter(".tmp.").size(), 0);
}

TEST_F(BaseNodeTest, SavedTextIsDeterministic)
{
    // Attribute order must not depend on the process's hash seed.
    CAutomaticUpdate doc;
    const QString first = doc.toString(true, false);
    for (int i = 0; i < 20; ++i)
        EXPECT_EQ(doc.toString(true, false), first);
    // The loop compares texts within one process only; this literal start tag also pins the sorted
    // order from one run to the next.
    EXPECT_TRUE(first.contains("<AutomaticUpdate dyn_lists=\"\" id=\"-1\" schemaVersion=\"1.0\">"));
}

// Our writer keeps the DOM library's layout; only the attribute order is ours (sorted).
TEST_F(BaseNodeTest, WriterMatchesTheDomLibraryLayout)
{
    // Between them the inputs cover empty elements, escaped characters, mixed content, CDATA, a
    // comment, a processing instruction, nesting, a quote and line break inside an attribute, a
    // bare root, and input with its own indentation.
    const char* texts[] = {
        "<r a=\"1\"><e/><t>text &amp; &lt;more&gt; ]]&gt;</t><m>mixed <b>bold</b> tail</m>"
        "<c><![CDATA[raw <data>]]></c><!-- note --><?pi some data?><n><d><e x=\"q&quot;&#10;\"/></d></n></r>",
        "<only/>",
        "<a>\n  <b>keep</b>\n</a>",
    };
    for (const char* text : texts) {
        QDomDocument d;
        ASSERT_TRUE(d.setContent(QString(text))) << text;
        d.insertBefore(d.createProcessingInstruction("xml", "version=\"1.0\" encoding=\"UTF-8\""), d.firstChild());
        // No element in the inputs has more than one attribute, so the library's own attribute
        // order cannot cause a difference here.
        EXPECT_EQ(DomWriter::toString(d, 3), d.toString(3)) << text;
    }
    QDomDocument d;
    QDomElement e = d.createElement("e");
    // The names are added out of order, so neither insertion order nor its reverse could pass for
    // the sorted result.
    for (const char* name : {"zeta", "alpha", "mid", "id", "beta"})
        e.setAttribute(name, "v");
    d.appendChild(e);
    EXPECT_EQ(DomWriter::toString(d, 3), "<e alpha=\"v\" beta=\"v\" id=\"v\" mid=\"v\" zeta=\"v\"/>\n");
}

TEST_F(BaseNodeTest, TypedFieldValues)
{
    // The lookup by name succeeds only if the type has been registered with Qt under exactly this
    // spelling, namespace included.
    EXPECT_NE(QMetaType::type("DKW::ParamFieldDataType"), QMetaType::UnknownType);
    CBaseNode node;
    QDomDocument d;
    QDomElement parent = d.createElement("P");
    // For the attribute kind the last argument names the attribute that holds the value; the other
    // kinds pass an empty string.
    node.addNodeValue(&d, &parent, "A", "a<&>\"", DKW::PFD_ATTRIBUTE, "value");
    node.addNodeValue(&d, &parent, "C", "c<data>&", DKW::PFD_CDATA, QString());
    node.addNodeValue(&d, &parent, "T", "text", DKW::PFD_TEXT, QString());
    // The value goes in under a kind made by a cast, and the row for E below expects that no text
    // can be read back.
    node.addNodeValue(&d, &parent, "E", "lost", DKW::ParamFieldDataType(2), QString());
    d.appendChild(parent);

    // Through text and back, so the values survive serialisation.
    QDomDocument again;
    ASSERT_TRUE(again.setContent(d.toString()));
    QDomElement p = again.documentElement();
    struct Row { const char* tag; DKW::ParamFieldDataType kind; const char* attr; bool found; const char* value; };
    // A value is found only when asked for by the kind it was written with: C holds CDATA, so
    // reading it as text fails, and T fails the other way round.
    const Row rows[] = {
        {"A", DKW::PFD_ATTRIBUTE, "value", true, "a<&>\""},
        {"A", DKW::PFD_ATTRIBUTE, "other", false, ""},
        {"C", DKW::PFD_CDATA, "", true, "c<data>&"},
        {"C", DKW::PFD_TEXT, "", false, ""},
        {"T", DKW::PFD_TEXT, "", true, "text"},
        {"T", DKW::PFD_CDATA, "", false, ""},
        {"E", DKW::PFD_TEXT, "", false, ""},
        {"Absent", DKW::PFD_TEXT, "", false, ""},
    };
    for (const Row& row : rows) {
        // Starting from a non-empty string shows that a failed read clears the output instead of
        // leaving the caller's old value.
        QString value = "stale";
        EXPECT_EQ(node.getParamNodeValue(&p, row.tag, value, row.kind, row.attr), row.found) << row.tag;
        EXPECT_EQ(value, QString(row.value)) << row.tag;
    }
}

TEST_F(BaseNodeTest, DynListsAndFullItemPaths)
{
    // Deriving from CBaseNode gives the test access to m_mapDynLists, so it can inspect the parsed
    // pairs directly.
    struct Probe : CBaseNode {
        QMap<QString, int> map() const { return m_mapDynLists; }
    };
    Probe p;
    p.parseDynLists(QString("Product 12 Version 3 Lonely").split(' '));
    EXPECT_EQ(p.map().value("Product"), 12);
    EXPECT_EQ(p.map().value("Version"), 3);
    // Lonely has no number after it and is stored as 0. The fallback of -5 tells a stored 0 from a
    // missing key.
    EXPECT_EQ(p.map().value("Lonely", -5), 0);

    Probe q;
    // Splitting on the double space gives "A", "" and "5". The empty part must be skipped for 5 to
    // reach A.
    q.parseDynLists(QString("A  5").split(' '));
    EXPECT_EQ(q.map().value("A"), 5);
    Probe r;
    // A number with no name before it is dropped, so A is the only entry and its number is 0.
    r.parseDynLists(QString("5 A").split(' '));
    EXPECT_EQ(r.map().value("A", -5), 0);
    EXPECT_EQ(r.map().size(), 1);

    QDomDocument d;
    ASSERT_TRUE(d.setContent(QString("<r><x/><I id=\"4\"/><I/><I id=\"2\"/></r>")));
    QDomElement first = d.documentElement().firstChildElement();
    Probe s;
    EXPECT_EQ(s.updateMaxItemId(first, "I"), 5);
    s.parseDynLists({"I", "9"});
    // The 9 recorded through parseDynLists is higher than anything the elements yield, so it wins.
    EXPECT_EQ(s.updateMaxItemId(first, "I"), 9);
    EXPECT_EQ(s.updateMaxItemId(first, "None"), 0);

    s.setFullItemPath("", "Product", 2);
    EXPECT_EQ(s.getFullItemPath(), "Product[2]");
    // An index of -1 leaves out the brackets, and the dot appears only when there is a parent
    // path.
    s.setFullItemPath("Product[2]", "Version", -1);
    EXPECT_EQ(s.getFullItemPath(), "Product[2].Version");
}

TEST_F(BaseNodeTest, NulCharacterIsPatchedAndOnlyItsPlaceLogged)
{
    // Overriding getXml lets the test hand toString a tree with a NUL character inside its text.
    struct Holder : CBaseNode {
        QDomElement getXml(QDomDocument* d, bool) const override
        {
            QDomElement e = d->createElement("Secret");
            e.appendChild(d->createTextNode(QString("proxy-pass") + QChar(0) + "word"));
            return e;
        }
    } doc;
    const QString text = doc.toString(false, false);
    EXPECT_TRUE(text.contains("proxy-pass word"));
    EXPECT_FALSE(text.contains(QChar(0)));
    const QByteArray log = logText();
    // One affected element gives one log entry, which names the tag but not the text.
    EXPECT_EQ(log.count("null symbols - will be patched"), 1);
    EXPECT_TRUE(log.contains("'Secret'"));
    EXPECT_FALSE(log.contains("proxy-pass")) << "document text must not reach the log";
}

TEST_F(BaseNodeTest, CopyFromImportsKeptElementsIntoItsOwnDocument)
{
    CAutomaticUpdate source;
    // Foreign is not one of the class's own fields, but it is kept on load and written out again.
    ASSERT_EQ(source.fromString("<AutomaticUpdate id=\"3\"><Foreign a=\"1\"><deep/></Foreign>"
                                "<UpdateEnabled>1</UpdateEnabled><UpdatePeriod>1</UpdatePeriod>"
                                "<NotifyUser>1</NotifyUser><DownloadEnabled>1</DownloadEnabled>"
                                "<InstallEnabled>1</InstallEnabled></AutomaticUpdate>"),
              ZLV_S_OK);
    // Allocated on the heap so that the copy can be destroyed while the source is still in use.
    // QDom handles share their nodes, so kept elements have to be imported rather than shared.
    CAutomaticUpdate* copy = new CAutomaticUpdate(&source);
    EXPECT_EQ(copy->getItemId(), 3);
    EXPECT_EQ(copy->toString(false, false), source.toString(false, false));
    const QString expected = source.toString(false, false);
    delete copy; // the source's kept elements must not depend on the copy
    EXPECT_EQ(source.toString(false, false), expected);
    EXPECT_TRUE(expected.contains("<Foreign a=\"1\">"));
}

TEST_F(BaseNodeTest, ReadErrorsAreLogged)
{
    CAutomaticUpdate doc;
    // The root is empty, so required elements are missing; the check below looks for the entry
    // about UpdateEnabled.
    doc.fromString("<AutomaticUpdate/>");
    doc.logReadErrors();
    EXPECT_TRUE(logText().contains("Xml model error: Error in class 'CAutomaticUpdate': tag "
                                   "'UpdateEnabled' does not satisfy 'minOccurs = 1' condition!"));
}

TEST_F(BaseNodeTest, FromStringWithPatchStopsWhenTheBaseFails)
{
    CAutomaticUpdate doc;
    // The patch is valid on its own, so the error must still be the one about the base's root tag.
    EXPECT_EQ(doc.fromStringWithPatch("<Wrong/>", "<AutomaticUpdate/>"), ZLV_E_XML_LOAD);
    EXPECT_TRUE(doc.GetErrorMessage().contains("wrong root element with tag name 'Wrong'"));
    // Here the call reports a load error and still changes the object: UpdatePeriod is 5 from the
    // patch, and InstallEnabled stays true from the base. This result code does not mean that the
    // content is unchanged.
    EXPECT_EQ(doc.fromStringWithPatch(kAutomaticUpdate,
                                      "<AutomaticUpdate><UpdatePeriod>5</UpdatePeriod></AutomaticUpdate>"),
              ZLV_E_XML_LOAD);
    EXPECT_EQ(doc.getUpdatePeriod(), 5);
    EXPECT_TRUE(doc.isInstallEnabled());
}

TEST_F(BaseNodeTest, InRootTextWrapsTheElementWithItsId)
{
    CAutomaticUpdate doc;
    doc.setItemId(4);
    // The wrapped element keeps its id although the header is written, unlike toString(true,
    // true).
    const QString text = doc.toStringInRoot("Wrapper");
    EXPECT_TRUE(text.startsWith("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Wrapper>\n   <AutomaticUpdate"));
    EXPECT_TRUE(text.contains("id=\"4\""));
}

TEST_F(BaseNodeTest, SignalBaseCountsConnections)
{
    CBaseNodeSignals node;
    EXPECT_FALSE(node.hasReceivers());
    QObject receiver;
    // Both signals are inherited from QObject, so the count must cover more than signals a
    // subclass declares. With two connections, dropping the first must still leave hasReceivers()
    // true.
    auto c1 = QObject::connect(&node, &QObject::objectNameChanged, &receiver, [] {});
    auto c2 = QObject::connect(&node, &QObject::destroyed, &receiver, [] {});
    EXPECT_TRUE(node.hasReceivers());
    QObject::disconnect(c1);
    EXPECT_TRUE(node.hasReceivers());
    QObject::disconnect(c2);
    EXPECT_FALSE(node.hasReceivers());
    EXPECT_STREQ(node.metaObject()->className(), "CBaseNodeSignals");
    // The inner cast moves the pointer to the CBaseNode part before it becomes void*. With several
    // bases that address can differ from the object's own.
    EXPECT_EQ(node.qt_metacast("CBaseNode"), static_cast<void*>(static_cast<CBaseNode*>(&node)));
}

} // namespace
