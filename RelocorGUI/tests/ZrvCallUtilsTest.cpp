// The checked-call conventions: GetQStr's two calls, GetVal's defaults and lines, and the counted
// references of ZrvHandleWrap.

#include "RelocorGUI/ZRVCallUtils.h"

#include "platform/zragent/tests/ScenarioSession.h"

#include "testsupport/TestFiles.h"
#include "testsupport/TraceLogCapture.h"

#include <gtest/gtest.h>

#include <QVariant>

#include <cstring>

namespace {

// A string getter answering as one row of the table says.
struct StringAnswer {
    const char* name;
    ZLV_INT32 firstRc;
    ZLV_UINT32 firstSize;
    ZLV_INT32 secondRc;
    const char* secondBytes;   // written into the buffer on the second call
    size_t secondLength;
    int rc;                    // GetQStr's result
    const char* out;           // null: left untouched
    int calls;
};

// The getter signature has no user-data argument, so the row under test reaches answerString
// through these globals. The test body sets the row and zeroes the count before it calls GetQStr.
const StringAnswer* g_answer = nullptr;
int g_calls = 0;
ZLV_UINT32 g_secondSizeIn = 0;

ZLV_INT32 answerString(ZRV_HANDLE, char* buffer, ZLV_UINT32* size)
{
    // The first call must be a pure size query, with a null buffer and a size of zero. Any later
    // call counts as the fetch.
    if (++g_calls == 1) {
        EXPECT_EQ(nullptr, buffer);
        EXPECT_EQ(0u, *size);
        *size = g_answer->firstSize;
        return g_answer->firstRc;
    }
    g_secondSizeIn = *size;
    // The copy is capped at the size passed in, so a row whose secondLength exceeds it cannot
    // write past the buffer. A row with null secondBytes writes nothing.
    if (buffer && g_answer->secondBytes)
        memcpy(buffer, g_answer->secondBytes, std::min<size_t>(g_answer->secondLength, *size));
    return g_answer->secondRc;
}

// GoogleTest finds this by argument-dependent lookup and prints the row's name on a failure
// instead of the raw bytes of the struct.
void PrintTo(const StringAnswer& a, std::ostream* os)
{
    *os << a.name;
}

class GetQStrRows : public testing::TestWithParam<StringAnswer> {};

TEST_P(GetQStrRows, AnswersAndCalls)
{
    const StringAnswer& a = GetParam();
    g_answer = &a;
    g_calls = 0;
    // A marker no row produces, so a GetQStr that leaves the string alone can be told from one
    // that sets it to empty.
    QString out = "untouched";
    EXPECT_EQ(a.rc, ZlvZRV::GetQStr(answerString, 7, out));
    EXPECT_EQ(a.out ? QString::fromUtf8(a.out) : QString("untouched"), out);
    EXPECT_EQ(a.calls, g_calls);
    // With a single call g_secondSizeIn still holds the value of an earlier row, so it is compared
    // only when a second call was made.
    if (a.calls == 2) {
        EXPECT_EQ(a.firstSize, g_secondSizeIn);   // the buffer holds the size the first call gave
    }
}

// Sizes include the closing zero: "h\xC3\xA9llo" is six bytes of UTF-8, so the getter reports 7.
// That is why SizeOne ends empty after one call, like SizeZero. A positive first code also gives
// an empty string and a result of 0, while a negative code from either call is returned as it is
// and the string stays untouched. ZRV_E_BUFFER_TOO_SMALL on the first call is the exception and
// leads on to the second.
const StringAnswer kStringAnswers[] = {
    {"ZeroThenSized", 0, 7, 0, "h\xC3\xA9llo", 7, 0, "h\xC3\xA9llo", 2},
    {"TooSmallThenSized", ZRV_E_BUFFER_TOO_SMALL, 7, 0, "h\xC3\xA9llo", 7, 0, "h\xC3\xA9llo", 2},
    {"StopsAtTheFirstZero", 0, 6, 0, "ab\0cd", 6, 0, "ab", 2},
    {"PositiveIsEmpty", ZRV_S_NO_VALUE, 9, 0, "never", 6, 0, "", 1},
    {"NegativeFirst", ZLV_INT32(0x80000001u), 9, 0, "never", 6, ZLV_INT32(0x80000001u), nullptr, 1},
    {"NegativeSecond", ZRV_E_BUFFER_TOO_SMALL, 9, ZLV_INT32(0x80000005u), nullptr, 0, ZLV_INT32(0x80000005u), nullptr, 2},
    {"SizeOne", 0, 1, 0, "x", 1, 0, "", 1},
    {"SizeZero", ZRV_E_BUFFER_TOO_SMALL, 0, 0, "x", 1, 0, "", 1},
};

INSTANTIATE_TEST_SUITE_P(Cases, GetQStrRows, testing::ValuesIn(kStringAnswers),
                         [](const testing::TestParamInfo<StringAnswer>& info) { return std::string(info.param.name); });

// The lines of ZRVCallUtils.h that hold GetVal's checks.
QList<int> headerLines(const char* check)
{
    // Line numbers are looked up in the header's source when the test runs, so edits that only
    // move the checks do not break the expectations. The comparison covers the whole trimmed line,
    // so rewording or reformatting a check leaves the list short.
    QList<int> lines;
    const QList<QByteArray> header = readFile(ZLV_SOURCE_DIR "/RelocorGUI/ZRVCallUtils.h").split('\n');
    for (int k = 0; k < header.size(); ++k) {
        if (header[k].trimmed() == check)
            lines << k + 1;
    }
    return lines;
}

ZLV_UINT32 g_word = 0;
ZLV_INT32 g_rc = 0;
bool g_write = false;

ZLV_INT32 answerWord(ZRV_HANDLE, ZLV_UINT32* value)
{
    // When g_write is false the caller's variable keeps what GetVal put there beforehand, which is
    // how the default becomes visible in the result.
    if (g_write)
        *value = g_word;
    return g_rc;
}

ZLV_INT32 answerWide(ZRV_HANDLE, ZLV_UINT64* value)
{
    // The value needs 33 bits; cut to 32 it would come back as 0x23456789 and the comparison below
    // would fail.
    if (g_write)
        *value = 0x123456789ull;
    return g_rc;
}

ZLV_INT32 failString(ZRV_HANDLE, char*, ZLV_UINT32*)
{
    return ZLV_INT32(0x80000001u);
}

TEST(GetVal, DefaultsAndTheCheckLines)
{
    const QList<int> valueLines = headerLines("ZRV_CHECKED_CALL_ASSERT(pFunc, (hHandle, &val));");
    const QList<int> stringLines = headerLines("ZRV_CHECKED_CALL_ASSERT(ZlvZRV::GetQStr, (pFunc, hHandle, sVal));");
    // The counts are asserted before stringLines[0] is used, so a header whose check lines no
    // longer match stops the test here.
    ASSERT_EQ(2, valueLines.size());
    ASSERT_EQ(1, stringLines.size());
    TraceLogCapture log;

    struct Row {
        ZLV_INT32 rc;
        bool write;
        ZLV_UINT32 word;
        bool boolDefault;
        bool expectedBool;
        ZLV_UINT32 expectedWord;   // with the default 0xffff
    };
    // The result is whatever the variable holds after the call, whatever the return code. In the
    // last row the getter fails but has written 5, so the false default turns true and the word is
    // 5, not 0xffff.
    const Row rows[] = {
        {0, true, 0x906, true, true, 0x906},
        {0, true, 0, true, false, 0},
        {ZLV_INT32(0x80000001u), false, 0, true, true, 0xffff},     // the default stays
        {ZLV_INT32(0x80000001u), false, 0, false, false, 0xffff},
        {ZLV_INT32(0x80000001u), true, 5, false, true, 5},          // a failing call that wrote
    };
    for (const Row& r : rows) {
        g_rc = r.rc;
        g_write = r.write;
        g_word = r.word;
        // Each row counts its own log lines from this mark; without it the failures of earlier
        // rows would add to the total.
        log.mark();
        EXPECT_EQ(r.expectedBool, GetVal(answerWord, 3, r.boolDefault));
        EXPECT_EQ(r.expectedWord, GetVal(answerWord, 3, 0xffff));
        // Two GetVal calls per row, so a negative code gives two lines and a code of zero gives
        // none.
        EXPECT_EQ(r.rc < 0 ? 2 : 0, log.count("ZRV_CHECKED_CALL_ASSERT( pFunc (hHandle, &val) ) occured in "));
    }
    // The bool call and the word call go through different checks in the header, so both line
    // numbers must turn up in the log.
    for (int line : valueLines) {
        EXPECT_TRUE(log.contains(QString("ZRV_CHECKED_CALL_ASSERT( pFunc (hHandle, &val) ) occured in "
                                         "RelocorGUI/ZRVCallUtils.h:%1 [GetVal]").arg(line)))
            << log.text().toStdString();
    }

    g_rc = ZLV_INT32(0x80000001u);
    g_write = false;
    EXPECT_EQ(0u, GetVal(answerWide, 3, 0));
    g_rc = 0;
    g_write = true;
    EXPECT_EQ(0x123456789ull, GetVal(answerWide, 3, 0));

    log.mark();
    EXPECT_EQ(QString("keep"), GetVal(failString, 3, QString("keep")));
    EXPECT_TRUE(log.contains(QString("ZRV_CHECKED_CALL_ASSERT( ZlvZRV::GetQStr (pFunc, hHandle, sVal) ) occured in "
                                     "RelocorGUI/ZRVCallUtils.h:%1 [GetVal]").arg(stringLines[0])))
        << log.text().toStdString();
}

// Shows that the macro evaluates its call exactly once. Nothing resets the count, so another test
// calling checked would upset the total of 3.
int g_checkedCalls = 0;
int g_callSiteLine = 0;

ZLV_INT32 checked(ZRV_HANDLE, ZLV_INT32 rc)
{
    ++g_checkedCalls;
    return rc;
}

void callSite(ZLV_INT32 rc)
{
    // The macro must stay on the very next line, with nothing put between, because the logged line
    // number is compared with this value.
    g_callSiteLine = __LINE__ + 1;
    ZRV_CHECKED_CALL_ASSERT(checked, ( 9, rc ));
}

TEST(CheckedCall, LogsAFailureWithTheCallSite)
{
    TraceLogCapture log;
    callSite(0);
    callSite(5);
    // Neither zero nor a positive code counts as a failure; only the negative one below may log.
    EXPECT_EQ(QByteArray(), log.bytes());
    callSite(ZLV_INT32(0x80000001u));
    EXPECT_EQ(3, g_checkedCalls);
    EXPECT_TRUE(log.contains(
        QString("ZRV_CHECKED_CALL_ASSERT( checked ( 9, rc ) ) occured in RelocorGUI/tests/ZrvCallUtilsTest.cpp:%1 [callSite]")
            .arg(g_callSiteLine)))
        << log.text().toStdString();
}

// Exact references of a wrapped handle through copies and assignments.
TEST(ZrvHandleWrap, CountsReferences)
{
    ScenarioSession s("{}");
    ASSERT_EQ(ZRV_S_OK, s.rc);
    // The session itself holds one reference on each of these handles, so every count below is
    // that one plus the wrappers'.
    const ZRV_HANDLE a = s.agent, m = s.migration;
    {
        ZrvHandleWrap wrap(a);
        EXPECT_EQ(2u, zragent_test_handle_refs(a));
        ZrvHandleWrap copy(wrap);
        EXPECT_EQ(3u, zragent_test_handle_refs(a));
        copy = m;                  // drops a, takes m
        EXPECT_EQ(2u, zragent_test_handle_refs(a));
        EXPECT_EQ(2u, zragent_test_handle_refs(m));
        // Migration stays at 2, one for the session and one for copy, both for an equal raw handle
        // and for self-assignment.
        copy = m;                  // the same handle: nothing
        copy = copy;
        EXPECT_EQ(2u, zragent_test_handle_refs(m));
        copy = wrap;
        EXPECT_EQ(3u, zragent_test_handle_refs(a));
        EXPECT_EQ(1u, zragent_test_handle_refs(m));
        // Assigning zero gives up the held reference, leaving the agent with the session's and
        // wrap's.
        copy = 0;
        EXPECT_EQ(2u, zragent_test_handle_refs(a));
        EXPECT_EQ(0u, ZRV_HANDLE(copy));
    }
    EXPECT_EQ(1u, zragent_test_handle_refs(a));

    // A getter writes into the holder, which then owns that reference.
    {
        ZrvHandleWrap hSysCfg;
        ASSERT_EQ(ZRV_S_OK, ZlvZRAgent_GetSysCfg(s.agent, &hSysCfg.GetHandle()));
        // The count is 1 and not 2: the handle arrives through GetHandle() with its reference
        // already counted, and the wrapper adds none of its own.
        EXPECT_EQ(1u, zragent_test_handle_refs(hSysCfg));
        // The agent, the migration and the system configuration; the last goes away with hSysCfg
        // at the end of the block.
        EXPECT_EQ(3u, zragent_test_live_handles());
    }
    EXPECT_EQ(2u, zragent_test_live_handles());

    // Holders of nothing call nothing.
    const int journalLines = s.journal().size();
    {
        ZrvHandleWrap empty;
        ZrvHandleWrap copy(empty);
        copy = empty;
    }
    EXPECT_EQ(journalLines, s.journal().size());
}

TEST(ZrvHandleWrap, MetatypeCopiesTakeReferences)
{
    ScenarioSession s("{}");
    ASSERT_EQ(ZRV_S_OK, s.rc);
    const int id = qRegisterMetaType<ZrvHandleWrap>("ZrvHandleWrap");
    EXPECT_EQ(id, QMetaType::type("ZrvHandleWrap"));
    {
        const ZrvHandleWrap wrap(s.migration);
        void* copy = QMetaType::create(id, &wrap);
        // One reference each for the session, wrap and the copy that QMetaType constructed; the
        // variant then makes four.
        EXPECT_EQ(3u, zragent_test_handle_refs(s.migration));
        const QVariant variant = QVariant::fromValue(wrap);
        EXPECT_EQ(4u, zragent_test_handle_refs(s.migration));
        // Runs the wrapper's destructor, which must give back exactly the reference taken by
        // create.
        QMetaType::destroy(id, copy);
        EXPECT_EQ(3u, zragent_test_handle_refs(s.migration));
        EXPECT_EQ(s.migration, ZRV_HANDLE(variant.value<ZrvHandleWrap>()));
    }
    EXPECT_EQ(1u, zragent_test_handle_refs(s.migration));
}

// A freed handle is not held: the holder never frees what it has no reference on.
TEST(ZrvHandleWrap, FreedHandleIsNotHeld)
{
    ScenarioSession s("{}");
    ZRV_HANDLE hAuth = 0;
    ASSERT_EQ(ZRV_S_OK, ZlvZRAgent_GetAuthInfo(s.agent, &hAuth));
    // Drops the only reference, so hAuth is now a number that no longer names a live handle.
    ASSERT_EQ(ZRV_S_OK, ZlvZRVHandle_Free(hAuth));
    TraceLogCapture log;
    {
        ZrvHandleWrap stale(hAuth);
        // Taking a reference failed, so the wrapper stores zero, and its destructor has nothing to
        // free.
        EXPECT_EQ(0u, ZRV_HANDLE(stale));
    }
    // The expected text ends at the colon, so this check does not depend on where the line stands
    // in the header.
    EXPECT_TRUE(log.contains("ZRV_CHECKED_CALL_ASSERT( ZlvZRVHandle_AddRef (handle) ) occured in "
                             "RelocorGUI/ZRVCallUtils.h:"));
}

} // namespace
