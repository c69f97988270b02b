#pragma once
// The round trip that every document class passes: filled with non-default values, it survives
// text and file round trips and copies unchanged, and its saved form is well-formed and
// canonically stable. A library's test program lists its classes and instantiates the test:
//
//     const DocumentClass kClasses[] = {describe<CFoo>("CFoo", [] { ...; return foo; }), ...};
//     INSTANTIATE_TEST_SUITE_P(Classes, DocumentRoundTripTest, ::testing::ValuesIn(kClasses),
//                              documentClassName);

#include "ZolvaneObjects/CBaseNode.h"
#include "ZolvaneObjects/tests/XmlTestSupport.h"

#include <functional>
#include <memory>
#include <ostream>
#include <string>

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

inline void PrintTo(const DocumentClass& cls, std::ostream* os)
{
    *os << cls.name;
}

inline std::string documentClassName(const ::testing::TestParamInfo<DocumentClass>& info)
{
    return std::string(info.param.name);
}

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
