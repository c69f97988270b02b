// Every document class of the library passes the round trip of DocumentRoundTrip.h.
#include "ZolvaneObjects/CUpdaterConfig.h"
#include "ZolvaneObjects/tests/DocumentRoundTrip.h"

namespace {

// Builds filled-in updater objects and registers them with the parameterised round trip. The
// builders nest: a product holds one version, which holds two updates, so the list and
// configuration entries carry the same data a level further down. The test takes ownership of the
// root that a builder returns; nothing here deletes the children after they are appended.
CUpdate* sampleUpdate()
{
    CUpdate* u = new CUpdate;
    u->setUuid("{6f9619ff-8b86-d011-b42d-00c04fc964ff}");
    u->setUpdateType(2);
    u->setUpdateName({"en_US#Name", "de_DE#N\xc3\xa4me"});
    u->setUpdateDescription({"en_US#<b>&amp;</b>"});
    u->setFilePath("/var/tmp/u.tar.gz");
    // This is 2^32 - 1, so a signed 32-bit step on the way to text and back would change it.
    u->setFileSize(4294967295u);
    u->setCheckSum("d41d8cd98f00b204e9800998ecf8427e");
    u->setStatus(-4);
    u->setDateTime(QDateTime(QDate(2014, 9, 4), QTime(10, 39, 5), Qt::UTC).toLocalTime());
    u->setChargeable(true);
    u->setLocaleName("en_US");
    u->setDistributorName("zolvane");
    u->setOsType("lin");
    u->setHotfixSN(3);
    u->addAncestor("key.one");
    // An empty ancestor must come back as an entry of its own, not vanish from the list.
    u->addAncestor("");
    return u;
}

CUpdProductVersion* sampleVersion()
{
    CUpdProductVersion* v = new CUpdProductVersion;
    v->setMajor(10);
    v->setMinor(4294967295u);
    v->setStringRepresentation("10.max");
    v->appendUpdate(sampleUpdate());
    v->appendUpdate(sampleUpdate());
    return v;
}

CUpdProduct* sampleProduct()
{
    CUpdProduct* p = new CUpdProduct;
    p->setProductName("Zolvane Tamrow");
    p->setUpdateEnabled(false);
    p->appendVersion(sampleVersion());
    return p;
}

// The class is spelled out because T cannot be deduced from a lambda.
const DocumentClass kClasses[] = {
    describe<CAutomaticUpdate>("CAutomaticUpdate", [] {
        auto* a = new CAutomaticUpdate;
        a->setUpdateEnabled(true);
        a->setUpdatePeriod(-3);
        a->setNotifyUser(false);
        return a;
    }),
    describe<Ancestry>("Ancestry", [] {
        auto* a = new Ancestry;
        a->setAncestor({"x", "x", ""});
        return a;
    }),
    describe<CUpdate>("CUpdate", sampleUpdate),
    describe<CUpdProductVersion>("CUpdProductVersion", sampleVersion),
    describe<CUpdProduct>("CUpdProduct", sampleProduct),
    describe<CUpdates>("CUpdates", [] {
        auto* l = new CUpdates;
        l->appendProduct(sampleProduct());
        l->appendProduct(sampleProduct());
        return l;
    }),
    describe<CUpdaterConfig>("CUpdaterConfig", [] {
        auto* c = new CUpdaterConfig;
        c->setRemindPeriod(7);
        c->setDownloadPath("/srv/downloads");
        c->getAutomaticUpdate()->setInstallEnabled(true);
        c->getZolvaneUpdates()->appendProduct(sampleProduct());
        return c;
    }),
};

// The class name becomes the test's suffix, so names in the table must be unique and valid in an
// identifier.
INSTANTIATE_TEST_SUITE_P(Classes, DocumentRoundTripTest, ::testing::ValuesIn(kClasses), documentClassName);

} // namespace
