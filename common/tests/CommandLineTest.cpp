/*
 * Checks the CommandLine lookup, splitting and conversion helpers and the Environment functions
 * for variables, %NAME% references and errno. Larger groups of cases are rows of input and
 * expected result run in one loop, with the row's input printed on failure. Tests that change the
 * environment do it through an EnvGuard, whose destructor restores the old values, so they do not
 * affect one another.
 */
#include "common/CommandLine.h"

#include "common/Environment.h"
#include "testsupport/EnvGuard.h"

#include <gtest/gtest.h>

#include <errno.h>

namespace {

QStringList list(std::initializer_list<const char*> items)
{
    QStringList l;
    for (const char* s : items)
        l << QString::fromUtf8(s);
    return l;
}

struct KeyRow {
    QStringList args;
    const char* key;
    bool has;
    const char* value;  // null: a null string
};

TEST(CommandLine, KeyLookup)
{
    // Element 0 is the program name and is not matched, so a lone "--mode" there is no key. A
    // following word that starts with "-" is not taken as a value, which leaves a null result, and
    // keys are compared case-sensitively.
    const KeyRow rows[] = {
        {list({"prog", "--mode"}), "--mode", true, nullptr},
        {list({"--mode"}), "--mode", false, nullptr},
        {list({"prog", "--mode", "kelm"}), "--mode", true, "kelm"},
        {list({"prog", "--mode", "--appstore"}), "--mode", true, nullptr},
        {list({"prog", "--mode", "-x"}), "--mode", true, nullptr},
        {list({"prog", "--mode", "a", "--mode", "b"}), "--mode", true, "b"},
        // The later occurrence wins even when it is the last element.
        {list({"prog", "--mode", "a", "--mode"}), "--mode", true, nullptr},
        {list({"--mode", "kelm"}), "--mode", false, nullptr},
        {list({"prog", "--MODE", "kelm"}), "--mode", false, nullptr},
        {list({}), "--mode", false, nullptr},
    };
    for (const KeyRow& row : rows) {
        SCOPED_TRACE(row.args.join(' ').toStdString());
        EXPECT_EQ(CommandLine::hasKey(row.args, row.key), row.has);
        const QString value = CommandLine::getValueByKey(row.args, row.key);
        // QString treats a null and an empty string as equal, so it takes isNull() to tell a
        // missing value from an empty one.
        if (row.value)
            EXPECT_EQ(value, QString(row.value));
        else
            EXPECT_TRUE(value.isNull()) << value.toStdString();
    }
}

TEST(CommandLine, SplitArguments)
{
    EXPECT_EQ(CommandLine::splitArguments(" \t--mode\t \tkelm \n"), list({"--mode", "kelm"}));
    EXPECT_TRUE(CommandLine::splitArguments("").isEmpty());
    EXPECT_TRUE(CommandLine::splitArguments(" \t \n").isEmpty());
}

TEST(CommandLine, ToStringListDecodesUtf8)
{
    char prog[] = "prog";
    char word[] = "\xc3\xa9t\xc3\xa9";  // "été"
    char* argv[] = {prog, word, nullptr};
    EXPECT_EQ(CommandLine::toStringList(2, argv), QStringList() << "prog" << QString::fromUtf8("été"));
    // A count of zero or less gives an empty list although argv holds words.
    EXPECT_TRUE(CommandLine::toStringList(0, argv).isEmpty());
    EXPECT_TRUE(CommandLine::toStringList(-1, argv).isEmpty());
}

TEST(CommandLine, ModeWords)
{
    EXPECT_STREQ(CommandLine::g_strCommonKeyName_ModeName, "--mode");
    EXPECT_STREQ(CommandLine::g_strCommonKeyName_AppStoreMode, "--appstore");
    EXPECT_STREQ(CommandLine::g_strCommonValue_ModeName_KELM, "kelm");
    EXPECT_STREQ(CommandLine::g_strCommonValue_ModeName_Sorvi, "sorvi");
    EXPECT_STREQ(CommandLine::g_strCommonValue_ModeName_TULNE, "tulne");
    EXPECT_STREQ(CommandLine::g_strCommonValue_ModeName_DOVU, "dovu");
    EXPECT_STREQ(CommandLine::g_strCommonValue_ModeName_Marbo, "marbo");
    EXPECT_STREQ(CommandLine::g_strCommonValue_ModeName_NUVASK, "nuvask");
}

TEST(Environment, GetEnvVar)
{
    EnvGuard env;
    env.set("ZLV_TEST_SET", "value");
    // A variable that is set but empty reads as null, just like one that is not set.
    env.set("ZLV_TEST_EMPTY", "");
    env.unset("ZLV_TEST_UNSET");
    EXPECT_EQ(getEnvVar("ZLV_TEST_SET"), QString("value"));
    EXPECT_TRUE(getEnvVar("ZLV_TEST_EMPTY").isNull());
    EXPECT_TRUE(getEnvVar("ZLV_TEST_UNSET").isNull());
    EXPECT_TRUE(getEnvVar("").isNull());
}

TEST(Environment, ExpandEnvVars)
{
    EnvGuard env;
    env.set("HOME", "/root");
    env.set("X", "1");
    env.unset("Y");
    env.set("LONGER", "a-much-longer-value");
    env.set("EMPTY", "");
    // %LONGER% grows from 8 to 19 characters and %X% shrinks from 3 to 1, so positions found
    // before a replacement no longer hold after it. In "%%X%" the first two signs pair up around
    // an empty name, which leaves "X%" without a partner.
    const struct {
        const char* in;
        const char* out;
    } rows[] = {
        {"%HOME%/x", "/root/x"},
        {"a%X%b%Y%c", "a1b%Y%c"},
        {"no percent here", "no percent here"},
        {"%X%/%LONGER%/%X%", "1/a-much-longer-value/1"},
        {"%LONGER%%X%", "a-much-longer-value1"},
        {"%EMPTY%/x", "%EMPTY%/x"},
        {"%%X%", "%%X%"},
        // A lone "%" shifts the pairing: the reference after it stays.
        {"100% of %HOME%", "100% of %HOME%"},
        {"%X", "%X"},
    };
    for (const auto& row : rows) {
        QString text = row.in;
        expandEnvVars(text);
        EXPECT_EQ(text, QString(row.out)) << row.in;
    }
}

TEST(Environment, LastSystemError)
{
    errno = ENOENT;
    EXPECT_EQ(lastSystemErrorCode(), ENOENT);
    // Set again because the call and the assertion before it may have changed errno.
    errno = ENOENT;
    EXPECT_EQ(lastSystemErrorText(), QString("No such file or directory"));
}

} // namespace
