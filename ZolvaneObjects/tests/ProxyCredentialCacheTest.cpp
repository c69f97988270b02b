// The proxy-credential cache and its items: what they write and read, the Save flag, item ids,
// copies, and the item's own comparison and merge.
#include "ZolvaneObjects/CDispUserCachedData.h"
#include "ZolvaneObjects/tests/XmlTestSupport.h"

namespace {

// Exercises the credential cache and its item class with no enclosing profile, so list paths begin
// at UserCachedPasword. Content comes either from item(), which makes XML text to be read, or from
// newItem(), which makes objects that need syncItemIds to receive their ids. The outcome is judged
// by the written text, the getters, and the warnings and error message a read leaves behind. A
// missing optional tag gives a warning and the read succeeds, while a missing required one ends it
// with an error.
class ProxyCredentialCacheTest : public XmlTestBase {};

// Warnings are compared as whole lists, so a further or reordered message fails a test just as a
// missing one does.
const char kPortAbsent[] = "Warning in class 'CDispUserCachedPasword': tag 'ProxyServerPort' is absent";
const char kListAbsent[] = "Warning in class 'CDispUserCachedData': tag 'UserCachedPasword' is absent";
const char kSaveAbsent[] = "Warning in class 'CDispUserCachedData': tag 'Save' is absent";

// The attribute text goes directly behind the tag name, so it must be empty or begin with a blank,
// as in " id=\"0\"".
QString item(const QString& idAttribute, const QString& name, const QString& user = "u")
{
    return QStringLiteral("<UserCachedPasword%1><ProxyServerName>%2</ProxyServerName><ProxyServerPort>8080"
                          "</ProxyServerPort><ProxyServerUser>%3</ProxyServerUser><ProxyServerPassword>pw"
                          "</ProxyServerPassword></UserCachedPasword>")
        .arg(idAttribute, name, user);
}

// Neither id nor port is set here. Callers append the items and then run syncItemIds, which
// numbers them in list order.
CDispUserCachedPasword* newItem(const QString& name, const QString& user, const QString& password)
{
    auto* i = new CDispUserCachedPasword;
    i->setProxyServerName(name);
    i->setProxyServerUser(user);
    i->setProxyServerPassword(password);
    return i;
}

TEST_F(ProxyCredentialCacheTest, ClearedSaveFlagWritesNoItemsAndSurvivesAReload)
{
    CDispUserCachedData doc;
    doc.m_lstUserCachedPasword << newItem("a", "u1", "p1") << newItem("b", "u2", "p2");
    doc.syncItemIds();
    doc.setSave(false);

    const QString text = doc.toString(false, false);
    // The opening bracket matters: the bare name still occurs in the dyn_lists attribute, which is
    // written even though the items are not.
    EXPECT_FALSE(text.contains("<UserCachedPasword")) << qPrintable(text);
    EXPECT_TRUE(text.contains("dyn_lists=\"UserCachedPasword 2\"")) << qPrintable(text);
    EXPECT_TRUE(text.contains("<Save>0</Save>")) << qPrintable(text);

    ASSERT_EQ(doc.saveToFile(path("cache.xml"), true, true), ZLV_S_OK);
    EXPECT_TRUE(wellFormed("cache.xml"));
    CDispUserCachedData back;
    ASSERT_EQ(back.loadFromFile(path("cache.xml"), true), ZLV_S_OK);
    EXPECT_FALSE(back.isSave());
    EXPECT_TRUE(back.m_lstUserCachedPasword.isEmpty());
    EXPECT_EQ(back.GetWarnings(), QStringList{kListAbsent});
    // Items 0 and 1 were never written, but the number 2 was. The reloaded cache is empty and
    // still continues from there instead of starting at 0.
    EXPECT_EQ(back.addListItem("UserCachedPasword"), 2) << "the ids written off stay taken";
}

TEST_F(ProxyCredentialCacheTest, SavedCacheRoundTripsThroughAFile)
{
    const QString password = QStringLiteral("q1 &<>\"'\u00e9=="); // protected text, kept as given
    CDispUserCachedData doc;
    doc.m_lstUserCachedPasword << newItem("proxy.example", "alice", password);
    // This is the largest 32-bit unsigned value. A signed conversion on the way out or in, whose
    // limit is 2147483647, would not bring it back.
    doc.m_lstUserCachedPasword.first()->setProxyServerPort(4294967295u);
    doc.syncItemIds();
    ASSERT_EQ(doc.saveToFile(path("cache.xml"), true, true), ZLV_S_OK);
    EXPECT_TRUE(wellFormed("cache.xml"));
    EXPECT_TRUE(read("cache.xml").contains("<ProxyServerPort>4294967295</ProxyServerPort>"));

    CDispUserCachedData back;
    ASSERT_EQ(back.loadFromFile(path("cache.xml"), true), ZLV_S_OK);
    EXPECT_TRUE(back.GetWarnings().isEmpty()) << qPrintable(back.GetWarnings().join('\n'));
    EXPECT_TRUE(back.isSave());
    ASSERT_EQ(back.m_lstUserCachedPasword.size(), 1);
    EXPECT_EQ(back.m_lstUserCachedPasword.first()->getProxyServerPassword(), password);
    QStringList paths;
    // An empty result means no field and no item differs, which also covers the port and the name
    // that are not checked one by one.
    back.diffFields(&doc, &paths);
    EXPECT_TRUE(paths.isEmpty()) << qPrintable(paths.join(' '));
}

TEST_F(ProxyCredentialCacheTest, CacheWithoutSaveElementReadsTheFlagAsSet)
{
    const QString text = "<UserCachedData>" + item(" id=\"0\"", "a") + "</UserCachedData>";
    CDispUserCachedData doc;
    // The flag is cleared first so that a true value afterwards can come only from the read
    // itself.
    doc.setSave(false);
    ASSERT_EQ(doc.fromString(text), ZLV_S_OK);
    EXPECT_TRUE(doc.isSave()) << "a full read starts from the default";
    EXPECT_EQ(doc.GetWarnings(), QStringList{kSaveAbsent});

    doc.setSave(false);
    // The second argument selects the patch read, which leaves values without an element as they
    // are. The warning is the same, and it appears once because the previous read's warnings are
    // not carried over.
    ASSERT_EQ(doc.fromString(text, true), ZLV_S_OK);
    EXPECT_FALSE(doc.isSave()) << "a patch read keeps it";
    EXPECT_EQ(doc.GetWarnings(), QStringList{kSaveAbsent});
}

TEST_F(ProxyCredentialCacheTest, EmptyCacheAndWrongRoot)
{
    CDispUserCachedData doc;
    ASSERT_EQ(doc.fromString("<UserCachedData/>"), ZLV_S_OK);
    EXPECT_TRUE(doc.m_lstUserCachedPasword.isEmpty());
    EXPECT_TRUE(doc.isSave());
    // Both parts are only warned about, list first and Save second, so an empty root is a valid
    // cache.
    EXPECT_EQ(doc.GetWarnings(), (QStringList{kListAbsent, kSaveAbsent}));

    EXPECT_EQ(doc.fromString("<UserCachedDat/>"), ZLV_E_XML_LOAD);
    EXPECT_EQ(doc.GetErrorMessage(),
              "Error in class 'CDispUserCachedData': wrong root element with tag name 'UserCachedDat'");
}

TEST_F(ProxyCredentialCacheTest, ItemWithoutIdTakesOneAboveTheHighest)
{
    // An empty string stands for an item without an id. The order must not matter: even when that
    // item comes first, it gets 6, one above the 5 that is read later, so its id cannot be settled
    // before the other items are known.
    const QStringList orders[] = {{"0", "5", ""}, {"", "0", "5"}, {"5", "", "0"}};
    for (const QStringList& order : orders) {
        QString items;
        for (const QString& id : order)
            items += item(id.isEmpty() ? QString() : " id=\"" + id + "\"", id.isEmpty() ? "none" : id);
        CDispUserCachedData doc;
        ASSERT_EQ(doc.fromString("<UserCachedData>" + items + "<Save>1</Save></UserCachedData>"), ZLV_S_OK);
        const QString orderText = order.join(',');
        for (const CDispUserCachedPasword* i : doc.m_lstUserCachedPasword) {
            if (i->getProxyServerName() == "none")
                EXPECT_EQ(i->getItemId(), 6) << qPrintable(orderText);
            else
                EXPECT_EQ(QString::number(i->getItemId()), i->getProxyServerName()) << qPrintable(orderText);
        }
        // The id just given out counts as well: with 6 taken, the next free number is 7.
        EXPECT_TRUE(doc.toString(false, false).contains("dyn_lists=\"UserCachedPasword 7\"")) << qPrintable(orderText);
    }
}

TEST_F(ProxyCredentialCacheTest, ItemReading)
{
    struct Row { const char* name; QString children; ZLV_RESULT result; QString error; QStringList warnings; quint32 port; };
    const QString name = "<ProxyServerName>n</ProxyServerName>";
    const QString port = "<ProxyServerPort>%1</ProxyServerPort>";
    const QString user = "<ProxyServerUser>u</ProxyServerUser>";
    const QString pass = "<ProxyServerPassword>p</ProxyServerPassword>";
    const QString missing = "Error in class 'CDispUserCachedPasword': tag '%1' does not satisfy 'minOccurs = 1' condition";
    // Only the port may be missing, which leaves 0 and a warning. The text "abc" also gives 0 but
    // no warning, because the tag is there. Empty elements satisfy the required fields. Missing
    // ones are reported one at a time, in the order name, user, password, and a port that is
    // present is stored even when the read fails.
    const Row rows[] = {
        {"complete", name + port.arg(3128) + user + pass, ZLV_S_OK, "", {}, 3128},
        {"no port", name + user + pass, ZLV_S_OK, "", {kPortAbsent}, 0},
        {"port not a number", name + port.arg("abc") + user + pass, ZLV_S_OK, "", {}, 0},
        {"port above the signed range", name + port.arg("4294967295") + user + pass, ZLV_S_OK, "", {}, 4294967295u},
        {"empty required strings",
         "<ProxyServerName/><ProxyServerUser></ProxyServerUser><ProxyServerPassword/>" + port.arg(1), ZLV_S_OK, "", {}, 1},
        {"no name and no user: only the first is reported", port.arg(1) + pass, ZLV_E_XML_LOAD,
         missing.arg("ProxyServerName"), {}, 1},
        {"no user", name + pass, ZLV_E_XML_LOAD, missing.arg("ProxyServerUser"), {kPortAbsent}, 0},
        {"no password", name + user + port.arg(2), ZLV_E_XML_LOAD, missing.arg("ProxyServerPassword"), {}, 2},
    };
    for (const Row& row : rows) {
        CDispUserCachedPasword i;
        EXPECT_EQ(i.fromString("<UserCachedPasword>" + row.children + "</UserCachedPasword>"), row.result) << row.name;
        EXPECT_EQ(i.GetErrorMessage(), row.error) << row.name;
        EXPECT_EQ(i.GetWarnings(), row.warnings) << row.name;
        EXPECT_EQ(i.getProxyServerPort(), row.port) << row.name;
    }

    // An item that fails passes its message up; the items read before it stay.
    CDispUserCachedData doc;
    // Item 2 has a name and nothing else, so the user is the first required tag it lacks, and the
    // cache reports the item's message unchanged.
    EXPECT_EQ(doc.fromString("<UserCachedData>" + item(" id=\"1\"", "a")
                             + "<UserCachedPasword id=\"2\">" + name + "</UserCachedPasword></UserCachedData>"),
              ZLV_E_XML_LOAD);
    EXPECT_EQ(doc.GetErrorMessage(), missing.arg("ProxyServerUser"));
    EXPECT_EQ(doc.m_lstUserCachedPasword.size(), 1);
}

TEST_F(ProxyCredentialCacheTest, CopiesOwnTheirItems)
{
    // Filled as the update controller fills it: default objects appended in order.
    auto* source = new CDispUserCachedData;
    source->ClearLists();
    // The names differ only in case and must stay two separate items.
    source->m_lstUserCachedPasword << newItem("a", "u1", "p1") << newItem("A", "u2", "p2");
    source->syncItemIds();
    source->setSave(false);

    CDispUserCachedData copy(*source);
    CDispUserCachedData assigned;
    // The target is declared on its own line so that this runs the assignment operator and not the
    // copy constructor.
    assigned = *source;
    CDispUserCachedData fromPointer(source);
    for (const CDispUserCachedData* c : {&copy, &assigned, &fromPointer}) {
        EXPECT_FALSE(c->isSave());
        ASSERT_EQ(c->m_lstUserCachedPasword.size(), 2);
        for (int n = 0; n < 2; ++n) {
            // Different pointers with equal ids show that the items themselves were copied, not
            // just the list of pointers.
            EXPECT_NE(c->m_lstUserCachedPasword.at(n), source->m_lstUserCachedPasword.at(n));
            EXPECT_EQ(c->m_lstUserCachedPasword.at(n)->getItemId(), n);
        }
        EXPECT_EQ(c->m_lstUserCachedPasword.at(1)->getProxyServerUser(), "u2");
    }
    // The source is on the heap so that it can go before the copy is read. An item shared between
    // them would no longer exist at the next line.
    delete source;
    EXPECT_EQ(copy.getPropertyValue("UserCachedPasword[1].ProxyServerName"), QVariant(QString("A")));
}

TEST_F(ProxyCredentialCacheTest, ItemDiffMergeAndListEditing)
{
    CDispUserCachedPasword base, mine, other;
    for (CDispUserCachedPasword* i : {&base, &mine, &other}) {
        i->setProxyServerUser("u");
        i->setProxyServerPort(80);
        i->setProxyServerPassword("p");
    }
    other.setProxyServerPort(81);
    other.setProxyServerPassword("q");
    QStringList paths;
    mine.diffFields(&other, &paths);
    EXPECT_EQ(paths, (QStringList{"ProxyServerPort", "ProxyServerPassword"}));

    // Mine still equals the base, so all three changes of other are taken without conflict: user
    // "o", port 81 and password "q".
    other.setProxyServerUser("o");
    EXPECT_TRUE(mine.mergeFields(&other, &base, false));
    EXPECT_EQ(mine.getProxyServerUser(), "o");
    EXPECT_EQ(mine.getProxyServerPassword(), "q");
    EXPECT_EQ(mine.GetErrorMessage(), "UserCachedPasword");

    // The base still has "u", so "m" and "x" are two different changes to one field. Port and
    // password already agree after the first merge and cannot be the cause of the failure.
    mine.setProxyServerUser("m");
    other.setProxyServerUser("x");
    EXPECT_FALSE(mine.mergeFields(&other, &base, false));
    EXPECT_EQ(mine.GetErrorMessage(), "UserCachedPasword.ProxyServerUser");

    // An item has no lists of its own, so both list calls must refuse any field name.
    EXPECT_EQ(mine.addListItem("ProxyServerUser"), -1);
    EXPECT_FALSE(mine.deleteListItem("ProxyServerUser[0]"));
}

} // namespace
