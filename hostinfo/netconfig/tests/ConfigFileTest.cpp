// The ini-like file: line rules, the size limits, numbers in bases, saving as UTF-8, and files
// exchanged with python's configparser in both directions.
#include "common/QtMessageLog.h"
#include "hostinfo/netconfig/ConfigFile.h"
#include "testsupport/Sandbox.h"
#include "testsupport/TestFiles.h"
#include "testsupport/Tool.h"
#include "testsupport/TraceLogCapture.h"

#include <QDir>
#include <QTemporaryDir>
#include <QTextCodec>

#include <gtest/gtest.h>

#include <atomic>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace {

// Drives ConfigFile through real files in a temporary folder that lasts for one test. A test
// typically writes a text, loads it and compares the whole model in text form, with sections and
// parameters in the order they were first seen; edits go through the setters and are saved and
// read back. Lines the parser does not accept are observed through the captured log. Some cases
// need outside help: a thread feeding a pipe, a sandbox with a tiny file system, and python3 as a
// second reader and writer.
class IniFileTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A fatal failure in SetUp makes gtest skip the test body, so no test goes on with paths
        // built from an invalid folder.
        ASSERT_TRUE(m_dir.isValid());
        installQtMessageLog();
    }
    QString path(const char* name = "prefs.ini") const { return m_dir.filePath(QLatin1String(name)); }
    // Loads the text from a file: the load's answer.
    bool load(ConfigFile& cfg, const QByteArray& text)
    {
        // EXPECT rather than ASSERT, because the ASSERT macros return without a value and do not
        // compile in a method that returns bool.
        EXPECT_TRUE(writeFile(path(), text));
        return cfg.loadConfig(path());
    }
    // "section: name=value, ..." per section, for comparing whole models.
    static QStringList dump(const ConfigFile& cfg)
    {
        // A section without parameters still gives an entry, its name followed by a colon and a
        // blank, so LineRules can see that a.b!c/d was opened.
        QStringList out;
        for (const cfgSection* s : cfg.getSections()) {
            QStringList params;
            for (const cfgParam& p : s->params)
                params << p.name + QLatin1Char('=') + p.value;
            out << s->name + QStringLiteral(": ") + params.join(QStringLiteral(", "));
        }
        return out;
    }

    QTemporaryDir m_dir;
    TraceLogCapture log;
};

TEST_F(IniFileTest, LineRules)
{
    ConfigFile cfg;
    // The line [a=b] is stored in net as the name "[a" with the value "b]", which dump joins back
    // to the same text. Reopening net keeps its first place in the list: addrmin is overwritten
    // where it stood and mask is added at the end. The backtick comes directly after '_' in ASCII,
    // one past the range, so the last line opens no section.
    ASSERT_TRUE(load(cfg, "[net]\n"
                          "addrmin = 10.0.0.1\n"
                          "url = a=b = c\n"        // everything after the first '='
                          "name=\n"                // nothing the value pattern takes: unknown
                          "empty= \n"              // a blank is enough: an empty value
                          "[a=b]\n"                // a parameter, tried first
                          "\n"
                          "; comment\n"
                          "[other]\n"
                          "x = 1\n"
                          "  [ net ]  \n"          // reopens the first section
                          "addrmin = 10.0.0.9\n"
                          "mask = 255.255.255.0\n"
                          "[a.b!c/d]\n"            // the section class runs from ' ' to '_'
                          "[a`b]\n"));
    EXPECT_EQ(dump(cfg), QStringList({"net: addrmin=10.0.0.9, url=a=b = c, empty=, [a=b], mask=255.255.255.0",
                                      "other: x=1", "a.b!c/d: "}));
    for (const char* line : {"name=", "; comment", "[a`b]"})
        EXPECT_EQ(log.count(QStringLiteral("Unknown config line: %1\n").arg(QLatin1String(line))), 1) << line;
    EXPECT_TRUE(cfg.GetSectionParams(QStringLiteral("missing")).isEmpty());
    EXPECT_EQ(cfg.GetSectionParams(QStringLiteral("other")).size(), 1);
    EXPECT_EQ(cfg.getParamValue(QStringLiteral("net"), QStringLiteral("url"), QStringLiteral("d")), QStringLiteral("a=b = c"));
    // Names are compared with their case: URL does not find url, and the default comes back.
    EXPECT_EQ(cfg.getParamValue(QStringLiteral("net"), QStringLiteral("URL"), QStringLiteral("d")), QStringLiteral("d"));
}

TEST_F(IniFileTest, FirstLineDecides)
{
    ConfigFile cfg;
    // The model has to hold something first. Otherwise the empty section list after the first bad
    // text would not show that a failed load clears what was there.
    ASSERT_TRUE(load(cfg, "[keep]\nk = v\n"));
    // Neither a section nor a parameter, or a parameter before any section: not loaded, and the
    // model is empty.
    for (const QByteArray& text : {QByteArray("garbage\n[net]\nk = v\n"), QByteArray("k = v\n[net]\n"),
                                   QByteArray("\n[net]\n"), QByteArray("[a=b]\n[net]\n")}) {
        EXPECT_FALSE(load(cfg, text)) << text.constData();
        EXPECT_TRUE(cfg.getSections().isEmpty());
    }
    // An empty file has no first line to reject, so it loads; a missing file does not.
    EXPECT_TRUE(load(cfg, ""));
    EXPECT_FALSE(cfg.loadConfig(path("missing.ini")));
    ConfigFile pathless;
    EXPECT_FALSE(pathless.loadConfig());
    EXPECT_FALSE(pathless.saveConfig());

    // The constructor loads, and a later load without a path reads the same file again.
    ASSERT_TRUE(writeFile(path(), "[a]\nk = 1\n"));
    ConfigFile constructed(path());
    EXPECT_EQ(dump(constructed), QStringList({"a: k=1"}));
    // The new text uses another section, so the dump shows a replaced model. A merge would still
    // list section a.
    ASSERT_TRUE(writeFile(path(), "[b]\nk = 2\n"));
    EXPECT_TRUE(constructed.loadConfig());
    EXPECT_EQ(dump(constructed), QStringList({"b: k=2"}));
}

TEST_F(IniFileTest, SizeAndLineLimits)
{
    const QByteArray head = "[s]\nk = ";
    // The head takes 8 bytes and the newline 1, which leaves 16384 - 9 = 16375 letters and makes
    // the file exactly as large as the limit allows.
    QByteArray exact = head + QByteArray(0x4000 - head.size() - 1, 'v') + '\n';
    ASSERT_EQ(exact.size(), 0x4000);
    ConfigFile cfg;
    EXPECT_TRUE(load(cfg, exact));
    // Line pieces of 4095 bytes: the rest of the long line is a line of its own (unknown).
    EXPECT_EQ(cfg.getParamValue(QStringLiteral("s"), QStringLiteral("k"), QString()).size(), 4095 - 4);
    // The long line has 4 + 16375 + 1 = 16380 bytes, exactly four pieces of 4095. The first holds
    // "k = " and 4091 letters; the other three have no '=' and are logged one by one.
    EXPECT_EQ(log.count(QStringLiteral("Unknown config line: ")), 3);
    // One byte over the limit is refused before the old model is touched, unlike the texts in
    // FirstLineDecides, which leave it empty.
    EXPECT_FALSE(load(cfg, exact + 'x'));
    EXPECT_EQ(dump(cfg), QStringList({"s: k=" + QString(4091, QLatin1Char('v'))})) << "the model stays";

}

// A file whose size says nothing (a pipe here) is read up to the same limit, not to its end.
TEST_F(IniFileTest, EndlessStreamIsCutOff)
{
    const QByteArray fifo = QFile::encodeName(path("fifo"));
    ASSERT_EQ(mkfifo(fifo.constData(), 0600), 0);
    // Without this, the write after the reader has closed the pipe would end the whole test
    // process. Ignored, the signal turns into a failed write, which ends the writer's loop.
    const sighandler_t oldPipe = signal(SIGPIPE, SIG_IGN);
    std::atomic<bool> stop{false};
    std::thread writer([&] {
        // Opening a pipe for writing blocks until someone opens it for reading, so the thread
        // waits here until loadConfig below opens the other end.
        const int fd = ::open(fifo.constData(), O_WRONLY | O_CLOEXEC);
        if (fd < 0)
            return;
        const char first[] = "[s]\n";
        bool ok = ::write(fd, first, sizeof(first) - 1) > 0;
        const char line[] = "k = v\n";
        while (ok && !stop)
            ok = ::write(fd, line, sizeof(line) - 1) > 0;  // fails once the reader has gone
        ::close(fd);
    });
    ConfigFile cfg;
    EXPECT_FALSE(cfg.loadConfig(path("fifo")));
    stop = true;
    // The thread uses stop and the pipe's name by reference, so it must end before they go out of
    // scope. The old signal handling returns after the join, because the last write may still meet
    // the closed pipe.
    writer.join();
    signal(SIGPIPE, oldPipe);
}

TEST_F(IniFileTest, NumbersAndEdits)
{
    ConfigFile cfg;
    ASSERT_TRUE(load(cfg, "[n]\nhex = 0x1F\nbare = 1f\ndec = -42\nbad = 12ab\nwide = 4294967297\n"));
    const QString n = QStringLiteral("n");
    EXPECT_EQ(cfg.getParamValue(n, QStringLiteral("hex"), 16, -1), 31);
    EXPECT_EQ(cfg.getParamValue(n, QStringLiteral("bare"), 16, -1), 31);
    // The default is for a missing parameter. One that exists but does not convert gives 0, as
    // 0x1F in base 10 does here and 12ab below.
    EXPECT_EQ(cfg.getParamValue(n, QStringLiteral("hex"), 10, -1), 0) << "does not convert";
    EXPECT_EQ(cfg.getParamValue(n, QStringLiteral("dec"), 10, -1), -42);
    EXPECT_EQ(cfg.getParamValue(n, QStringLiteral("bad"), 10, -1), 0);
    // 4294967297 is 2^32 + 1, and its low 32 bits are 1.
    EXPECT_EQ(cfg.getParamValue(n, QStringLiteral("wide"), 10, -1), 1) << "cut to int";
    EXPECT_EQ(cfg.getParamValue(n, QStringLiteral("missing"), 10, -1), -1);

    cfg.setParamValue(QStringLiteral("new"), QStringLiteral("h"), 31, 16);
    cfg.setParamValue(QStringLiteral("new"), QStringLiteral("d"), -7, 10);
    // Base 8 is written like base 16, as 0x and eight hex digits of the unsigned value, so -1
    // becomes 0xffffffff. Base 10 keeps the sign.
    cfg.setParamValue(QStringLiteral("new"), QStringLiteral("m"), -1, 8);
    cfg.setParamValue(n, QStringLiteral("dec"), QStringLiteral("replaced"));
    cfg.RemoveParam(n, QStringLiteral("bad"));
    cfg.RemoveParam(QStringLiteral("nosuch"), QStringLiteral("bad"));
    EXPECT_EQ(dump(cfg), QStringList({"n: hex=0x1F, bare=1f, dec=replaced, wide=4294967297",
                                      "new: h=0x0000001f, d=-7, m=0xffffffff"}));
    QString sec = QStringLiteral("new"), name = QStringLiteral("d");
    ASSERT_NE(cfg.getParam(sec, name), nullptr);
    EXPECT_EQ(*cfg.getParam(sec, name), (cfgParam{QStringLiteral("d"), QStringLiteral("-7")}));
}

TEST_F(IniFileTest, SavedAsUtf8WhateverTheLocale)
{
    QTextCodec* before = QTextCodec::codecForLocale();
    // ISO-8859-1 has no euro sign, so a save that went through the locale's codec could not
    // produce the bytes expected below.
    QTextCodec::setCodecForLocale(QTextCodec::codecForName("ISO-8859-1"));
    ConfigFile cfg;
    cfg.setParamValue(QStringLiteral("net"), QStringLiteral("addrmin"), QStringLiteral("10.0.0.1"));
    cfg.setParamValue(QStringLiteral("net"), QString::fromUtf8("n\xc3\xa4me"), QString::fromUtf8("\xe2\x82\xac 5"));
    cfg.setParamValue(QStringLiteral("udp"), QStringLiteral("53"), QStringLiteral("10.0.0.2:53"));
    const bool saved = cfg.saveConfig(path());
    // The codec belongs to the whole process. It is put back before the assertion on saved, which
    // would leave the test early and pass the changed codec on to later tests.
    QTextCodec::setCodecForLocale(before);
    ASSERT_TRUE(saved);
    EXPECT_EQ(readFile(path()), QByteArray("[net]\naddrmin = 10.0.0.1\nn\xc3\xa4me = \xe2\x82\xac 5\n[udp]\n53 = 10.0.0.2:53\n"));
    ConfigFile again;
    ASSERT_TRUE(again.loadConfig(path()));
    EXPECT_EQ(dump(again), dump(cfg));
    EXPECT_FALSE(cfg.saveConfig(path("missing/x.ini")));
}

// A save that cannot be written whole (a full file system) fails, and the old file stays as it was.
TEST_F(IniFileTest, SaveOntoAFullFileSystemFailsAndKeepsTheOldFile)
{
    ZLV_SKIP_UNLESS_SANDBOX();
    const QString full = path("full");
    ASSERT_TRUE(QDir().mkpath(full));
    const QString target = full + QStringLiteral("/prefs.ini");
    const QByteArray old = "[net]\naddrmin = 10.0.0.1\n";
    // Each step in the sandbox returns its own number, so a failure tells which step went wrong; 0
    // means that all of them held.
    const SandboxResult r = Sandbox(Sandbox::Mount).tmpfs(full, QStringLiteral("size=64k")).run([&] {
        if (!writeFile(target, old))
            return 1;
        // Fill what is left of the file system.
        QFile filler(full + QStringLiteral("/filler"));
        if (!filler.open(QIODevice::WriteOnly))
            return 2;
        const QByteArray block(4096, 'f');
        // The flush matters: QFile buffers, so a write alone can report success for bytes that no
        // longer fit.
        while (filler.write(block) == block.size() && filler.flush()) {
        }
        filler.close();
        ConfigFile cfg;
        // 200 lines of about 110 bytes make some 22 KB, far more than any rest of a block the
        // filler may have left.
        for (int i = 0; i < 200; ++i)
            cfg.setParamValue(QStringLiteral("net"), QStringLiteral("name%1").arg(i), QString(100, QLatin1Char('v')));
        if (cfg.saveConfig(target))
            return 3;
        if (readFile(target) != old)
            return 4;
        // The folder must list just these two names, so a failed save leaves no visible partial
        // file beside the old one.
        return QDir(full).entryList(QDir::Files) == QStringList{QStringLiteral("filler"), QStringLiteral("prefs.ini")} ? 0 : 5;
    });
    EXPECT_TRUE(r.ok()) << r;
}

// configparser reads what saveConfig wrote and writes what loadConfig reads.
TEST_F(IniFileTest, ExchangedWithConfigparser)
{
    ConfigFile cfg;
    cfg.setParamValue(QStringLiteral("Host Only"), QStringLiteral("addrmin"), QStringLiteral("10.37.129.1"));
    cfg.setParamValue(QStringLiteral("Host Only"), QStringLiteral("Mask"), QStringLiteral("255.255.255.0"));
    cfg.setParamValue(QStringLiteral("tcp"), QStringLiteral("8080"), QStringLiteral("10.37.129.5:80"));
    cfg.setParamValue(QStringLiteral("tcp"), QStringLiteral("empty"), QString());
    ASSERT_TRUE(cfg.saveConfig(path()));
    // configparser lowercases names and also splits at ':' by default. Both are turned off, so
    // that Mask keeps its capital and '=' is the one delimiter. The script prints in the format of
    // dump, so the outputs compare line by line.
    const char* reader = R"(
import configparser, sys
p = configparser.ConfigParser(interpolation=None, delimiters=('=',))
p.optionxform = str
p.read(sys.argv[1], encoding='utf-8')
for s in p.sections():
    print(s + ': ' + ', '.join(k + '=' + v for k, v in p.items(s)))
)";
    EXPECT_EQ(toolOutput(QStringLiteral("python3"), {QStringLiteral("-c"), QLatin1String(reader), path()}).split('\n', Qt::SkipEmptyParts),
              dump(cfg));

    const char* writer = R"(
import configparser, sys
p = configparser.ConfigParser(interpolation=None)
p.optionxform = str
p['net1'] = {'addrmin': '10.37.129.0', 'addrmax': '10.37.129.254', 'disabled': '0'}
p['net2'] = {'addrmin': '10.211.55.5', 'mask': '255.255.255.0'}
p['udp'] = {'5353': '10.211.55.9:53'}
with open(sys.argv[1], 'w', encoding='utf-8') as f:
    p.write(f)
)";
    ASSERT_TRUE(toolSucceeds(QStringLiteral("python3"), {QStringLiteral("-c"), QLatin1String(writer), path("py.ini")}));
    ConfigFile read;
    // configparser writes a blank line after each section. The load passes over them, since a
    // blank line is refused only at the very start.
    ASSERT_TRUE(read.loadConfig(path("py.ini")));
    EXPECT_EQ(dump(read), QStringList({"net1: addrmin=10.37.129.0, addrmax=10.37.129.254, disabled=0",
                                       "net2: addrmin=10.211.55.5, mask=255.255.255.0", "udp: 5353=10.211.55.9:53"}));
}

} // namespace
