#include "common/BuildConfig.h"
#include "updater/CUpdaterCommandLine.h"
#include "updater/tests/PatchwardenSandbox.h"
#include "testsupport/SecretLayouts.h"
#include "testsupport/TraceLogCapture.h"

#include <QFile>
#include <QRegularExpression>

#include <cstring>
#include <gtest/gtest.h>

namespace {

const char* const kUsage =
    "Usage: patchwarden ACTION [OPTIONS]\n"
    "Supported actions are:\n"
    "  info\n"
    "  version\n"
    "  check -u,--update <fennick|fennick_wl|brisel|brisel_morrent|tamrow|vrk|quessa|oduna|zarn|relocor|qivo>\n"
    "    [-d,--descr <updates-description-file> | -l,--url <url>]\n"
    "    [-i,--update-info]\n"
    "    [-m,--mode <loud|low|muffle|silent>]\n"
    "    [-no,--hide-no-updates-message]\n"
    "    [-ps,--proxy-server <url>]\n"
    "    [-po,--proxy-port <port number>]\n"
    "    [-pu,--proxy-auth-user <user>]\n"
    "    [-v,--version <version>]\n"
    "  download -u,--update <fennick|fennick_wl|brisel|brisel_morrent|tamrow|vrk|quessa|oduna|zarn|relocor|qivo|file>\n"
    "    [-c,--config <config-file> | [-d,--descr <updates-description-file> | -l,--url <url>]]\n"
    "    [-id,--uuid-list <uuid;uuid>]\n"
    "    [-p,--path <path>]\n"
    "    [-m,--mode <loud|low|muffle|silent>]\n"
    "    [-ps,--proxy-server <url>]\n"
    "    [-po,--proxy-port <port number>]\n"
    "    [-pu,--proxy-auth-user <user>]\n"
    "    [-pc,--proxy-try-count <retries count>]\n"
    "    [-v,--version <version>]\n"
    "    [-f,--file <file-name> -ui]\n"
    "    [-fo,--format-output]\n"
    "  install -u,--update <fennick|fennick_wl|brisel|brisel_morrent|tamrow|vrk|quessa|oduna|zarn|relocor|qivo>\n"
    "    [-c,--config <config-file> | [-d,--descr <updates-description-file> | -l,--url <url>]]\n"
    "    [-id,--uuid-list <uuid;uuid>]\n"
    "    [-m,--mode <loud|low|muffle|silent>]\n"
    "    [-v,--version <version>]\n"
    "    [-ud,--update-description]\n"
    "    [-np,--not-check-postinstall]\n"
    "\n";

class CommandLineTest : public PatchwardenTest
{
protected:
    void prepare() override
    {
        QFile list(box.root() + "/list.xml");
        ASSERT_TRUE(list.open(QIODevice::WriteOnly));
    }

    // "@" stands for the sandbox root, so rows can name existing paths.
    QStringList expand(const QStringList& args) const
    {
        QStringList out;
        for (const QString& a : args)
            out << QString(a).replace("@", box.root());
        return out;
    }

};

TEST_F(CommandLineTest, UsageIsPrintedExactlyForNoCommandAndInfo)
{
    for (const QStringList& args : {QStringList{}, QStringList{"info"}, QStringList{"info", "--bogus"},
                                    QStringList{"--help"}, QStringList{"-h"}, QStringList{"help"}}) {
        const RunResult r = box.run(args);
        EXPECT_EQ(r.exitCode, 0) << args.join(' ').toStdString();
        EXPECT_EQ(r.out.toStdString(), kUsage);
        EXPECT_TRUE(r.err.isEmpty());
    }
}

// The usage names no option that the command line would refuse.
TEST_F(CommandLineTest, EveryOptionTheUsageNamesIsAccepted)
{
    const RunResult usage = box.run({});
    const CUpdaterCommandLine known(QStringList{"patchwarden"});
    int named = 0;
    QRegularExpressionMatchIterator it =
        QRegularExpression("(?<![\\w-])(-[a-z]+),(--[a-z-]+)").globalMatch(QString::fromUtf8(usage.out));
    while (it.hasNext()) {
        const QRegularExpressionMatch m = it.next();
        ++named;
        EXPECT_TRUE(known.IsKnownOption(m.captured(1))) << m.captured(0).toStdString();
        EXPECT_TRUE(known.IsKnownOption(m.captured(2))) << m.captured(0).toStdString();
    }
    EXPECT_GE(named, 20) << usage.out.toStdString();
}

TEST_F(CommandLineTest, VersionIgnoresFurtherArguments)
{
    for (const QStringList& args : {QStringList{"version"}, QStringList{"version", "-x", "--update", "nope"}}) {
        const RunResult r = box.run(args);
        EXPECT_EQ(r.exitCode, 0);
        EXPECT_EQ(r.out.toStdString(), std::string("Version: ") + ZLV_VER_SHORT + "\n");
        EXPECT_TRUE(r.err.isEmpty());
    }
}

struct Refusal {
    QStringList args;
    QString message;
};

void PrintTo(const Refusal& row, std::ostream* os)
{
    *os << row.args.join(' ').toStdString();
}


class CommandLineRefusalTest : public CommandLineTest, public ::testing::WithParamInterface<Refusal>
{
};

TEST_P(CommandLineRefusalTest, PrintsReasonAndExitsWithCommandLineCode)
{
    const QByteArray message = QString(GetParam().message).replace("@", box.root()).toUtf8();
    const RunResult r = box.run(expand(GetParam().args));
    EXPECT_EQ(r.exitCode, 3);
    EXPECT_EQ(r.err.toStdString(), (message + "\n").toStdString());
    EXPECT_TRUE(r.out.isEmpty());
    // The same text goes to the log, at level 0 under the program's name.
    const QByteArray log = box.readLog();
    EXPECT_TRUE(log.contains("/patchwarden:")) << log.toStdString();
    EXPECT_TRUE(log.contains(message)) << log.toStdString();
    // Nothing past the command line has been set up.
    EXPECT_EQ(PatchwardenSandbox::semaphoreSetCount(), 0);
}

QString InvalidVersion(const char* given)
{
    return QStringLiteral("Invalid version: [%1]. A version is numbers joined by points, such as 10.0.3, with a build "
                          "number after a hyphen if any (10.0.2-27712), and a file's kind after a point for a file "
                          "(10.0.2-27712.reconfig).")
        .arg(QLatin1String(given));
}

const Refusal kRefusals[] = {
    {{"frobnicate"}, "Updater command [frobnicate] is unknown."},
    {{"check", "-u", "fennick", "-x"}, "Updater command line argument [-x] is unknown."},
    {{"check", "-u", "fennick", "-pp", "secret"}, "Updater command line argument [-pp] is unknown."},
    {{"check", "-u", "fennick", "-ps", "http://p", "-po", "-1"}, "Updater command line argument [-1] is unknown."},
    {{"check"}, "Update mode [] is unknown."},
    {{"check", "-u"}, "Update mode [] is unknown."},
    {{"check", "-u", "-i"}, "Update mode [] is unknown."},
    {{"check", "-u", "Fennick"}, "Update mode [Fennick] is unknown."},
    {{"check", "-u", "file"}, "Illegal command [check] for update mode [file]."},
    {{"install", "-u", "file", "-f", "x", "-p", "@"}, "Illegal command [install] for update mode [file]."},
    {{"download", "-u", "file", "-p", "@"}, "Update mode [file] needs a source file to download it."},
    {{"download", "-u", "file", "-f", "http://h/x"}, "Update mode [file] needs a target path to download the file."},
    {{"check", "-u", "fennick", "-m", "loudest"}, "Updater interactive mode [loudest] is unknown."},
    {{"check", "-u", "fennick", "-m"}, "Updater interactive mode [] is unknown."},
    {{"check", "-u", "fennick", "-c", "@/c.xml", "-l", "http://h/x"},
     "Simultaneous usage of command line arguments is incorrect."},
    {{"check", "-u", "fennick", "-m", "loud", "--mode", "low"},
     "Simultaneous usage of command line arguments is incorrect."},
    {{"check", "-u", "fennick", "--update", "fennick"}, "Simultaneous usage of command line arguments is incorrect."},
    {{"check", "-u", "fennick", "-d", "@/list.xml", "-l", "http://h/x"},
     "Simultaneous usage of command line arguments is incorrect."},
    {{"download", "-u", "fennick", "-c", "@/c.xml", "-id", "a;b"},
     "Simultaneous usage of command line arguments is incorrect."},
    {{"download", "-u", "fennick", "-c", "@/c.xml", "-d", "@/list.xml"},
     "Simultaneous usage of command line arguments is incorrect."},
    {{"check", "-u", "fennick", "-p", "/nonexistent/dir"}, "Invalid file path: [/nonexistent/dir]"},
    {{"check", "-u", "fennick", "-d", "@/missing.xml"}, "Invalid file path: [@/missing.xml]"},
    {{"check", "-u", "fennick", "-ps", "http://p", "-po", "70000"}, "Invalid port: [70000]"},
    {{"check", "-u", "fennick", "-ps", "http://p", "-po", "80a"}, "Invalid port: [80a]"},
    {{"check", "-u", "fennick", "-po", "8080"}, "Proxy port argument without proxy server URL."},
    {{"check", "-u", "fennick", "-v", "banana"}, InvalidVersion("banana")},
    {{"install", "-u", "fennick", "-v", "10.0.3.1.2"}, InvalidVersion("10.0.3.1.2")},
    {{"check", "-u", "fennick", "-v", "10.0.2-27712.reconfig.iso"}, InvalidVersion("10.0.2-27712.reconfig.iso")},
    {{"check", "-u", "fennick", "-v"}, InvalidVersion("")},
};

INSTANTIATE_TEST_SUITE_P(Rows, CommandLineRefusalTest, ::testing::ValuesIn(kRefusals), 
                         [](const auto& info) { return "row" + std::to_string(info.index); });

TEST_F(CommandLineTest, AcceptedCommandLinesGoPastValidation)
{
    const QStringList rows[] = {
        {"check", "-u", "fennick", "stray", "-ps", "http://p", "-po", "0"},
        {"check", "--update", "qivo", "-i", "-no", "-db", "-sg", "-pkg", "-v", "1.2.3"},
        {"check", "-u", "fennick", "--version", "10.0.2-27712"},
        {"check", "-u", "fennick", "-v", "10.0.2-27712.reconfig"},
        {"check", "-u", "fennick", "-d", "@/list.xml", "--mode", "silent"},
        {"download", "-u", "fennick", "-ui", "-c", "@/c.xml", "-fo", "-pc", "5"},
    };
    for (const QStringList& row : rows) {
        const RunResult r = box.run(expand(row));
        EXPECT_NE(r.exitCode, 3) << row.join(' ').toStdString() << "\n" << r.err.toStdString();
    }
}

// A --descr path that holds secrets in every layout the rule for secrets knows, one layout a line
// (as a path with line feeds may hold them), reaches the log of the real binary masked line by
// line; paths without a secret reach it as they were given. A few layouts a run, so that each
// message fits one line of the log.
TEST_F(CommandLineTest, DescriptionPathsReachTheLogMasked)
{
    struct Run {
        QByteArray given;
        QByteArray logged;
    };
    QList<Run> runs;
    const auto add = [&](const char* text, const char* logged, bool first) {
        if (first || runs.last().given.size() + int(strlen(text)) > 2000)
            runs.append(Run{"/nonexistent/\n", "/nonexistent/\n"});
        runs.last().given += QByteArray(text) + "\n";
        runs.last().logged += QByteArray(logged) + "\n";
    };
    for (const SecretLayout& row : kSecretLayouts)
        add(row.text, row.masked, &row == kSecretLayouts);
    const int withSecrets = runs.size();
    for (const char* text : kNoSecretLayouts)
        add(text, text, text == kNoSecretLayouts[0]);
    for (int i = 0; i < runs.size(); ++i) {
        const Run& run = runs.at(i);
        SCOPED_TRACE(i < withSecrets ? "layouts with secrets" : "texts without a secret");
        const RunResult r = box.run({"check", "-u", "fennick", "--descr", QString::fromUtf8(run.given)});
        EXPECT_EQ(r.exitCode, 3) << r.err.toStdString();
        const QByteArray log = box.readLog();
        const QByteArray line = "Invalid file path: [" + AsLogged(run.logged) + "]\n";
        EXPECT_TRUE(log.contains(line)) << "expected: " << line.toStdString() << "log:\n" << log.toStdString();
        if (i < withSecrets) {
            EXPECT_FALSE(log.contains("S3CRET")) << log.toStdString();
        }
    }
}

} // namespace
