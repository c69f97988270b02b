// Property paths, comparison, three-way merge and list-item editing of the documents with
// property paths, on a test profile that holds the proxy-credential cache as its child document
// (as the user profile does) and a list of observable notes.
#include "ZolvaneObjects/CDispUserCachedData.h"
#include "ZolvaneObjects/CTestProfile.h"
#include "ZolvaneObjects/tests/XmlTestSupport.h"

#include <QRegularExpression>

namespace {

// Checks how string paths read, write, compare, merge and edit a nested document. Profile and Cred
// values are rendered to XML by xml(), load() parses that text into a CTestProfile, and the tests
// then use the path methods and read the outcome back through them. Many cases are table rows;
// where a row changes a document, it works on a freshly loaded one, so no row sees another's
// edits. A path picks a list item by the id in brackets, not by its position, and content() turns
// documents into comparable text for the merge results.
struct Cred {
    int id;
    QString user;
    quint32 port = 3128;
    QString password = QStringLiteral("w");
};

// A profile document as XML text, built from the values a test changes.
struct Profile {
    QString name = QStringLiteral("alice");
    int level = 1;
    bool save = true;
    // The ids have gaps on purpose of the lookups: item 7 stands at index 2, so code that mixed up
    // id and position would find the wrong item or none.
    QList<Cred> creds = {{0, "u0"}, {2, "u2"}, {7, "u7"}};
    QList<QPair<int, QString>> notes = {{1, "hello"}};

    // The setters return the object itself so that a table row can build its variant in one
    // expression, as in Profile().setUser(2, "m").setPort(2, 80). The row stores a copy before the
    // temporary ends.
    Profile& setName(const QString& v) { name = v; return *this; }
    Profile& setLevel(int v) { level = v; return *this; }
    Profile& setSave(bool v) { save = v; return *this; }
    Profile& setNote(int id, const QString& text)
    {
        // An id that is not in the list changes nothing and reports nothing, unlike cred(), which
        // fails the test.
        for (auto& n : notes)
            if (n.first == id)
                n.second = text;
        return *this;
    }
    // Hands out a reference into the list, good only until creds is next changed. An unknown id
    // records a test failure and falls back to the first entry so that there is still something to
    // refer to; the list must therefore not be empty.
    Cred& cred(int id)
    {
        for (Cred& c : creds)
            if (c.id == id)
                return c;
        ADD_FAILURE() << "no credential " << id;
        return creds.first();
    }
    Profile& setUser(int id, const QString& v) { cred(id).user = v; return *this; }
    Profile& setPort(int id, quint32 v) { cred(id).port = v; return *this; }
    Profile& setPassword(int id, const QString& v) { cred(id).password = v; return *this; }
    Profile& add(const Cred& c) { creds.append(c); return *this; }
    Profile& drop(int id)
    {
        // Stepping i back after a removal keeps the next entry from being skipped. With ids 0, 2,
        // 7, dropping 2 at index 1 moves 7 to index 1, and the loop then looks at index 1 again.
        for (int i = 0; i < creds.size(); ++i)
            if (creds[i].id == id)
                creds.removeAt(i--);
        return *this;
    }

    // Values are pasted in as they are, without XML escaping, so test data must hold no markup
    // characters and no percent sign followed by a digit, which a later arg() call would replace.
    // The id fills %1 in two places: credential 7 gets the proxy name "proxy7".
    QString xml() const
    {
        QString items;
        for (const Cred& c : creds)
            items += QStringLiteral("<UserCachedPasword id=\"%1\"><ProxyServerName>proxy%1</ProxyServerName>"
                                    "<ProxyServerPort>%2</ProxyServerPort><ProxyServerUser>%3</ProxyServerUser>"
                                    "<ProxyServerPassword>%4</ProxyServerPassword></UserCachedPasword>")
                         .arg(c.id).arg(c.port).arg(c.user, c.password);
        QString noteText;
        for (const auto& n : notes)
            noteText += QStringLiteral("<Note id=\"%1\"><Text>%2</Text></Note>").arg(n.first).arg(n.second);
        return QStringLiteral("<Profile><Name>%1</Name><Level>%2</Level><UserCachedData>%3<Save>%4</Save>"
                              "</UserCachedData>%5</Profile>")
            .arg(name).arg(level).arg(items).arg(save ? 1 : 0).arg(noteText);
    }
};

// Documents are compared as written, without the next free ids, which follow each document's
// own history.
QString content(const CBaseNode& doc)
{
    // The blank before the attribute goes with it, so a start tag that had dyn_lists reads the
    // same as one that never did. The pattern stops at the first closing quote and leaves other
    // attributes alone.
    return doc.toString(false, true).remove(QRegularExpression(QStringLiteral(" dyn_lists=\"[^\"]*\"")));
}

class PropertyPathTest : public XmlTestBase {
protected:
    static void load(CTestProfile* doc, const Profile& p)
    {
        // An ASSERT leaves only the function it stands in. A failed load is recorded as a failure,
        // but the calling test goes on with the document as the read left it.
        ASSERT_EQ(doc->fromString(p.xml()), ZLV_S_OK) << qPrintable(doc->GetErrorMessage());
    }
    static QList<int> ids(const CBaseNode& doc, const QString& list)
    {
        // value() gives an empty list when the variant holds no such list, so a path that does not
        // resolve looks the same here as an empty list.
        return doc.getPropertyValue(list + ".listItemIds").value<QList<int>>();
    }
};

// The first part names the child document and the second its list. Tests that use a
// CDispUserCachedData as the root leave out the first part.
const QString kCreds = QStringLiteral("UserCachedData.UserCachedPasword");

TEST_F(PropertyPathTest, GetAnswersEachKindOfPath)
{
    CTestProfile doc;
    load(&doc, Profile());
    struct Row { QString path; QVariant expected; };
    // A default QVariant is invalid and marks a path that must not resolve. An item path needs a
    // numeric id that is present, then "]." and a field name; "[7]" alone answers nothing. Names
    // are case-sensitive, so "name" fails where "Name" works. A stamp that was never set reads as
    // an empty string, while the stamp of an unknown field is invalid. The maxItemId suffix is
    // also accepted with more text behind it.
    const Row rows[] = {
        {"itemId", -1},
        {"Name", QString("alice")},
        {"Level", 1},
        {"Name.patch_stamp", QString("")},
        {"UserCachedData.Save", true},
        {"UserCachedData.itemId", -1},
        {kCreds + "[7].ProxyServerUser", QString("u7")}, // item 7 stands third: found by id
        {kCreds + "[7].ProxyServerPort", 3128u},
        {kCreds + "[7].itemId", 7},
        {kCreds + "[7].ProxyServerUser.patch_stamp", QString("")},
        {kCreds + ".maxItemId", 7},
        {kCreds + ".maxItemIdAndMore", 7},
        {"Note[1].Pinned", false},
        {"Note.maxItemId", 1},
        // paths that do not resolve
        {kCreds + "[5].ProxyServerUser", QVariant()},
        {kCreds + "[x].ProxyServerUser", QVariant()},
        {kCreds + "[].ProxyServerUser", QVariant()},
        {kCreds + "[7]ProxyServerUser", QVariant()},
        {kCreds + "[7]", QVariant()},
        {kCreds + "[7].", QVariant()},
        {"name", QVariant()},
        {"Name.", QVariant()},
        {"UserCachedData", QVariant()},
        {"Nope.patch_stamp", QVariant()},
        {"", QVariant()},
    };
    for (const Row& row : rows) {
        const QVariant value = doc.getPropertyValue(row.path);
        EXPECT_EQ(value.isValid(), row.expected.isValid()) << qPrintable(row.path);
        // The type is checked apart from the value because QVariant comparison may convert between
        // numeric types, so an int 3128 could pass for the unsigned port.
        EXPECT_EQ(value.userType(), row.expected.userType()) << qPrintable(row.path);
        EXPECT_EQ(value, row.expected) << qPrintable(row.path);
    }

    const QVariant list = doc.getPropertyValue(kCreds + ".listItemIds");
    EXPECT_EQ(list.userType(), QMetaType::type("QList<int >"));
    EXPECT_EQ(list.value<QList<int>>(), (QList<int>{0, 2, 7}));
    EXPECT_EQ(ids(doc, "Note"), QList<int>{1});

    CDispUserCachedData empty;
    // An empty list still resolves: its highest id is -1 and its id list is empty, whereas an
    // unknown path would give an invalid variant.
    EXPECT_EQ(empty.getPropertyValue("UserCachedPasword.maxItemId"), QVariant(-1));
    EXPECT_TRUE(empty.getPropertyValue("UserCachedPasword.listItemIds").value<QList<int>>().isEmpty());
}

TEST_F(PropertyPathTest, SetConvertsReportsChangesAndRefusesWhatIsNotAValue)
{
    // Untouched means the call leaves the caller's flag as it was; Yes and No mean it writes true
    // or false. Refused writes and stamp writes belong to the first kind.
    enum Changed { Untouched, Yes, No };
    struct Row { QString path; QVariant value; bool handled; QString readBack; QVariant expected; Changed changed; };
    // The flag tells whether the converted value differs from the stored one, not whether the call
    // was accepted. Setting Save to 1 converts to true, which it already is, so the call is
    // handled but reports no change. The port text "abc" converts to 0 and is stored as a change
    // from 3128. Ids and the list queries can be read but not set, and after a refused write the
    // readBack path must still show the loaded value.
    const Row rows[] = {
        {"Name", QString("bob"), true, "Name", QString("bob"), Yes},
        {"Name", QString("alice"), true, "Name", QString("alice"), No},
        {"Level", QString("12"), true, "Level", 12, Yes},
        {"UserCachedData.Save", 1, true, "UserCachedData.Save", true, No},
        {"UserCachedData.Save", false, true, "UserCachedData.Save", false, Yes},
        {"UserCachedData.Save", QString("0"), true, "UserCachedData.Save", false, Yes},
        {"Note[1].Pinned", QString("true"), true, "Note[1].Pinned", true, Yes}, // QVariant's own conversion
        {kCreds + "[7].ProxyServerPort", QString("8080"), true, kCreds + "[7].ProxyServerPort", 8080u, Yes},
        {kCreds + "[7].ProxyServerPort", QString("abc"), true, kCreds + "[7].ProxyServerPort", 0u, Yes},
        {kCreds + "[7].ProxyServerPort", 4294967295u, true, kCreds + "[7].ProxyServerPort", 4294967295u, Yes},
        {kCreds + "[2].ProxyServerUser", 42, true, kCreds + "[2].ProxyServerUser", QString("42"), Yes},
        {"Name.patch_stamp", 5, true, "Name.patch_stamp", QString("5"), Untouched},
        {kCreds + "[0].ProxyServerPassword.patch_stamp", QString("s1"), true,
         kCreds + "[0].ProxyServerPassword.patch_stamp", QString("s1"), Untouched},
        {"itemId", 3, false, "itemId", -1, Untouched},
        {kCreds + "[7].itemId", 3, false, kCreds + "[7].itemId", 7, Untouched},
        {kCreds + ".maxItemId", 1, false, kCreds + ".maxItemId", 7, Untouched},
        {kCreds + ".listItemIds", 1, false, kCreds + ".maxItemId", 7, Untouched},
        {kCreds + "[9].ProxyServerUser", QString("x"), false, kCreds + "[2].ProxyServerUser", QString("u2"), Untouched},
        {kCreds + "[x].ProxyServerUser", QString("x"), false, kCreds + "[2].ProxyServerUser", QString("u2"), Untouched},
        {kCreds + "[2]ProxyServerUser", QString("x"), false, kCreds + "[2].ProxyServerUser", QString("u2"), Untouched},
        {"Nope", QString("x"), false, "Name", QString("alice"), Untouched},
    };
    for (const Row& row : rows) {
        // Both starting values are needed to tell an untouched flag from a written one. Starting
        // only from false, a call that wrote false would look like one that wrote nothing.
        for (const bool initial : {false, true}) {
            CTestProfile doc;
            load(&doc, Profile());
            bool changed = initial;
            EXPECT_EQ(doc.setPropertyValue(row.path, row.value, &changed), row.handled) << qPrintable(row.path);
            const bool expectedChanged = row.changed == Untouched ? initial : row.changed == Yes;
            EXPECT_EQ(changed, expectedChanged) << qPrintable(row.path);
            EXPECT_EQ(doc.getPropertyValue(row.readBack), row.expected) << qPrintable(row.path);
            // Repeats the write without a flag. The value is already stored by now, so the result
            // must say whether the path was handled, not whether anything changed.
            EXPECT_EQ(doc.setPropertyValue(row.path, row.value, nullptr), row.handled) << "null changed flag";
        }
    }
}

TEST_F(PropertyPathTest, StampsAreKeptApartFromValuesAndDroppedByARead)
{
    CTestProfile doc;
    load(&doc, Profile());
    ASSERT_TRUE(doc.setPropertyValue("Name.patch_stamp", QString("t1"), nullptr));
    // Writing the value after the stamp must not clear or alter the stamp. Only the full read
    // further down does that, and the untouched Level never gains one.
    ASSERT_TRUE(doc.setPropertyValue("Name", QString("bob"), nullptr));
    EXPECT_EQ(doc.getPropertyValue("Name.patch_stamp"), QVariant(QString("t1")));
    EXPECT_EQ(doc.getPropertyValue("Level.patch_stamp"), QVariant(QString("")));
    load(&doc, Profile());
    EXPECT_EQ(doc.getPropertyValue("Name.patch_stamp"), QVariant(QString("")));
}

TEST_F(PropertyPathTest, MissingChildDocumentResolvesNothing)
{
    CTestProfile doc;
    load(&doc, Profile());
    // Without the child, a path through it has nothing to reach, and each call must say so in its
    // own terms: an invalid variant, false, -1 for no new id, and false again.
    doc.setUserCachedData(nullptr);
    EXPECT_FALSE(doc.getPropertyValue("UserCachedData.Save").isValid());
    EXPECT_FALSE(doc.setPropertyValue("UserCachedData.Save", false, nullptr));
    EXPECT_EQ(doc.addListItem(kCreds), -1);
    EXPECT_FALSE(doc.deleteListItem(kCreds + "[0]"));
}

TEST_F(PropertyPathTest, DiffReportsFullPathsOfChangedFieldsAndItems)
{
    struct Row { const char* name; Profile other; QStringList expected; };
    // Expected paths are in report order: plain fields, then the child document, then the notes.
    // Within the credentials, items found only in the other document come first, followed by this
    // document's own items in their order. Dropping 0, adding 9 and changing 7 thus gives [9], [0]
    // and [7].ProxyServerUser. An item missing on one side is reported once as a whole, without
    // its fields, and fields follow the item's own order, not the order in which they were set.
    const Row rows[] = {
        {"same", Profile(), {}},
        {"one field of the second item", Profile().setUser(2, "x"), {kCreds + "[2].ProxyServerUser"}},
        {"port and password in field order", Profile().setPassword(7, "z").setPort(7, 80),
         {kCreds + "[7].ProxyServerPort", kCreds + "[7].ProxyServerPassword"}},
        {"added item", Profile().add({9, "u9"}), {kCreds + "[9]"}},
        {"removed item", Profile().drop(2), {kCreds + "[2]"}},
        {"added first, then own order", Profile().drop(0).add({9, "u9"}).setUser(7, "x"),
         {kCreds + "[9]", kCreds + "[0]", kCreds + "[7].ProxyServerUser"}},
        {"fields, child, items", Profile().setNote(1, "bye").setSave(false).setName("bob"),
         {"Name", "UserCachedData.Save", "Note[1].Text"}},
    };
    for (const Row& row : rows) {
        CTestProfile mine, other;
        load(&mine, Profile());
        load(&other, row.other);
        QStringList paths;
        mine.diffFields(&other, &paths);
        EXPECT_EQ(paths, row.expected) << row.name;
    }
}

TEST_F(PropertyPathTest, DiffUsesPathsSetBySyncItemIds)
{
    // Built in memory: no path exists until syncItemIds sets them.
    CTestProfile mine;
    for (const char* user : {"a", "b"}) {
        auto* item = new CDispUserCachedPasword;
        item->setProxyServerUser(user);
        mine.getUserCachedData()->m_lstUserCachedPasword.append(item);
    }
    // Numbers the two items 0 and 1 and gives them their full paths. The copy has to be made after
    // this step so that both documents hold the same ids; items are paired by id when compared.
    mine.syncItemIds();
    CTestProfile other(mine);
    other.getUserCachedData()->m_lstUserCachedPasword.at(1)->setProxyServerUser("c");
    EXPECT_EQ(other.getPropertyValue(kCreds + "[1].ProxyServerUser"), QVariant(QString("c")));

    QStringList paths;
    mine.diffFields(&other, &paths);
    EXPECT_EQ(paths, QStringList{kCreds + "[1].ProxyServerUser"});

    CTestProfile unsynced;
    unsynced.getUserCachedData()->m_lstUserCachedPasword.append(new CDispUserCachedPasword);
    // Setting an id does not set a path; that is left to syncItemIds. The comparison below reports
    // the stored path, so this added item appears as one empty string.
    unsynced.getUserCachedData()->m_lstUserCachedPasword.first()->setItemId(4);
    paths.clear();
    CTestProfile().diffFields(&unsynced, &paths);
    EXPECT_EQ(paths, QStringList{QString()}) << "an item without a full path is reported by its empty path";
}

TEST_F(PropertyPathTest, ThreeWayMerge)
{
    // Merge errors name a place differently from property paths: they start at the root tag, and
    // the id stands before the item's tag instead of after it.
    const QString itemConflict = "Profile.UserCachedData.[id=2]UserCachedPasword.ProxyServerUser";
    // The error column holds just the root tag "Profile" when the merge succeeds and the place of
    // the conflict when it fails. The expected column is the content of mine afterwards, in both
    // cases.
    struct Row { const char* name; Profile mine; Profile other; bool ok; QString error; Profile expected; };
    // A value changed on one side only is taken from that side, and equal changes on both sides
    // agree. With u2 in the base, m in mine and o in other, no side can win, so the merge fails
    // and mine keeps m. The set of items is judged in the same way, by ids: a removal made only by
    // other stands even if mine edited that item, while adding 9 in mine and dropping 2 in other
    // conflict.
    const Row rows[] = {
        {"only other changed a field", Profile(), Profile().setName("bob"), true, "Profile", Profile().setName("bob")},
        {"only mine changed a field", Profile().setLevel(5), Profile(), true, "Profile", Profile().setLevel(5)},
        {"both made the same change", Profile().setName("bob"), Profile().setName("bob"), true, "Profile",
         Profile().setName("bob")},
        {"both changed a field differently", Profile().setName("bob"), Profile().setName("carol"), false,
         "Profile.Name", Profile().setName("bob")},
        {"other changed the child's flag", Profile(), Profile().setSave(false), true, "Profile",
         Profile().setSave(false)},
        {"other added an item", Profile(), Profile().add({9, "u9", 81, "p9"}), true, "Profile",
         Profile().add({9, "u9", 81, "p9"})},
        {"other removed an item", Profile(), Profile().drop(2), true, "Profile", Profile().drop(2)},
        {"other removed the item mine changed", Profile().setUser(2, "m"), Profile().drop(2), true, "Profile",
         Profile().drop(2)},
        {"mine added, other changed a common item", Profile().add({9, "u9"}), Profile().setUser(0, "o"), true,
         "Profile", Profile().add({9, "u9"}).setUser(0, "o")},
        {"both sides changed different fields of one item", Profile().setUser(2, "m"), Profile().setPort(2, 80),
         true, "Profile", Profile().setUser(2, "m").setPort(2, 80)},
        {"both changed the set of items", Profile().add({9, "u9"}), Profile().drop(2), false,
         "Profile.UserCachedData.UserCachedPasword", Profile().add({9, "u9"})},
        {"both added the same item", Profile().add({9, "u9"}), Profile().add({9, "u9"}), true, "Profile",
         Profile().add({9, "u9"})},
        // fields are merged before the child, so other's name is already taken at the conflict
        {"three user names in item 2", Profile().setUser(2, "m"), Profile().setUser(2, "o").setName("bob"),
         false, itemConflict, Profile().setUser(2, "m").setName("bob")},
        {"items merged in id order before the conflict", Profile().setUser(2, "m"),
         Profile().setUser(2, "o").setUser(0, "o0").setUser(7, "o7"), false, itemConflict,
         Profile().setUser(2, "m").setUser(0, "o0")},
        {"conflict inside a note", Profile().setNote(1, "a"), Profile().setNote(1, "b"), false,
         "Profile.[id=1]Note.Text", Profile().setNote(1, "a")},
    };
    for (const Row& row : rows) {
        CTestProfile base, mine, other, expected;
        load(&base, Profile());
        load(&mine, row.mine);
        load(&other, row.other);
        load(&expected, row.expected);
        EXPECT_EQ(mine.mergeFields(&other, &base, false), row.ok) << row.name;
        EXPECT_EQ(mine.GetErrorMessage(), row.error) << row.name;
        // The merge works in place and does not roll back, so content is checked after failures
        // too. In the row with changes to items 0, 2 and 7, item 0 already has "o0" when item 2
        // conflicts, and item 7 still has "u7".
        EXPECT_EQ(content(mine), content(expected)) << row.name;
    }
}

TEST_F(PropertyPathTest, MergedInItemIsACopyWithTheSameId)
{
    CTestProfile base, mine, other;
    load(&base, Profile());
    load(&mine, Profile());
    load(&other, Profile().add({9, "u9"}));
    ASSERT_TRUE(mine.mergeFields(&other, &base, false));
    // A merged-in item goes to the end of the list, so last() finds it.
    CDispUserCachedPasword* added = mine.getUserCachedData()->m_lstUserCachedPasword.last();
    EXPECT_EQ(added->getItemId(), 9);
    EXPECT_NE(added, other.getUserCachedData()->m_lstUserCachedPasword.last());
    EXPECT_TRUE(added->getFullItemPath().isEmpty()) << "set by the next syncItemIds";
    mine.syncItemIds();
    EXPECT_EQ(added->getFullItemPath(), kCreds + "[9]");
    // Deleting the item from other shows that mine holds its own: the read that follows must still
    // find "u9".
    other.deleteListItem(kCreds + "[9]");
    EXPECT_EQ(mine.getPropertyValue(kCreds + "[9].ProxyServerUser"), QVariant(QString("u9")));
}

TEST_F(PropertyPathTest, MergeAndPathSettersEmitChangeSignalsOfObservedItems)
{
    CTestProfile base, mine, other;
    load(&base, Profile());
    load(&mine, Profile());
    load(&other, Profile().setNote(1, "from other"));
    QStringList seen;
    // The signal is connected to the note object that exists before the merge. It can arrive only
    // if the merge edits that object in place instead of putting a new one in the list.
    CTestNote* note = mine.m_lstNote.first();
    QObject::connect(note, &CTestNote::signalTextChanged, [&](const QString& v) { seen << v; });
    ASSERT_TRUE(mine.setPropertyValue("Note[1].Text", QString("typed"), nullptr));
    // The base must get the same text as mine. Otherwise "hello", "typed" and "from other" would
    // be three different values, and the merge would end in a conflict without emitting anything.
    ASSERT_TRUE(base.setPropertyValue("Note[1].Text", QString("typed"), nullptr));
    ASSERT_TRUE(mine.mergeFields(&other, &base, false));
    EXPECT_EQ(seen, (QStringList{"typed", "from other"}));
}

TEST_F(PropertyPathTest, AddListItemTakesTheNextIdFromItemsAndDynamicLists)
{
    // "dyn_lists" names the list with 10 over items 0 and 1.
    CDispUserCachedData doc;
    ASSERT_EQ(doc.fromString("<UserCachedData dyn_lists=\"UserCachedPasword 10\">"
                             "<UserCachedPasword id=\"0\"><ProxyServerName>a</ProxyServerName><ProxyServerUser/>"
                             "<ProxyServerPassword/></UserCachedPasword>"
                             "<UserCachedPasword id=\"1\"><ProxyServerName>b</ProxyServerName><ProxyServerUser/>"
                             "<ProxyServerPassword/></UserCachedPasword></UserCachedData>"),
              ZLV_S_OK);
    // The recorded number wins over the items: the highest id is 1, yet the new item gets 10, and
    // the number written next is 11.
    EXPECT_EQ(doc.addListItem("UserCachedPasword"), 10);
    EXPECT_TRUE(doc.toString(false, false).contains("dyn_lists=\"UserCachedPasword 11\""));
    EXPECT_EQ(ids(doc, "UserCachedPasword"), (QList<int>{0, 1, 10}));
    EXPECT_EQ(doc.getPropertyValue("UserCachedPasword[10].ProxyServerName"), QVariant(QString()));

    // An empty list whose map value is 5; a deleted id is never handed out again.
    CDispUserCachedData empty;
    ASSERT_EQ(empty.fromString("<UserCachedData dyn_lists=\"UserCachedPasword 5\"/>"), ZLV_S_OK);
    EXPECT_EQ(empty.addListItem("UserCachedPasword"), 5);
    // Deleting item 5 leaves the counter at 6. Taking one above the highest id would start over
    // here, because the list is empty again.
    EXPECT_TRUE(empty.deleteListItem("UserCachedPasword[5]"));
    EXPECT_TRUE(empty.toString(false, false).contains("dyn_lists=\"UserCachedPasword 6\""));
    EXPECT_EQ(empty.addListItem("UserCachedPasword"), 6);

    // Without a map value: one above the highest id.
    CTestProfile profile;
    load(&profile, Profile());
    EXPECT_EQ(profile.addListItem(kCreds), 8);
    EXPECT_EQ(profile.addListItem("Note"), 2);
}

TEST_F(PropertyPathTest, AddAndDeleteByPath)
{
    struct AddRow { QString path; int id; };
    // An add path must end exactly at the name of a list. Fields, child documents, items and names
    // in the wrong case all answer -1, and a refused call must leave both lists as they were.
    const AddRow adds[] = {
        {kCreds + "[7].ProxyServerUser", -1}, // items have no lists
        {kCreds + "[9].X", -1},
        {"Note[1].Text", -1},
        {"Note[x].Text", -1},
        {"note", -1},
        {"Name", -1},
        {"UserCachedData", -1},
        {"UserCachedData.Nope", -1},
    };
    for (const AddRow& row : adds) {
        CTestProfile doc;
        load(&doc, Profile());
        EXPECT_EQ(doc.addListItem(row.path), row.id) << qPrintable(row.path);
        EXPECT_EQ(ids(doc, kCreds), (QList<int>{0, 2, 7})) << qPrintable(row.path);
        EXPECT_EQ(ids(doc, "Note"), QList<int>{1}) << qPrintable(row.path);
    }

    struct DeleteRow { QString path; bool ok; QList<int> creds; QList<int> notes; };
    // A delete path must end at an item. Text after "]" is ignored unless it starts with a dot,
    // which turns the path into a field path that cannot be deleted; reading is stricter and
    // refuses "[7]ProxyServerUser". The closing bracket and a numeric, present id are required.
    const DeleteRow deletes[] = {
        {kCreds + "[2]", true, {0, 7}, {1}},
        {kCreds + "[2]junk", true, {0, 7}, {1}}, // no "]." after the id: the item itself
        {kCreds + "[2].ProxyServerUser", false, {0, 2, 7}, {1}},
        {kCreds + "[x]", false, {0, 2, 7}, {1}},
        {kCreds + "[2", false, {0, 2, 7}, {1}},
        {kCreds + "[5]", false, {0, 2, 7}, {1}},
        {"Note[1]", true, {0, 2, 7}, {}},
        {"Nope[1]", false, {0, 2, 7}, {1}},
        {"UserCachedData", false, {0, 2, 7}, {1}},
    };
    for (const DeleteRow& row : deletes) {
        CTestProfile doc;
        load(&doc, Profile());
        EXPECT_EQ(doc.deleteListItem(row.path), row.ok) << qPrintable(row.path);
        EXPECT_EQ(ids(doc, kCreds), row.creds) << qPrintable(row.path);
        EXPECT_EQ(ids(doc, "Note"), row.notes) << qPrintable(row.path);
    }
}

TEST_F(PropertyPathTest, DeleteTakesTheFirstItemOfARepeatedId)
{
    CDispUserCachedData doc;
    for (const char* name : {"first", "second"}) {
        auto* item = new CDispUserCachedPasword;
        item->setProxyServerName(name);
        // setItemId does not check for duplicates, so both items now carry id 3. Reading and
        // deleting must agree on which one they mean: the first in list order.
        item->setItemId(3);
        doc.m_lstUserCachedPasword.append(item);
    }
    EXPECT_EQ(doc.getPropertyValue("UserCachedPasword[3].ProxyServerName"), QVariant(QString("first")));
    EXPECT_TRUE(doc.deleteListItem("UserCachedPasword[3]"));
    // Only one match may go. The check has to stop the test on failure because first() must not be
    // called on an empty list.
    ASSERT_EQ(doc.m_lstUserCachedPasword.size(), 1);
    EXPECT_EQ(doc.m_lstUserCachedPasword.first()->getProxyServerName(), "second");
}

} // namespace
