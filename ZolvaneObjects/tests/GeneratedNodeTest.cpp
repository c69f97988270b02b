// The generated-class pattern: reading, writing, occurrence checks, patch reads, item ids, kept
// foreign elements, copies and change signals, on CAutomaticUpdate and two test documents that
// between them use every member kind.
#include "ZolvaneObjects/CAutomaticUpdate.h"
#include "ZolvaneObjects/CTestBook.h"
#include "ZolvaneObjects/CTestShelf.h"
#include "ZolvaneObjects/tests/XmlTestSupport.h"

namespace {

// Puts generated document classes through reads, writes, patches, copies and signals, using a flat
// document of five required fields and a shelf that holds notes, books and a child document. A
// full read starts from the defaults, while a patch read, chosen by the second argument of
// fromString, starts from the present content. A read that fails keeps what it had stored by then,
// and several tests depend on this. Repeated book ids stay in memory until syncItemIds is called,
// although the written XML already has unique ones. Tests that match books by id therefore call it
// first.
class GeneratedNodeTest : public XmlTestBase {};

QString automaticUpdate(const QString& children)
{
    return "<AutomaticUpdate>" + children + "</AutomaticUpdate>";
}

// UpdatePeriod 7 and NotifyUser 0 differ from the defaults 1 and true, so a value that was kept
// can be told from one that was reset. Several tests edit this text by exact match, so its
// spelling matters to them.
const char kAllFive[] = "<UpdateEnabled>1</UpdateEnabled><UpdatePeriod>7</UpdatePeriod>"
                        "<NotifyUser>0</NotifyUser><DownloadEnabled>1</DownloadEnabled>"
                        "<InstallEnabled>1</InstallEnabled>";

TEST_F(GeneratedNodeTest, ChildrenInAnyOrderAreReadAndWrittenInSchemaOrder)
{
    CAutomaticUpdate doc;
    ASSERT_EQ(doc.fromString(automaticUpdate(
                  "<InstallEnabled>1</InstallEnabled><NotifyUser>0</NotifyUser><UpdatePeriod>30</UpdatePeriod>"
                  "<DownloadEnabled>1</DownloadEnabled><UpdateEnabled>1</UpdateEnabled>")),
              ZLV_S_OK);
    EXPECT_TRUE(doc.isUpdateEnabled());
    EXPECT_EQ(doc.getUpdatePeriod(), 30);
    EXPECT_FALSE(doc.isNotifyUser());
    EXPECT_TRUE(doc.isDownloadEnabled());
    EXPECT_TRUE(doc.isInstallEnabled());
    EXPECT_TRUE(doc.GetWarnings().isEmpty());
    const QString text = doc.toString(false, true);
    EXPECT_LT(text.indexOf("UpdateEnabled"), text.indexOf("UpdatePeriod"));
    EXPECT_LT(text.indexOf("UpdatePeriod"), text.indexOf("NotifyUser"));
    EXPECT_LT(text.indexOf("DownloadEnabled"), text.indexOf("InstallEnabled"));
}

TEST_F(GeneratedNodeTest, ValueTextForms)
{
    struct Row { const char* text; bool flag; int period; };
    // Each text goes into a flag and a number at once. Both are parsed as numbers: -3 is nonzero
    // and gives true, while "true", "letters" and the empty text give 0 and false. None of these
    // forms makes the read fail.
    const Row rows[] = {
        {"1", true, 1},    {"true", false, 0}, {"2", true, 2},     {"", false, 0},
        {"0", false, 0},   {"-3", true, -3},   {"letters", false, 0},
        {"4294967297", true, 1}, // read as 64-bit, low 32 bits kept
    };
    for (const Row& row : rows) {
        CAutomaticUpdate doc;
        const QString value = row.text;
        // The closing tag is part of the search text because other flags hold 1 as well; without
        // it the replacement would reach them too.
        ASSERT_EQ(doc.fromString(automaticUpdate(QString(kAllFive)
                                                     .replace(">1</UpdateEnabled>", ">" + value + "</UpdateEnabled>")
                                                     .replace(">7</UpdatePeriod>", ">" + value + "</UpdatePeriod>"))),
                  ZLV_S_OK);
        EXPECT_EQ(doc.isUpdateEnabled(), row.flag) << row.text;
        EXPECT_EQ(doc.getUpdatePeriod(), row.period) << row.text;
    }
}

TEST_F(GeneratedNodeTest, MissingRequiredFieldFailsWithFirstInOrderAfterResettingDefaults)
{
    // The values set here must not outlive a full read. The input lacks NotifyUser and
    // DownloadEnabled, and the message names only the first of them in field order. Although the
    // read fails, the period 5 has already been stored, and the two missing flags hold their
    // defaults, true and false.
    CAutomaticUpdate doc;
    doc.setUpdatePeriod(99);
    doc.setInstallEnabled(true);
    EXPECT_EQ(doc.fromString(automaticUpdate("<UpdateEnabled>1</UpdateEnabled><UpdatePeriod>5</UpdatePeriod>"
                                             "<InstallEnabled>1</InstallEnabled>")),
              ZLV_E_XML_LOAD);
    EXPECT_EQ(doc.GetErrorMessage(),
              "Error in class 'CAutomaticUpdate': tag 'NotifyUser' does not satisfy 'minOccurs = 1' condition");
    EXPECT_EQ(doc.getUpdatePeriod(), 5);
    EXPECT_TRUE(doc.isNotifyUser()) << "a full read starts from the defaults";
    EXPECT_FALSE(doc.isDownloadEnabled());
}

TEST_F(GeneratedNodeTest, PatchReadKeepsAbsentFieldsButStillChecksThem)
{
    CAutomaticUpdate doc;
    ASSERT_EQ(doc.fromString(automaticUpdate(kAllFive)), ZLV_S_OK);
    // The check for required fields looks at the elements in the patch and not at what the object
    // already holds, so a patch with one field fails. It has still taken effect: the period is 12
    // and the other four keep their values. A caller can't take the error to mean that nothing
    // changed.
    EXPECT_EQ(doc.fromString(automaticUpdate("<UpdatePeriod>12</UpdatePeriod>"), true), ZLV_E_XML_LOAD);
    EXPECT_EQ(doc.GetErrorMessage(),
              "Error in class 'CAutomaticUpdate': tag 'UpdateEnabled' does not satisfy 'minOccurs = 1' condition");
    EXPECT_EQ(doc.getUpdatePeriod(), 12);
    EXPECT_TRUE(doc.isUpdateEnabled());
    EXPECT_FALSE(doc.isNotifyUser());
    EXPECT_TRUE(doc.isDownloadEnabled());
    EXPECT_TRUE(doc.isInstallEnabled());

    // Patches add up even when each one reports an error: the 12 from the patch before is still
    // there.
    EXPECT_EQ(doc.fromString(automaticUpdate("<InstallEnabled>0</InstallEnabled>"), true), ZLV_E_XML_LOAD);
    EXPECT_FALSE(doc.isInstallEnabled());
    EXPECT_EQ(doc.getUpdatePeriod(), 12);
}

TEST_F(GeneratedNodeTest, FieldTwiceKeepsTheLastAndAttributesOnlyWhileChildrenAreWalked)
{
    CAutomaticUpdate doc;
    // A repeated field is no error and gives no warning. The 8 comes after the 7 and overwrites
    // it.
    ASSERT_EQ(doc.fromString(automaticUpdate(QString(kAllFive) + "<UpdatePeriod>8</UpdatePeriod>")), ZLV_S_OK);
    EXPECT_EQ(doc.getUpdatePeriod(), 8);
    EXPECT_TRUE(doc.GetWarnings().isEmpty());

    // The five attributes are all present, but the root has no child elements to walk, so none of
    // them is looked at and the first field counts as missing.
    EXPECT_EQ(doc.fromString("<AutomaticUpdate UpdateEnabled=\"1\" UpdatePeriod=\"3\" NotifyUser=\"1\" "
                             "DownloadEnabled=\"1\" InstallEnabled=\"1\"/>"),
              ZLV_E_XML_LOAD);
    EXPECT_TRUE(doc.GetErrorMessage().contains("'UpdateEnabled'"));

    // The attribute form on a child element supplies the field.
    ASSERT_EQ(doc.fromString(automaticUpdate("<X UpdatePeriod=\"44\"/>" + QString(kAllFive).remove("<UpdatePeriod>7</UpdatePeriod>"))),
              ZLV_S_OK);
    EXPECT_EQ(doc.getUpdatePeriod(), 44);
}

TEST_F(GeneratedNodeTest, ForeignElementsComeBackBetweenTheSameNeighbours)
{
    // Puts foreign elements in each kind of place: before the first field, two together between
    // UpdatePeriod and NotifyUser, and after the last field. They also carry an attribute, a
    // nested element and a CDATA section, so content has to survive as well as position.
    write("in.xml", "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                    "<AutomaticUpdate>"
                    "<Head kind=\"first\"><sub a=\"1\">text</sub></Head>"
                    "<UpdateEnabled>1</UpdateEnabled><UpdatePeriod>7</UpdatePeriod>"
                    "<Middle><![CDATA[x<y]]></Middle><Middle2/>"
                    "<NotifyUser>0</NotifyUser><DownloadEnabled>1</DownloadEnabled><InstallEnabled>1</InstallEnabled>"
                    "<Tail>end</Tail>"
                    "</AutomaticUpdate>");
    CAutomaticUpdate doc;
    ASSERT_EQ(doc.loadFromFile(path("in.xml"), true), ZLV_S_OK);
    ASSERT_EQ(doc.saveToFile(path("out1.xml"), true, true), ZLV_S_OK);
    const QString text = QString::fromUtf8(read("out1.xml"));
    const int head = text.indexOf("<Head"), enabled = text.indexOf("<UpdateEnabled>");
    const int period = text.indexOf("<UpdatePeriod>"), middle = text.indexOf("<Middle>");
    const int middle2 = text.indexOf("<Middle2/>"), notify = text.indexOf("<NotifyUser>");
    const int install = text.indexOf("<InstallEnabled>"), tail = text.indexOf("<Tail>");
    EXPECT_TRUE(head >= 0 && head < enabled);
    // Two foreign elements in the same gap must also keep their order among themselves.
    EXPECT_TRUE(period < middle && middle < middle2 && middle2 < notify);
    EXPECT_TRUE(install < tail);
    EXPECT_TRUE(wellFormed("out1.xml"));

    CAutomaticUpdate again;
    ASSERT_EQ(again.loadFromFile(path("out1.xml"), true), ZLV_S_OK);
    ASSERT_EQ(again.saveToFile(path("out2.xml"), true, true), ZLV_S_OK);
    // The first save may lay out the input differently, so it isn't compared with in.xml. From
    // then on, loading and saving must reproduce the file byte for byte.
    EXPECT_EQ(read("out1.xml"), read("out2.xml"));
    // Canonical XML replaces a CDATA section by escaped text, so the check on Middle holds
    // whichever of the two forms the writer used.
    const QByteArray canonical = c14n("out2.xml");
    EXPECT_EQ(canonical, c14n("out1.xml"));
    EXPECT_TRUE(canonical.contains("<Head kind=\"first\">"));
    EXPECT_TRUE(canonical.contains("<sub a=\"1\">text</sub>"));
    EXPECT_TRUE(canonical.contains("<Middle>x&lt;y</Middle>"));
    EXPECT_TRUE(canonical.contains("<Tail>end</Tail>"));
}

// Holds both id problems at once: two books share id 3 and a third has none. In dyn_lists the
// number belongs to Book and is its next id; Note is a list of plain strings and has no counter.
const char kShelf[] =
    "<Shelf dyn_lists=\"Note Book 2\">"
    "<Label>main</Label><Note>a</Note><Note>b</Note>"
    "<Book id=\"3\"><Title>one</Title><Pages>10</Pages></Book>"
    "<Book id=\"3\"><Title>two</Title><Pages>20</Pages></Book>"
    "<Book><Title>three</Title></Book>"
    "</Shelf>";

QList<int> ids(const CTestShelf& shelf)
{
    QList<int> out;
    for (const CTestBook* b : shelf.m_lstBook)
        out << b->getItemId();
    return out;
}

TEST_F(GeneratedNodeTest, RepeatedItemIdsAreRenumbered)
{
    CTestShelf shelf;
    ASSERT_EQ(shelf.fromString(kShelf), ZLV_S_OK);
    // The read keeps the repeated 3 as it stands. The counter starts at 2 but has to pass the ids
    // it meets, so the book without one gets 4.
    EXPECT_EQ(ids(shelf), (QList<int>{3, 3, 4}));
    EXPECT_EQ(shelf.getNote(), (QStringList{"a", "b"}));

    QDomDocument d;
    const QDomElement e = shelf.getXml(&d, false);
    // On writing, the second 3 is replaced by the next id, 5, which leaves 6 as the counter. This
    // happens in the XML only; the books themselves still hold 3, 3, 4.
    EXPECT_EQ(e.attribute("dyn_lists"), "Note Book 6");
    QList<int> written;
    for (QDomElement b = e.firstChildElement("Book"); !b.isNull(); b = b.nextSiblingElement("Book"))
        written << b.attribute("id").toInt();
    EXPECT_EQ(written, (QList<int>{3, 5, 4}));
    EXPECT_EQ(ids(shelf), (QList<int>{3, 3, 4})) << "getXml changes nothing";

    // Applies to the books the same numbering that the write produced. Afterwards two writes in a
    // row must be equal, so writing may not use up ids.
    shelf.syncItemIds();
    EXPECT_EQ(ids(shelf), (QList<int>{3, 5, 4}));
    EXPECT_EQ(shelf.toString(false, true), shelf.toString(false, true));
}

TEST_F(GeneratedNodeTest, WarningsPileUpAndAFailedItemStopsTheRead)
{
    CTestShelf shelf;
    ASSERT_EQ(shelf.fromString("<Shelf><Label/><Book><Title>t</Title></Book></Shelf>"), ZLV_S_OK);
    EXPECT_EQ(shelf.GetWarnings(),
              (QStringList{"Warning in class 'CTestBook': tag 'Pages' is absent",
                           "Warning in class 'CTestShelf': tag 'Note' is absent",
                           "Warning in class 'CTestShelf': tag 'AutomaticUpdate' is absent"}))
        << "checks: Note first as described, then the child, then the other fields";
    ASSERT_NE(shelf.getAutomaticUpdate(), nullptr) << "a missing child document keeps its defaults";
    EXPECT_EQ(shelf.getAutomaticUpdate()->getUpdatePeriod(), 1);

    // The second book lacks its Title and ends the read. The third is never reached, and the
    // failed one isn't left in the list, so only "ok" remains.
    EXPECT_EQ(shelf.fromString("<Shelf><Label/><Book><Title>ok</Title></Book><Book><Pages>1</Pages></Book>"
                               "<Book><Title>never</Title></Book></Shelf>"),
              ZLV_E_XML_LOAD);
    EXPECT_EQ(shelf.GetErrorMessage(),
              "Error in class 'CTestBook': tag 'Title' does not satisfy 'minOccurs = 1' condition");
    ASSERT_EQ(shelf.m_lstBook.size(), 1);
    EXPECT_EQ(shelf.m_lstBook[0]->getTitle(), "ok");
}

TEST_F(GeneratedNodeTest, ChildDocumentIsReadOnceAndItsFailurePassesUp)
{
    CTestShelf shelf;
    // The second AutomaticUpdate is empty and would fail its own checks if it were read, yet the
    // shelf reads successfully, since only the first one is used. The empty Title and Pages
    // elements count as present.
    ASSERT_EQ(shelf.fromString("<Shelf><Label/><Note/><Book><Title/><Pages/></Book>" +
                               automaticUpdate(kAllFive) + automaticUpdate("") + "</Shelf>"),
              ZLV_S_OK);
    EXPECT_EQ(shelf.getAutomaticUpdate()->getUpdatePeriod(), 7);
    EXPECT_EQ(shelf.toString(false, true).count("<AutomaticUpdate"), 2) << "the second is kept as foreign";

    // As the only one, the empty child is read, and its failure ends the shelf's read. The message
    // names the child's class and not the shelf.
    EXPECT_EQ(shelf.fromString("<Shelf><Label/>" + automaticUpdate("") + "</Shelf>"), ZLV_E_XML_LOAD);
    EXPECT_TRUE(shelf.GetErrorMessage().startsWith("Error in class 'CAutomaticUpdate'"));
}

TEST_F(GeneratedNodeTest, PatchReadOfItems)
{
    CTestShelf shelf;
    ASSERT_EQ(shelf.fromString(kShelf), ZLV_S_OK);
    // Makes the ids unique, 3, 5, 4, so that the patches below can address a single book by its
    // id.
    shelf.syncItemIds();

    // dyn_lists present without "Book": the items stay and new ones are appended.
    ASSERT_EQ(shelf.fromString("<Shelf dyn_lists=\"\"><Label>x</Label><Book id=\"9\"><Title>nine</Title></Book></Shelf>", true),
              ZLV_S_OK);
    EXPECT_EQ(ids(shelf), (QList<int>{3, 5, 4, 9}));
    EXPECT_EQ(shelf.getNote(), (QStringList{"a", "b"}));

    // Book named: the list is rebuilt, and an item with a known id starts from its old content.
    ASSERT_EQ(shelf.fromString("<Shelf dyn_lists=\"Book Note\"><Book id=\"5\"><Pages>77</Pages></Book></Shelf>", true),
              ZLV_E_XML_LOAD) << "Title is still checked";
    // Naming Note without sending any notes empties that list. This has happened even though the
    // same read failed on the book's Title.
    EXPECT_TRUE(shelf.getNote().isEmpty());
}

TEST_F(GeneratedNodeTest, PatchedItemStartsFromItsPreviousContent)
{
    CTestShelf shelf;
    ASSERT_EQ(shelf.fromString(kShelf), ZLV_S_OK);
    shelf.syncItemIds();
    // This patch has no dyn_lists at all, which isn't the same as an empty one: the book list is
    // rebuilt, and books 3 and 4 are gone. Id 5 is the book "two", renumbered by syncItemIds, so
    // its 20 pages carry over. Without that call no earlier book would have id 5.
    ASSERT_EQ(shelf.fromString("<Shelf><Label>x</Label><Book id=\"5\"><Title>renamed</Title></Book></Shelf>", true),
              ZLV_S_OK);
    ASSERT_EQ(shelf.m_lstBook.size(), 1);
    EXPECT_EQ(shelf.m_lstBook[0]->getTitle(), "renamed");
    EXPECT_EQ(shelf.m_lstBook[0]->getPages(), 20) << "kept from the item that had id 5";
}

TEST_F(GeneratedNodeTest, CopiesAreIndependentAndDuplicatePointersAreFreedOnce)
{
    CTestShelf source;
    ASSERT_EQ(source.fromString(kShelf), ZLV_S_OK);
    // Copies reach down to the books and the child document, so changing either in the copy leaves
    // the source as it was. The constructor from a pointer copies in the same way and accepts
    // null, giving an empty shelf.
    CTestShelf copy(source);
    copy.m_lstBook[0]->setTitle("changed");
    copy.getAutomaticUpdate()->setUpdatePeriod(55);
    EXPECT_EQ(source.m_lstBook[0]->getTitle(), "one");
    EXPECT_EQ(source.getAutomaticUpdate()->getUpdatePeriod(), 1);
    EXPECT_EQ(CTestShelf(&source).toString(false, false), source.toString(false, false));
    EXPECT_EQ(CTestShelf(static_cast<const CTestShelf*>(nullptr)).m_lstBook.size(), 0);

    // Assigning a shelf to itself must keep its three books; an assignment that cleared its own
    // list before copying would lose them.
    copy = copy;
    EXPECT_EQ(copy.m_lstBook.size(), 3);
    copy = source;
    EXPECT_EQ(copy.m_lstBook[0]->getTitle(), "one");

    // One item standing twice in a list is deleted once (ASan would report a double free).
    CTestBook* twice = new CTestBook;
    copy.m_lstBook << twice << twice;
    // The child document can be set to null, and the getter then returns null.
    // cleanupClassProperties brings a child back besides emptying the lists.
    copy.setAutomaticUpdate(nullptr);
    EXPECT_EQ(copy.getAutomaticUpdate(), nullptr);
    copy.cleanupClassProperties();
    EXPECT_TRUE(copy.m_lstBook.isEmpty());
    EXPECT_NE(copy.getAutomaticUpdate(), nullptr);
}

TEST_F(GeneratedNodeTest, SettersEmitOnlyChangesAndOnlyWhileObserved)
{
    CTestBook book;
    QStringList seen;
    // Set before anything is connected, so it isn't recorded. Setting "quiet" again later is no
    // change and stays silent as well, as does the second setPages(5).
    book.setTitle("quiet");
    QObject::connect(&book, &CTestBook::signalPagesChanged,
                     [&](qint32 v, const QString& id) { seen << QString("pages %1 [%2]").arg(v).arg(id); });
    QObject::connect(&book, &CTestBook::signalTitleChanged, [&](const QString& v) { seen << v; });
    book.setPages(5);
    book.setPages(5);
    book.setTitle("quiet");
    book.setTitle("loud");
    EXPECT_EQ(seen, (QStringList{"pages 5 []", "loud"}));

    // The title of this book is empty, so the assignment changes the title as well as the pages.
    // Checking the last entry works because Pages is copied after Title.
    CTestBook other;
    other.setPages(6);
    book = other; // copying goes through the setters
    EXPECT_EQ(seen.last(), "pages 6 []");
}

TEST_F(GeneratedNodeTest, ShelfRoundTripThroughFilesIsCanonicallyStable)
{
    CTestShelf shelf;
    // The input still has the repeated id 3. The first save writes unique ids, so the second load
    // and save have nothing left to renumber, and both files can be compared byte for byte.
    ASSERT_EQ(shelf.fromString(QString(kShelf).replace("<Label>", "<Foreign/><Label>")), ZLV_S_OK);
    ASSERT_EQ(shelf.saveToFile(path("a.xml"), true, true), ZLV_S_OK);
    CTestShelf again;
    ASSERT_EQ(again.loadFromFile(path("a.xml"), true), ZLV_S_OK);
    ASSERT_EQ(again.saveToFile(path("b.xml"), true, true), ZLV_S_OK);
    EXPECT_TRUE(wellFormed("a.xml"));
    EXPECT_EQ(c14n("a.xml"), c14n("b.xml"));
    EXPECT_EQ(read("a.xml"), read("b.xml"));
    EXPECT_EQ(again.m_lstBook.size(), 3);
}

} // namespace
