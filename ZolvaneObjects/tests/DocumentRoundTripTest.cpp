// Every document class of the library, filled with non-default values, survives text and file
// round trips and copies unchanged, and its saved form is well-formed and canonically stable.
#include "ZolvaneObjects/CUpdaterConfig.h"
#include "ZolvaneObjects/tests/XmlTestSupport.h"

#include <functional>
#include <memory>

namespace {

CUpdate* sampleUpdate()
{
    CUpdate* u = new CUpdate;
    u->setUuid("{6f9619ff-8b86-d011-b42d-00c04fc964ff}");
    u->setUpdateType(2);
    u->setUpdateName({"en_US#Name", "de_DE#N\xc3\xa4me"});
    u->setUpdateDescription({"en_US#<b>&amp;</b>"});
    u->setFilePath("/var/tmp/u.tar.gz");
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

struct DocumentClass {
    const char* name;
    std::function<CBaseNode*()> sample;
    std::function<CBaseNode*()> blank;
    std::function<CBaseNode*(const CBaseNode*)> copy;
};

template <class T>
DocumentClass describe(const char* name, std::function<T*()> sample)
{
    return {name, [sample] { return sample(); }, [] { return new T; },
            [](const CBaseNode* n) { return new T(static_cast<const T*>(n)); }};
}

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

class DocumentRoundTripTest : public XmlTestBase, public ::testing::WithParamInterface<DocumentClass> {};

TEST_P(DocumentRoundTripTest, TextFileAndCopy)
{
    const DocumentClass& cls = GetParam();
    std::unique_ptr<CBaseNode> doc(cls.sample());
    doc->syncItemIds();
    const QString text = doc->toString(true, true);

    std::unique_ptr<CBaseNode> fromText(cls.blank());
    ASSERT_EQ(fromText->fromString(text), ZLV_S_OK) << qPrintable(fromText->GetErrorMessage());
    EXPECT_EQ(fromText->toString(true, true), text);

    ASSERT_EQ(doc->saveToFile(path("a.xml"), true, true), ZLV_S_OK);
    EXPECT_TRUE(wellFormed("a.xml"));
    std::unique_ptr<CBaseNode> fromFile(cls.blank());
    ASSERT_EQ(fromFile->loadFromFile(path("a.xml"), true), ZLV_S_OK) << qPrintable(fromFile->GetErrorMessage());
    ASSERT_EQ(fromFile->saveToFile(path("b.xml"), true, true), ZLV_S_OK);
    EXPECT_EQ(read("a.xml"), read("b.xml"));
    EXPECT_EQ(c14n("a.xml"), c14n("b.xml"));

    std::unique_ptr<CBaseNode> copy(cls.copy(fromFile.get()));
    fromFile.reset(); // the copy must not share anything with its source
    EXPECT_EQ(copy->toString(true, true), text);
}

INSTANTIATE_TEST_SUITE_P(Classes, DocumentRoundTripTest, ::testing::ValuesIn(kClasses),
                         [](const ::testing::TestParamInfo<DocumentClass>& info) {
                             return std::string(info.param.name);
                         });

} // namespace
