// The two catalogues install together or not at all, into the application object of the moment.
#include "agent/app/Translations.h"

#include "testsupport/TestFiles.h"
#include "testsupport/Tool.h"
#include "testsupport/TraceLogCapture.h"

#include <QCoreApplication>
#include <QDir>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>

namespace {

// A catalogue made by lrelease: "OK" and "Cancel" of the context "QObject" as `ok` and `cancel`.
void makeCatalogue(const QString& path, const QString& ok, const QString& cancel)
{
    // The source lies beside the result, so for "qt.qm" it is "qt.qm.ts".
    const QString ts = path + QStringLiteral(".ts");
    // Both texts go into the XML as they are, so they must hold no markup characters. The
    // two-argument arg() fills both places in one pass, so a "%2" inside the first text would
    // stay.
    ASSERT_TRUE(writeFile(ts, QStringLiteral("<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<!DOCTYPE TS>\n"
                                             "<TS version=\"2.1\" language=\"de_DE\"><context><name>QObject</name>\n"
                                             "<message><source>OK</source><translation>%1</translation></message>\n"
                                             "<message><source>Cancel</source><translation>%2</translation></message>\n"
                                             "</context></TS>\n").arg(ok, cancel).toUtf8()));
    ASSERT_TRUE(toolSucceeds(QStringLiteral("lrelease"), {QStringLiteral("-silent"), ts, QStringLiteral("-qm"), path}));
}

// Asks the installed translators anew at each call and gives the source text back when none knows
// it, so "OK" means that no catalogue answered.
QString ok()
{
    return QCoreApplication::translate("QObject", "OK");
}

QString cancel()
{
    return QCoreApplication::translate("QObject", "Cancel");
}

// Gives each test an application object of its own, so translators installed by one test cannot
// reach the next.
class TranslationsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        m_app = std::make_unique<QCoreApplication>(m_argc, m_argv);
    }
    void TearDown() override { m_app.reset(); }

    // A folder holding the named catalogues.
    QString folder(const QString& name, bool agent, bool qt)
    {
        const QString path = m_dir.filePath(name);
        QDir().mkpath(path);
        if (agent)
            makeCatalogue(path + QStringLiteral("/zolvane.qm"), QStringLiteral("Jawohl"), QStringLiteral("Abbrechen"));
        // Has no text for "Cancel", which lets a test see both catalogues at once: "Gut" can only
        // come from this one and "Abbrechen" only from the agent's.
        if (qt)
            makeCatalogue(path + QStringLiteral("/qt.qm"), QStringLiteral("Gut"), QString());
        return path;
    }

    TraceLogCapture m_log;
    QTemporaryDir m_dir;
    // QCoreApplication keeps a reference to argc and uses argv for as long as it lives, so these
    // are members and stand before m_app, which is destroyed first.
    int m_argc = 1;
    char m_name[8] = "test";
    char* m_argv[2] = {m_name, nullptr};
    std::unique_ptr<QCoreApplication> m_app;
};

TEST_F(TranslationsTest, BothCataloguesOrNone)
{
    const QString both = folder(QStringLiteral("both"), true, true);
    ASSERT_TRUE(loadTranslations(both));
    // Qt's catalogue was installed last and is searched first; the agent's answers the rest.
    EXPECT_EQ(ok(), QStringLiteral("Gut"));
    EXPECT_EQ(cancel(), QStringLiteral("Abbrechen"));
    EXPECT_TRUE(m_log.contains(QStringLiteral("Load the translation files from '%1'").arg(both)));
    EXPECT_TRUE(loadTranslations(both)) << "a second call loads and installs them again";
    EXPECT_EQ(ok(), QStringLiteral("Gut"));

    // A failed call leaves no catalogue installed, not even an earlier one.
    const QString agentOnly = folder(QStringLiteral("agent-only"), true, false);
    // The agent's catalogue is there and only Qt's is missing, yet the pair installed above has to
    // go as well, and both words return to their source text.
    EXPECT_FALSE(loadTranslations(agentOnly));
    EXPECT_EQ(ok(), QStringLiteral("OK"));
    EXPECT_EQ(cancel(), QStringLiteral("Cancel"));
    EXPECT_TRUE(m_log.contains(QStringLiteral("Failed to load the translation files")));

    // Three ways to have no catalogue: an empty folder, a folder that does not exist and an empty
    // path.
    for (const QString& bad : {folder(QStringLiteral("none"), false, false), m_dir.filePath(QStringLiteral("missing")), QString()}) {
        EXPECT_FALSE(loadTranslations(bad)) << bad.toStdString();
        EXPECT_EQ(cancel(), QStringLiteral("Cancel"));
    }
}

TEST_F(TranslationsTest, ANewApplicationGetsNewTranslators)
{
    const QString both = folder(QStringLiteral("both"), true, true);
    ASSERT_TRUE(loadTranslations(both));
    // The old application has to be gone before the next line, because make_unique builds the new
    // one before the assignment would release the old, and only one may exist at a time.
    m_app.reset();   // its translators go with it
    m_app = std::make_unique<QCoreApplication>(m_argc, m_argv);
    EXPECT_EQ(cancel(), QStringLiteral("Cancel"));
    // Loading has to work again after the first translators died with their application, so
    // nothing may still lean on those.
    ASSERT_TRUE(loadTranslations(both));
    EXPECT_EQ(cancel(), QStringLiteral("Abbrechen"));
    EXPECT_EQ(ok(), QStringLiteral("Gut"));
}

TEST_F(TranslationsTest, BelowLevelTwoNothingIsLogged)
{
    const int previous = GetLogLevel();
    // The level is global to the process. The check below is an EXPECT, so a failure still reaches
    // the line that restores it.
    SetLogLevel(L_WARN);
    EXPECT_FALSE(loadTranslations(m_dir.filePath(QStringLiteral("missing"))));
    SetLogLevel(previous);
    // Neither the line about loading nor the one about the failure may appear.
    EXPECT_EQ(m_log.text(), QString());
}

} // namespace
