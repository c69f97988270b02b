// Update list and updater configuration: a realistic list merged into a configuration as the
// update controller does it, saved and reloaded; bad input; copies; time stamps as UTC text.
#include "ZolvaneObjects/CUpdaterConfig.h"
#include "common/BuildConfig.h"
#include "ZolvaneObjects/tests/XmlTestSupport.h"
#include "testsupport/EnvGuard.h"

#include <QDir>

#include <time.h>

namespace {

// The ancestor key that marks an update as applicable. merge() takes updates whose ancestry holds
// it, and updateXml() leaves it out of update 2 so that one is passed over.
const QString kKey = "fennick.10.0.2-27712.en_US.zolvane.lin";

// Builds one update whose number n selects the special cases: 1 has hotfix number 7, 2 has a
// foreign ancestor key, 3 has update type 2. The file size is 1024 * (n + 1), so the updates of a
// version can be told apart. With foreign set, an element unknown to the reader is added.
QString updateXml(int product, int version, int n, bool foreign)
{
    // The fourth group is two digits of product, one of version and one of update: product 0,
    // version 1, update 1 gives 0011. This stays unique and four digits long while version and n
    // are below 10.
    const QString uuid = QString("{00000000-0000-0000-%1%2%3-000000000000}")
                             .arg(product, 2, 10, QChar('0'))
                             .arg(version)
                             .arg(n);
    // Each arg() call fills the lowest place marker still left, so the calls below must keep the
    // order %1 to %7. A marker used twice, such as %1, is filled in one go.
    return QString("<Update id=\"%1\" dyn_lists=\"UpdateName UpdateDescription\">"
                   "<Uuid>%2</Uuid><UpdateType>%3</UpdateType>"
                   "<UpdateName>en_US#Update %1</UpdateName><UpdateName>de_DE#Aktualisierung %1</UpdateName>"
                   "<UpdateDescription>en_US#Fixes &amp; more</UpdateDescription>"
                   "<FilePath>http://127.0.0.1/u/%2.tar.gz</FilePath><FileSize>%4</FileSize>"
                   "<CheckSum>0123456789abcdef0123456789abcdef</CheckSum><Status>0</Status>"
                   "<DateTime>2014-09-04 10:39:05</DateTime><Chargeable>0</Chargeable>"
                   "<LocaleName>en_US</LocaleName><DistributorName>zolvane</DistributorName><OsType>lin</OsType>"
                   "%5<Ancestry dyn_lists=\"Ancestor\"><Ancestor>%6</Ancestor><Ancestor>other.key</Ancestor></Ancestry>"
                   "<HotfixSN>%7</HotfixSN></Update>")
        .arg(n)
        .arg(uuid)
        .arg(n == 3 ? 2 : 0)
        .arg(1024 * (n + 1))
        .arg(foreign ? "<ServerHint level=\"2\">mirror</ServerHint>" : "")
        .arg(n == 2 ? "some.other.key" : kKey)
        .arg(n == 1 ? 7 : 0);
}

// Two products with three versions of four updates each, foreign elements at three levels.
QString updateList()
{
    QString text = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<ZolvaneUpdates>";
    const QString names[] = {"Zolvane Fennick", "Zolvane Tamrow"};
    for (int p = 0; p < 2; ++p) {
        text += QString("<Product id=\"%1\"><ProductName>%2</ProductName><UpdateEnabled>1</UpdateEnabled>")
                    .arg(p)
                    .arg(names[p]);
        for (int v = 0; v < 3; ++v) {
            // The one argument fills the id, the minor number and the text form: v = 2 gives
            // version 10.2.2.27712 with the text "10.2.2".
            text += QString("<Version id=\"%1\"><Major>10</Major><Minor>%1</Minor><SubMinor>2</SubMinor>"
                            "<SubSubMinor>27712</SubSubMinor><StringRepresentation>10.%1.2</StringRepresentation>")
                        .arg(v);
            if (v == 1)
                text += "<Mirror region=\"eu\"/>";
            for (int u = 0; u < 4; ++u)
                text += updateXml(p, v, u, u == 0);
            text += "</Version>";
        }
        text += "</Product>";
    }
    return text + "<Signature alg=\"none\">abc</Signature></ZolvaneUpdates>\n";
}

class UpdateDocumentsTest : public XmlTestBase {
protected:
    void SetUp() override
    {
        XmlTestBase::SetUp();
        // A new CUpdaterConfig takes its default download path from this variable, which
        // ListAndConfigurationReadRules checks against the test directory.
        m_env.set("ZOLVANE_CONFIG_DIR", QFile::encodeName(m_dir.path()));
    }

    EnvGuard m_env;
};

// The document operations of the update controller's merge: drop installed updates from a copy,
// take over applicable new updates of the own product, add missing versions.
void merge(const CUpdates& list, CUpdaterConfig& target)
{
    CUpdates* held = target.getZolvaneUpdates();
    // The installed updates are gathered first and deleted afterwards, because deleteUpdate()
    // changes the very lists these loops walk. The version is kept beside the update since
    // deletion goes through the version that holds it.
    QList<QPair<CUpdProductVersion*, CUpdate*>> installed;
    for (CUpdProduct* p : held->m_lstProduct)
        for (CUpdProductVersion* v : p->m_lstVersion)
            for (CUpdate* u : v->m_lstUpdate)
                if (u->getStatus() == 1)
                    installed.append({v, u});
    for (const auto& pair : installed)
        pair.first->deleteUpdate(pair.second);

    for (CUpdProduct* p : list.m_lstProduct) {
        if (p->getProductName() != ZOLVANE_FENNICK)
            continue;
        CUpdProduct* t = held->findProduct(p->getProductName());
        // A product the configuration does not know, or has switched off, is passed over. The
        // merge adds versions and updates but no products.
        if (!t || !t->isUpdateEnabled())
            continue;
        for (CUpdProductVersion* v : p->m_lstVersion) {
            for (CUpdate* u : v->m_lstUpdate) {
                // The UUID is looked up in the whole held list, not just in this version, so an
                // update already held is not added a second time.
                if (!u->hasAncestor(kKey) || held->findUpdate(u->getUuid()))
                    continue;
                // The list parameter is const, but the pointers in it lead to changeable updates,
                // so this narrows the ancestry in the source list as well. It has to come before
                // the copy below, which then carries the single key.
                u->getAncestorList().clear();
                u->addAncestor(kKey);
                CUpdProductVersion* tv = t->findVersion(v->getMajor(), v->getMinor(), v->getSubMinor(),
                                                        v->getSubSubMinor());
                // The version is created when its first applicable update turns up, so a version
                // without one leaves no empty entry in the target. The match is on the four
                // numbers; the text form is just copied along.
                if (!tv) {
                    tv = new CUpdProductVersion;
                    tv->setMajor(v->getMajor());
                    tv->setMinor(v->getMinor());
                    tv->setSubMinor(v->getSubMinor());
                    tv->setSubSubMinor(v->getSubSubMinor());
                    tv->setStringRepresentation(v->getStringRepresentation());
                    t->appendVersion(tv);
                }
                // A copy is appended because both documents free the updates they hold; sharing
                // the pointer would free it twice.
                tv->appendUpdate(new CUpdate(u));
            }
        }
    }
}

TEST_F(UpdateDocumentsTest, RealisticListMergesSavesAndReloadsCanonically)
{
    write("list.xml", updateList().toUtf8());
    ASSERT_TRUE(wellFormed("list.xml"));
    CUpdates list;
    QFile listFile(path("list.xml"));
    ASSERT_EQ(list.loadFromFile(&listFile, true), ZLV_S_OK) << qPrintable(list.GetErrorMessage());
    EXPECT_TRUE(list.GetWarnings().isEmpty()) << qPrintable(list.GetWarnings().join('\n'));
    ASSERT_EQ(list.m_lstProduct.size(), 2);
    ASSERT_EQ(list.m_lstProduct[1]->m_lstVersion.size(), 3);
    ASSERT_EQ(list.m_lstProduct[1]->m_lstVersion[2]->m_lstUpdate.size(), 4);
    // Group 0011 stands for product 00, version 1, update 1, so the hotfix number is 7 and the
    // size 1024 * 2 = 2048.
    const CUpdate* hotfix = list.findUpdate("{00000000-0000-0000-0011-000000000000}");
    ASSERT_NE(hotfix, nullptr);
    EXPECT_EQ(hotfix->getHotfixSN(), 7u);
    EXPECT_EQ(hotfix->getFileSize(), 2048u);
    EXPECT_EQ(hotfix->getUpdateName(), (QStringList{"en_US#Update 1", "de_DE#Aktualisierung 1"}));

    // A configuration that knows the product and has one installed update of a version.
    CUpdaterConfig config;
    // The objects made here pass to their parents through the append calls, and config frees them
    // at the end. The pointer done therefore stays valid for the UUID lookups further down.
    CUpdProduct* own = new CUpdProduct;
    own->setProductName(ZOLVANE_FENNICK);
    CUpdProductVersion* v1 = new CUpdProductVersion;
    v1->setMajor(10);
    v1->setMinor(1);
    v1->setSubMinor(2);
    v1->setSubSubMinor(27712);
    CUpdate* done = new CUpdate;
    done->setStatus(1);
    // Both name lists need an entry: an update with empty lists is written without those elements
    // and fails to load again, as UpdateValueEdges shows.
    done->setUpdateName({"en_US#Installed"});
    done->setUpdateDescription({"en_US#Installed before"});
    v1->appendUpdate(done);
    own->appendVersion(v1);
    config.getZolvaneUpdates()->appendProduct(own);
    config.getAutomaticUpdate()->setUpdatePeriod(14);
    ASSERT_EQ(config.saveToFile(path(UPDATER_CONFIG_FILE_NAME), true, true), ZLV_S_OK);

    CUpdaterConfig loaded;
    QFile configFile(path(UPDATER_CONFIG_FILE_NAME));
    ASSERT_EQ(loaded.loadFromFile(&configFile, true), ZLV_S_OK) << qPrintable(loaded.GetErrorMessage());
    // The merge works on an assigned copy, so loaded can show afterwards that the assignment
    // duplicated the tree and did not share it.
    CUpdaterConfig candidate;
    candidate = loaded;
    merge(list, candidate);

    // Three versions; in each the updates whose ancestry holds the key (updates 0, 1 and 3).
    const CUpdProduct* merged = candidate.getZolvaneUpdates()->findProduct(ZOLVANE_FENNICK);
    ASSERT_NE(merged, nullptr);
    ASSERT_EQ(merged->m_lstVersion.size(), 3);
    // Version 10.1.2 was in the configuration and keeps place 0, although its one installed update
    // was dropped and new ones were put in. Versions 10.0.2 and 10.2.2 are appended behind it.
    EXPECT_EQ(merged->findVersion(10, 1, 2, 27712), merged->m_lstVersion[0]);
    for (const CUpdProductVersion* v : merged->m_lstVersion) {
        ASSERT_EQ(v->m_lstUpdate.size(), 3);
        for (const CUpdate* u : v->m_lstUpdate)
            EXPECT_EQ(u->getAncestry()->getAncestor(), QStringList{kKey});
    }
    EXPECT_EQ(candidate.getZolvaneUpdates()->findUpdate(done->getUuid()), nullptr);
    EXPECT_NE(loaded.getZolvaneUpdates()->findUpdate(done->getUuid()), nullptr) << "the copy is independent";
    // A setting outside the update list shows that the assignment took over the rest of the
    // configuration too.
    EXPECT_EQ(candidate.getAutomaticUpdate()->getUpdatePeriod(), 14);

    ASSERT_EQ(candidate.saveToFile(path("merged.xml"), true, true), ZLV_S_OK);
    EXPECT_TRUE(wellFormed("merged.xml"));
    // Load and save once more: if the second file equals the first in canonical form, the first
    // save lost nothing the reader and writer care about. Canonical form is compared so that
    // differences in mere notation do not count.
    CUpdaterConfig reread;
    ASSERT_EQ(reread.loadFromFile(path("merged.xml"), true), ZLV_S_OK) << qPrintable(reread.GetErrorMessage());
    ASSERT_EQ(reread.saveToFile(path("merged2.xml"), true, true), ZLV_S_OK);
    EXPECT_EQ(c14n("merged.xml"), c14n("merged2.xml"));
    const QByteArray canonical = c14n("merged2.xml");
    EXPECT_TRUE(canonical.contains("<ServerHint level=\"2\">mirror</ServerHint>"))
        << "foreign elements travel with a copied update";

    // The list itself round-trips with its foreign elements at every level.
    ASSERT_EQ(list.saveToFile(path("list2.xml"), true, true), ZLV_S_OK);
    CUpdates list2;
    ASSERT_EQ(list2.loadFromFile(path("list2.xml"), true), ZLV_S_OK);
    ASSERT_EQ(list2.saveToFile(path("list3.xml"), true, true), ZLV_S_OK);
    EXPECT_EQ(c14n("list2.xml"), c14n("list3.xml"));
    const QByteArray listCanonical = c14n("list3.xml");
    EXPECT_TRUE(listCanonical.contains("<Signature alg=\"none\">abc</Signature>"));
    // Canonical XML writes an empty element as a start and end tag, so the short form used in
    // updateList() must be searched for in this long form.
    EXPECT_TRUE(listCanonical.contains("<Mirror region=\"eu\"></Mirror>"));
    // The input had no such attribute on the root; the writer adds it with the name of the list
    // and its number of entries.
    EXPECT_TRUE(listCanonical.contains("dyn_lists=\"Product 2\""));
}

// Starts from update 0 of product 0, version 0, without the foreign element. The search is
// literal, and a text that does not occur leaves the XML unchanged, so replace must match
// updateXml() to the letter. With two empty strings the result is the plain update.
QString update(const QString& replace, const QString& with)
{
    return updateXml(0, 0, 0, false).replace(replace, with);
}

TEST_F(UpdateDocumentsTest, BadUpdateInput)
{
    struct Row {
        const char* name;
        QString text;
        ZLV_RESULT result;
        QString message;   // error message, or a warning that must be present
    };
    // The row using this message drops CheckSum as well. FileSize is the one reported, since it
    // comes first.
    const QString sizeError = "Error in class 'CUpdate': tag 'FileSize' does not satisfy 'minOccurs = 1' condition";
    const Row rows[] = {
        {"missing Uuid", update(QRegExp("<Uuid>[^<]*</Uuid>").pattern(), ""), 0, ""},
        {"missing FileSize", update("<FileSize>1024</FileSize>", "").remove(QRegExp("<CheckSum>[^<]*</CheckSum>")),
         ZLV_E_XML_LOAD, sizeError},
        {"missing Status", update("<Status>0</Status>", ""), ZLV_E_XML_LOAD,
         "Error in class 'CUpdate': tag 'Status' does not satisfy 'minOccurs = 1' condition"},
        {"missing UpdateName", update("<UpdateName>en_US#Update 0</UpdateName><UpdateName>de_DE#Aktualisierung 0</UpdateName>", ""),
         ZLV_E_XML_LOAD, "Error in class 'CUpdate': tag 'UpdateName' does not satisfy 'minOccurs = 1' condition"},
        {"missing Ancestry", update(QString("<Ancestry dyn_lists=\"Ancestor\"><Ancestor>%1</Ancestor><Ancestor>other.key</Ancestor></Ancestry>").arg(kKey), ""),
         0, "Warning in class 'CUpdate': tag 'Ancestry' is absent"},
        {"wrong tag", "<Updates/>", ZLV_E_XML_LOAD, "Error in class 'CUpdate': wrong root element with tag name 'Updates'"},
    };
    for (const Row& row : rows) {
        CUpdate u;
        EXPECT_EQ(u.fromString(row.text), row.result) << row.name << ": " << qPrintable(u.GetErrorMessage());
        // A failed load has to give exactly this error. A successful one may carry other warnings
        // too, so there the list is just searched for the expected one.
        if (row.result) {
            EXPECT_EQ(u.GetErrorMessage(), row.message) << row.name;
        } else if (!row.message.isEmpty()) {
            EXPECT_TRUE(u.GetWarnings().contains(row.message)) << row.name;
        }
    }
}

// A file that counts what is read from it.
class CountingFile : public QFile {
public:
    using QFile::QFile;
    // Sums up what the file system delivered, so a second pass over the same file would show as a
    // larger number than the file size.
    qint64 bytesRead = 0;

protected:
    qint64 readData(char* data, qint64 size) override
    {
        const qint64 n = QFile::readData(data, size);
        // QFile returns -1 on an error; clamping it to 0 keeps a failed read from lowering the
        // sum.
        bytesRead += qMax<qint64>(n, 0);
        return n;
    }
};

// A list is read from its file once, in one pass: a document found broken only at its end puts
// the object back as it was; a field the list gives costs no default first, and one it leaves
// out still gets it (a fresh UUID).
TEST_F(UpdateDocumentsTest, ListIsReadOnceAndALateFaultLeavesTheDocumentAsItWas)
{
    const QByteArray good = updateList().toUtf8();
    write("list.xml", good);
    CountingFile file(path("list.xml"));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    CUpdates list;
    ASSERT_EQ(list.loadFromDevice(&file), ZLV_S_OK) << qPrintable(list.GetErrorMessage());
    EXPECT_EQ(file.bytesRead, good.size());
    ASSERT_EQ(list.m_lstProduct.size(), 2);
    EXPECT_EQ(list.m_lstProduct.at(0)->m_lstVersion.at(0)->m_lstUpdate.at(1)->getUuid(),
              "{00000000-0000-0000-0001-000000000000}");

    // The document in its good state, as text. The failed loads below replace the error message
    // and load result but must leave this text as it is.
    const QString before = list.toString(true, false);
    // Three faults: an end tag that does not match the root, an element after the root, and a
    // stray "<" behind the hotfix number. The first two show up after the products have been read,
    // so a reader that filled the object as it went must undo that work. replace() works in place,
    // hence the copies of good.
    for (const QByteArray& broken : {QByteArray(good).replace("</ZolvaneUpdates>", "</ZolvaneUpdate>"),
                                     good + "<Trailing/>", QByteArray(good).replace("<HotfixSN>7<", "<HotfixSN>7<<")}) {
        write("broken.xml", broken);
        EXPECT_EQ(list.loadFromFile(path("broken.xml"), true), ZLV_E_XML_LOAD);
        EXPECT_TRUE(list.GetErrorMessage().startsWith("Error: ")) << qPrintable(list.GetErrorMessage());
        EXPECT_EQ(list.getLoadResult(), ZLV_E_XML_LOAD);
        EXPECT_EQ(list.toString(true, false), before);
    }

    const QString noUuid = updateXml(0, 0, 0, false).remove(QRegExp("<Uuid>[^<]*</Uuid>"));
    ASSERT_FALSE(noUuid.contains("<Uuid>"));
    CUpdate withoutUuid, other;
    ASSERT_EQ(withoutUuid.fromString(noUuid), ZLV_S_OK);
    ASSERT_EQ(other.fromString(noUuid), ZLV_S_OK);
    // QUuid gives a null value for text it cannot parse, so this checks that the generated UUID is
    // well formed as well as present.
    EXPECT_FALSE(QUuid(withoutUuid.getUuid()).isNull()) << qPrintable(withoutUuid.getUuid());
    EXPECT_NE(other.getUuid(), withoutUuid.getUuid());
}

TEST_F(UpdateDocumentsTest, UpdateValueEdges)
{
    CUpdate a, b;
    const QString noUuid = update("<Uuid>{00000000-0000-0000-0000-000000000000}</Uuid>", "");
    ASSERT_EQ(a.fromString(noUuid), ZLV_S_OK);
    ASSERT_EQ(b.fromString(noUuid), ZLV_S_OK);
    EXPECT_TRUE(a.GetWarnings().contains("Warning in class 'CUpdate': tag 'Uuid' is absent"));
    // 32 hex digits, 4 hyphens and 2 braces.
    EXPECT_EQ(a.getUuid().size(), 38);
    EXPECT_NE(a.getUuid(), b.getUuid());

    // Odd values load without an error. 4294967298 is 2^32 + 2 and comes out as 2, its low 32
    // bits; a negative size becomes 0; -1 as a flag counts as true because it is not zero; a date
    // that cannot be parsed gives an invalid time stamp.
    ASSERT_EQ(a.fromString(update("<UpdateType>0</UpdateType>", "<UpdateType>4294967298</UpdateType>")
                               .replace("<FileSize>1024</FileSize>", "<FileSize>-5</FileSize>")
                               .replace("<Chargeable>0</Chargeable>", "<Chargeable>-1</Chargeable>")
                               .replace("2014-09-04 10:39:05", "yesterday")),
              ZLV_S_OK);
    EXPECT_EQ(a.getUpdateType(), 2);
    EXPECT_EQ(a.getFileSize(), 0u);
    EXPECT_TRUE(a.isChargeable());
    EXPECT_FALSE(a.getDateTime().isValid());

    // 4294967295 is the largest 32-bit unsigned value and must pass through reading and writing
    // whole. The extra attributes do not stop the load.
    ASSERT_EQ(a.fromString(update("<FileSize>1024</FileSize>", "<FileSize>4294967295</FileSize>")
                               .replace("<Uuid>", "<Uuid x=\"1\">")
                               .replace("<UpdateType>0</UpdateType>", "<UpdateType uuid=\"{from-attribute}\">0</UpdateType>")),
              ZLV_S_OK);
    EXPECT_EQ(a.getFileSize(), 4294967295u);
    EXPECT_TRUE(a.toString(false, false).contains("<FileSize>4294967295</FileSize>"));

    // A second Ancestry is kept as foreign and not consulted.
    ASSERT_EQ(a.fromString(update("<HotfixSN>", "<Ancestry><Ancestor>second</Ancestor></Ancestry><HotfixSN>")), ZLV_S_OK);
    EXPECT_TRUE(a.hasAncestor(kKey));
    EXPECT_FALSE(a.hasAncestor("second"));
    // The search text matches start tags but not end tags, so 2 means two elements: the one that
    // is read and the foreign one that is written back.
    EXPECT_EQ(a.toString(false, false).count("<Ancestry"), 2);

    // Empty name lists still name both lists and fail when read back.
    CUpdate empty;
    // The attribute names the lists even when no element follows. Reading such a text still fails,
    // because UpdateName must occur at least once.
    EXPECT_TRUE(empty.toString(false, false).contains("dyn_lists=\"UpdateName UpdateDescription\""));
    CUpdate back;
    EXPECT_EQ(back.fromString(empty.toString(false, false)), ZLV_E_XML_LOAD);
    EXPECT_TRUE(back.GetErrorMessage().contains("'UpdateName'"));

    // Ancestors may repeat; a copy has its own list.
    CUpdate copy(&a);
    // The copy already holds the key once from a, so it now stands twice there. The count of 1 in
    // a shows that the copy did not write through to it.
    copy.addAncestor(kKey);
    EXPECT_EQ(copy.getAncestry()->getAncestor().count(kKey), 2);
    EXPECT_EQ(a.getAncestry()->getAncestor().count(kKey), 1);
}

TEST_F(UpdateDocumentsTest, DateTimeIsKeptAsUtcText)
{
    const QByteArray oldTz = qgetenv("TZ");
    // The sign in these zone names is reversed: GMT-2 lies east of Greenwich, so 10:39:05 UTC in
    // the file becomes 12:39:05 local time. tzset() makes the C library take up the changed
    // variable.
    qputenv("TZ", "Etc/GMT-2"); // two hours ahead of UTC
    tzset();
    CUpdate u;
    ASSERT_EQ(u.fromString(update("", "")), ZLV_S_OK);
    EXPECT_EQ(u.getDateTime().timeSpec(), Qt::LocalTime);
    EXPECT_EQ(u.getDateTime().time(), QTime(12, 39, 5));
    EXPECT_TRUE(u.toString(false, false).contains("<DateTime>2014-09-04 10:39:05</DateTime>"));

    // The text form has whole seconds, so the setter drops the 678 milliseconds; otherwise a time
    // stamp would differ from itself after a save and load. 03:04:05 local is 01:04:05 in UTC.
    u.setDateTime(QDateTime(QDate(2020, 1, 2), QTime(3, 4, 5, 678), Qt::LocalTime));
    EXPECT_EQ(u.getDateTime().time().msec(), 0);
    EXPECT_EQ(CUpdate(u).getDateTime(), u.getDateTime());
    EXPECT_TRUE(u.toString(false, false).contains("<DateTime>2020-01-02 01:04:05</DateTime>"));
    // A null array means the variable was not set, which differs from set but empty, so it is
    // removed again and not set to an empty string.
    if (oldTz.isNull())
        qunsetenv("TZ");
    else
        qputenv("TZ", oldTz);
    tzset();
}

// Conversions are remembered, but never across a change of the time zone: the same text read
// and written under two zones in quick turn gives each zone's own local time and the same text.
TEST_F(UpdateDocumentsTest, DateTimeFollowsAChangeOfZoneAtOnce)
{
    EnvGuard env;
    const struct {
        const char* tz;
        QTime local;
    } zones[] = {{"Etc/GMT-2", QTime(12, 39, 5)}, {"Etc/GMT+5", QTime(5, 39, 5)}, {"Etc/GMT-2", QTime(12, 39, 5)}};
    for (const auto& zone : zones) {
        SCOPED_TRACE(zone.tz);
        env.set("TZ", zone.tz);
        tzset();
        CUpdate u;
        ASSERT_EQ(u.fromString(update("", "")), ZLV_S_OK);
        EXPECT_EQ(u.getDateTime().time(), zone.local);
        EXPECT_TRUE(u.toString(false, false).contains("<DateTime>2014-09-04 10:39:05</DateTime>"));
    }
}

TEST_F(UpdateDocumentsTest, ListOperationsAndOwnership)
{
    CUpdProductVersion version;
    CUpdate* u = new CUpdate;
    u->setUuid("{a}");
    version.appendUpdate(u);
    version.appendUpdate(u);
    EXPECT_EQ(version.findUpdate("{a}"), u);
    EXPECT_EQ(version.findUpdate(""), nullptr);
    version.deleteUpdate(u); // stands twice, freed once
    EXPECT_TRUE(version.m_lstUpdate.isEmpty());

    CUpdProduct product;
    CUpdProductVersion* a = new CUpdProductVersion;
    CUpdProductVersion* b = new CUpdProductVersion;
    a->setSubSubMinor(1);
    b->setSubSubMinor(1);
    product.appendVersion(a);
    // Two versions with equal numbers may stand side by side; findVersion() returns the earlier
    // one. deleteVersion(b) goes by pointer and takes out both entries of b, leaving a, and b must
    // not be used afterwards.
    product.appendVersion(b);
    product.appendVersion(b);
    EXPECT_EQ(product.findVersion(0, 0, 0, 1), a);
    EXPECT_EQ(product.findVersion(0, 0, 0, 2), nullptr);
    product.deleteVersion(b);
    EXPECT_EQ(product.m_lstVersion.size(), 1);
    product.appendVersion(a); // a twice: the destructor frees it once

    CUpdates list;
    CUpdProduct* p = new CUpdProduct;
    p->setProductName("Zolvane Fennick");
    list.appendProduct(p);
    // Product names are compared with regard to case.
    EXPECT_EQ(list.findProduct("zolvane fennick"), nullptr);
    EXPECT_EQ(list.findProduct("Zolvane Fennick"), p);
    EXPECT_EQ(list.findUpdate(""), nullptr);
}

TEST_F(UpdateDocumentsTest, ListAndConfigurationReadRules)
{
    CUpdates list;
    ASSERT_EQ(list.fromString("<ZolvaneUpdates/>"), ZLV_S_OK);
    EXPECT_EQ(list.GetWarnings(), QStringList{"Warning in class 'CUpdates': tag 'Product' is absent"});

    CUpdProduct product;
    // The missing name makes the load fail, while the missing versions are just a warning. Both
    // are reported from the same read.
    EXPECT_EQ(product.fromString("<Product/>"), ZLV_E_XML_LOAD);
    EXPECT_EQ(product.GetErrorMessage(),
              "Error in class 'CUpdProduct': tag 'ProductName' does not satisfy 'minOccurs = 1' condition");
    EXPECT_EQ(product.GetWarnings(), QStringList{"Warning in class 'CUpdProduct': tag 'Version' is absent"});

    CUpdProductVersion version;
    // Presence is what counts: the empty SubMinor and SubSubMinor satisfy the reader and the
    // negative Major raises no error, so the absent Minor is the one reported.
    EXPECT_EQ(version.fromString("<Version><Major>-1</Major><SubMinor/><SubSubMinor/></Version>"), ZLV_E_XML_LOAD);
    EXPECT_EQ(version.GetErrorMessage(),
              "Error in class 'CUpdProductVersion': tag 'Minor' does not satisfy 'minOccurs = 1' condition");

    CUpdaterConfig config;
    EXPECT_EQ(config.getUpdateUrl(), QString(ZLV_UPDATE_SERVER_BASE) + "/fennick/v10/zolvane_updates.xml");
    EXPECT_TRUE(config.getBuyLink().contains("/buy-sorvi10-"));
    // The locale marker in the link template has to be filled in by the time the default is handed
    // out.
    EXPECT_FALSE(config.getBuyLink().contains("@LOCALE@"));
    EXPECT_EQ(config.getDownloadPath(), m_dir.path());
    ASSERT_EQ(config.fromString("<ZolvaneUpdaterConfig><UpdateUrl>u</UpdateUrl><RemindPeriod>4294967295</RemindPeriod>"
                                "<BuyLink>b</BuyLink><DownloadPath>d</DownloadPath></ZolvaneUpdaterConfig>"),
              ZLV_S_OK);
    EXPECT_EQ(config.GetWarnings(), (QStringList{"Warning in class 'CUpdaterConfig': tag 'AutomaticUpdate' is absent",
                                                 "Warning in class 'CUpdaterConfig': tag 'ZolvaneUpdates' is absent"}));
    // The elements for both child objects were absent, which gives warnings, yet the child is
    // still there and callers can go on using it.
    ASSERT_NE(config.getZolvaneUpdates(), nullptr);
    EXPECT_EQ(config.getRemindPeriod(), 4294967295u);

    EXPECT_EQ(config.fromString("<ZolvaneUpdaterConfig><UpdateUrl/><BuyLink/></ZolvaneUpdaterConfig>"), ZLV_E_XML_LOAD);
    EXPECT_EQ(config.GetErrorMessage(),
              "Error in class 'CUpdaterConfig': tag 'RemindPeriod' does not satisfy 'minOccurs = 1' condition");

    write("list-as-config.xml", "<ZolvaneUpdates/>");
    QFile wrong(path("list-as-config.xml"));
    // A constructor cannot return a result, so this form of loading leaves it in getLoadResult()
    // and the error message.
    CUpdaterConfig fromWrong(&wrong);
    EXPECT_EQ(fromWrong.getLoadResult(), ZLV_E_XML_LOAD);
    EXPECT_EQ(fromWrong.GetErrorMessage(),
              "Error in class 'CUpdaterConfig': wrong root element with tag name 'ZolvaneUpdates'");

    QFile missing(path("none.xml"));
    CUpdaterConfig fromMissing(&missing);
    EXPECT_EQ(fromMissing.getLoadResult(), ZLV_E_XML_LOAD);
    EXPECT_TRUE(fromMissing.GetErrorMessage().startsWith("Error: cannot open XML file '"));
    EXPECT_NE(fromMissing.getAutomaticUpdate(), nullptr);
}

TEST_F(UpdateDocumentsTest, DefaultConfigurationWritesItsChildrenInOrder)
{
    CUpdaterConfig config;
    const QString text = config.toString(false, true);
    QStringList tags;
    QDomDocument d;
    ASSERT_TRUE(d.setContent(text));
    for (QDomElement e = d.documentElement().firstChildElement(); !e.isNull(); e = e.nextSiblingElement())
        tags << e.tagName();
    EXPECT_EQ(tags, (QStringList{"AutomaticUpdate", "UpdateUrl", "RemindPeriod", "BuyLink", "DownloadPath",
                                 "ZolvaneUpdates"}));
    // An absent attribute reads as an empty string too. The list count belongs to the
    // ZolvaneUpdates child, where an empty list is written as "Product 0".
    EXPECT_EQ(d.documentElement().attribute("dyn_lists"), "");
    EXPECT_EQ(d.documentElement().lastChildElement().attribute("dyn_lists"), "Product 0");
}

} // namespace
