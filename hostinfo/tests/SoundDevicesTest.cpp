// The sound section through the real PortAudio and alsa-lib: no card here, so an empty home
// gives only the default and "None" entries, and a home whose ALSA configuration defines null
// PCMs gives PortAudio devices that are all plug-ins, as aplay -L lists them.
#include "hostinfo/PortAudioWrap.h"
#include "testsupport/Sandbox.h"
#include "testsupport/TestFiles.h"

#include <gtest/gtest.h>

#include <QCryptographicHash>
#include <QDomDocument>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <stdio.h>

namespace {

// The last field of a sound system name: the SHA-1 of a device name as 40 hex digits.
QString hashOf(const char* userName)
{
    return QString::fromLatin1(QCryptographicHash::hash(userName, QCryptographicHash::Sha1).toHex());
}

class SoundDevicesTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Real devices would add entries to the lists compared below. Skipping in SetUp also keeps
        // the test body from running.
        if (QFileInfo::exists(QStringLiteral("/dev/snd")))
            GTEST_SKIP() << "this machine has sound devices";
        ASSERT_TRUE(m_home.isValid());
    }
    // Defines two PCMs that need no hardware. The "!" makes the new "default" replace an existing
    // definition instead of being merged into it.
    void nullPcms()
    {
        ASSERT_TRUE(writeFile(m_home.filePath(".asoundrc"), "pcm.!default {type null}\npcm.nullout {type null}\n"));
    }
    // alsa-lib looks for .asoundrc under HOME, so this keeps the user's own configuration out of
    // the results.
    Sandbox inHome() const { return std::move(Sandbox(0).env("HOME", QFile::encodeName(m_home.path()))); }

    // The sound section of the dump tool: its document, its log on standard error.
    void dump(QDomDocument* doc, QString* log)
    {
        const SandboxResult r = inHome().exec({QStringLiteral(HOSTINFO_DUMP), "--mask", "1000", "--log-level", "3"});
        ASSERT_TRUE(r.ok()) << r;
        ASSERT_TRUE(doc->setContent(r.out)) << r.out.constData();
        *log = QString::fromUtf8(r.err);
    }
    // Gives "name = id" lines in document order. A missing list yields a null element and so an
    // empty result, which the callers' comparisons then report.
    static QStringList entries(const QDomDocument& doc, const char* list)
    {
        QStringList out;
        const QDomElement parent = doc.documentElement().firstChildElement(QLatin1String(list));
        for (QDomElement e = parent.firstChildElement("Device"); !e.isNull(); e = e.nextSiblingElement("Device"))
            out << e.firstChildElement("DeviceName").text() + " = " + e.firstChildElement("DeviceId").text();
        return out;
    }

    // A new, empty directory for each test, removed with the fixture.
    QTemporaryDir m_home;
};

TEST_F(SoundDevicesTest, EmptyHomeGivesDefaultAndNone)
{
    QDomDocument doc;
    QString log;
    dump(&doc, &log);
    // A system name is index|default flag|hash. Both entries have index -1; the flag, 1 or 0, and
    // the hashed name tell them apart.
    const QStringList expected = {"Default = -1|1|" + hashOf("Default"), "None = -1|0|" + hashOf("None")};
    EXPECT_EQ(entries(doc, "SoundOutputDevices"), expected);
    EXPECT_EQ(entries(doc, "SoundMixerDevices"), expected);
    EXPECT_EQ(doc.documentElement().firstChildElement("SoundDefaultEnabled").text(), "0");
    EXPECT_FALSE(log.contains("ALSA lib")) << "alsa-lib's complaints go to the trace log";
}

TEST_F(SoundDevicesTest, NullPcmsAreSkippedAsDefaultAndPlugin)
{
    nullPcms();
    QDomDocument doc;
    QString log;
    dump(&doc, &log);
    const QStringList output = entries(doc, "SoundOutputDevices");
    // Both configured PCMs reach PortAudio, yet neither adds a line of its own: "default" is
    // already the first entry and "nullout" is skipped as a plug-in.
    ASSERT_EQ(output.size(), 2) << qPrintable(output.join('\n'));
    EXPECT_TRUE(output[0].startsWith("Default = ")) << qPrintable(output[0]);
    // The index depends on the order in which PortAudio lists the PCMs, so only -1, the value for
    // no device, is ruled out.
    EXPECT_FALSE(output[0].startsWith("Default = -1|")) << "the ALSA default device is PortAudio's default";
    EXPECT_EQ(output[1], "None = -1|0|" + hashOf("None"));
    EXPECT_EQ(entries(doc, "SoundMixerDevices"), output);
    EXPECT_EQ(doc.documentElement().firstChildElement("SoundDefaultEnabled").text(), "1");
    EXPECT_TRUE(log.contains(QRegularExpression("\\[HostInfo\\] Device \\d+ skipped: ALSA \"default\" device"))) << qPrintable(log);
    EXPECT_TRUE(log.contains(QRegularExpression("\\[HostInfo\\] Device \\d+ skipped: ALSA \"plugin\" device")));
}

TEST_F(SoundDevicesTest, PluginsAreTheConfiguredPcmsWithTheirType)
{
    nullPcms();
    // PortAudio's devices with the plug-in answer, one per line: name, result, type.
    const SandboxResult devices = inHome().run([] {
        if (Pa_InitializeSafe() != paNoError)
            return 1;
        for (int i = 0; i < Pa_GetDeviceCount(); ++i) {
            const char* type = "-";
            const int plugin = PaAlsa_IsPluginDeviceSafe(i, &type);
            printf("%s\t%d\t%s\n", Pa_GetDeviceInfo(i)->name, plugin, type);
        }
        // The device count is the first index past the list. This line also shows that a null type
        // pointer is accepted.
        printf("-\t%d\t-\n", PaAlsa_IsPluginDeviceSafe(Pa_GetDeviceCount(), nullptr));
        // Output that is not going to a terminal is buffered in full, so it is written out before
        // the lambda ends.
        fflush(stdout);
        return Pa_TerminateSafe() == paNoError ? 0 : 2;
    });
    ASSERT_TRUE(devices.ok()) << devices;
    const SandboxResult aplay = inHome().exec({"aplay", "-L"});
    ASSERT_TRUE(aplay.ok()) << aplay;
    QStringList pcms;
    for (const QString& line : QString::fromUtf8(aplay.out).split('\n', Qt::SkipEmptyParts)) {
        // aplay -L starts a PCM's name in the first column and indents its description, so only
        // lines without leading space are names.
        if (!line.at(0).isSpace())
            pcms << line;
    }

    QStringList lines = QString::fromUtf8(devices.out).split('\n', Qt::SkipEmptyParts);
    ASSERT_FALSE(lines.isEmpty());
    // Taking the probe line off here leaves only real devices for the loop; -9996 is
    // paInvalidDevice.
    EXPECT_EQ(lines.takeLast(), "-\t-9996\t-") << "an index past the list";
    QStringList names;
    for (const QString& line : lines) {
        const QStringList fields = line.split('\t');
        ASSERT_EQ(fields.size(), 3) << qPrintable(line);
        names << fields[0];
        EXPECT_TRUE(pcms.contains(fields[0])) << qPrintable(fields[0]) << " not in aplay -L: " << qPrintable(pcms.join(' '));
        EXPECT_EQ(fields.mid(1), QStringList({"1", "null"})) << qPrintable(line);
    }
    // The loop checks only the devices that were listed and would pass with none, so the two
    // configured PCMs are looked for by name.
    EXPECT_TRUE(names.contains("default") && names.contains("nullout")) << qPrintable(names.join(' '));
}

} // namespace
