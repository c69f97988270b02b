// The sound section and the PortAudio wrappers over a scripted PortAudio stand-in: what no
// sound device of a test machine shows.
#include "hostinfo/PortAudioWrap.h"
#include "hostinfo/tests/HostInfoTestSupport.h"
#include "hostinfo/tests/PortAudioStandIn.h"

#include <QCryptographicHash>
#include <QElapsedTimer>

namespace {

// The name is hashed as UTF-8, as the last field of a system name.
QString hashOf(const QString& userName)
{
    return QString::fromLatin1(QCryptographicHash::hash(userName.toUtf8(), QCryptographicHash::Sha1).toHex());
}

// Its own default devices stay paNoDevice; tests that need a default set it in the script.
const StandInHostApi kAlsa = {"ALSA", paALSA};

class SoundStandInTest : public HostInfoTest {
protected:
    void SetUp() override
    {
        HostInfoTest::SetUp();
        // The script is global to the program, so counters and devices of an earlier test would
        // otherwise still be there.
        resetPortAudioScript();
    }
    // Holds each test, and the code it calls, to matching every successful start with an end. A
    // path that returns early without terminating PortAudio shows up here.
    void TearDown() override
    {
        EXPECT_EQ(portAudioOpenCount(), 0) << "every start is ended";
        HostInfoTest::TearDown();
    }
    PortAudioScript& script() { return portAudioScript(); }

    // Collects the sound section; the two lists as "user name = system name" lines.
    std::pair<QStringList, QStringList> soundLists(bool* defaultEnabled = nullptr)
    {
        // Only the sound section is asked for, and it is collected anew, so the script has to be
        // complete before this call.
        m_info.updateData(HIS_SOUND_DEVICES);
        CHostHardwareInfo* model = m_info.getHostHardwareInfo();
        const auto lines = [](const QList<CHwGenericDevice*>& list, _ZLV_DEVICE_TYPE type) {
            QStringList out;
            for (const CHwGenericDevice* device : list) {
                // Has to be EXPECT: the ASSERT form returns without a value, which a lambda that
                // returns a list cannot do.
                EXPECT_EQ(device->getDeviceType(), type);
                out << device->getDeviceName() + " = " + device->getDeviceId();
            }
            return out;
        };
        if (defaultEnabled)
            *defaultEnabled = model->isSoundDefaultEnabled();
        return {lines(model->soundOutputDevices(), PDE_SOUND_DEVICE), lines(model->soundMixerDevices(), PDE_MIXER_DEVICE)};
    }
    // The system name hashes the device's own name, "Default" and "None" only for index -1.
    static QString entry(const QString& user, int index, bool isDefault, const QString& device = QString())
    {
        // entry("Default", 3, true, "default") gives "Default = 3|1|" and the hash of "default".
        // Without the last argument the user name itself is hashed; the test is for a null string,
        // not an empty one.
        return QStringLiteral("%1 = %2|%3|%4").arg(user).arg(index).arg(isDefault ? 1 : 0).arg(hashOf(device.isNull() ? user : device));
    }

    CDspHostInfo m_info;
};

// Only paUnanticipatedHostError is tried again, up to ten calls in all. With 9 failures the tenth
// call still succeeds; with 1000 the error is returned after call 10; with 2 failures followed by
// paInvalidDevice the third call ends it, as that error is not retried.
TEST_F(SoundStandInTest, StreamCallsRetryHostErrorsTenTimes)
{
    const struct {
        int failures;      // host errors before the scripted answer
        PaError answer;
        PaError expected;
        int calls;
    } rows[] = {
        {1000, paNoError, paUnanticipatedHostError, 10},
        {9, paNoError, paNoError, 10},
        {2, paInvalidDevice, paInvalidDevice, 3},
        {0, paNoError, paNoError, 1},
    };
    for (const auto& row : rows) {
        for (bool open : {true, false}) {
            // Both wrappers draw on one call counter, so it has to be back at 0 before each of
            // them.
            resetPortAudioScript();
            script().streamFailures = row.failures;
            script().stream = row.answer;
            QElapsedTimer timer;
            timer.start();
            PaStream* stream = nullptr;
            const PaError result = open ? Pa_OpenStreamSafe(&stream, nullptr, nullptr, 48000, 256, 0, nullptr, nullptr)
                                        : Pa_IsFormatSupportedSafe(nullptr, nullptr, 48000);
            EXPECT_EQ(result, row.expected) << row.failures;
            EXPECT_EQ(script().streamCalls, row.calls) << row.failures;
            // 10 ms after each host error, the tenth included.
            EXPECT_GE(timer.elapsed(), 10 * std::min(row.failures, 10) - 1) << row.failures;
            if (open && result == paNoError) {
                EXPECT_EQ(Pa_CloseStreamSafe(stream), paNoError);
            }
        }
    }
}

TEST_F(SoundStandInTest, DebugTextGoesToTheTraceLog)
{
    const struct {
        const char* text;
        const char* line;
    } rows[] = {
        {"x\n", "PortAudio: x\n"},
        {"x\n\n", "PortAudio: x\n\n"},   // one line feed dropped
        {"two\nlines", "PortAudio: two\\nlines\n"},
    };
    for (const auto& row : rows) {
        resetPortAudioScript();
        script().debugText = row.text;
        m_log.mark();
        ASSERT_EQ(Pa_InitializeSafe(), paNoError);
        EXPECT_EQ(Pa_TerminateSafe(), paNoError);
        EXPECT_TRUE(m_log.text().endsWith(QLatin1String(row.line))) << qPrintable(m_log.text());
    }
    m_log.mark();
    // Null is tried while the trace level still lets text through, so the silence is due to the
    // null and not to the level. The level is lowered only after that.
    PaZlv_DebugPrint(nullptr);
    SetLogLevel(2);
    PaZlv_DebugPrint("hidden\n");
    EXPECT_TRUE(m_log.text().isEmpty()) << qPrintable(m_log.text());
}

// Output channels put a device in the playback list, input channels in the capture list. Device 0
// has both and is in both lists, device 1 only in the second, device 2 only in the first. Devices
// 3 to 5 get no entry under their own name.
TEST_F(SoundStandInTest, DevicesListedByTheirChannels)
{
    script().hostApis = {{"ALSA", paALSA, 3, 3}};
    script().devices = {
        {"HDA Intel PCH: ALC892 Analog (hw:0,0)", 0, 2, 8},
        {"HDA Intel PCH: Mic (hw:0,1)", 0, 2, 0},      // input only
        {"HDA NVidia: HDMI 0 (hw:1,3)", 0, 0, 8},
        {"default", 0, 32, 32},                         // the ALSA default device
        {"dmix", 0, 0, 2},                              // a plug-in
        {"broken", 7, 2, 2},                            // no host API info
    };
    script().defaultOutput = 3;
    script().defaultInput = 3;
    bool defaultEnabled = false;
    const auto lists = soundLists(&defaultEnabled);
    // The order is the default, then the devices by index, then "None". The default entry shows
    // "Default" but carries index 3 and the hash of the real name, "default".
    EXPECT_EQ(lists.first, (QStringList{entry("Default", 3, true, "default"), entry("HDA Intel PCH: ALC892 Analog (hw:0,0)", 0, false),
                                        entry("HDA NVidia: HDMI 0 (hw:1,3)", 2, false), entry("None", -1, false)}))
        << qPrintable(lists.first.join('\n'));
    EXPECT_EQ(lists.second, (QStringList{entry("Default", 3, true, "default"), entry("HDA Intel PCH: ALC892 Analog (hw:0,0)", 0, false),
                                         entry("HDA Intel PCH: Mic (hw:0,1)", 1, false), entry("None", -1, false)}));
    EXPECT_TRUE(defaultEnabled);
    EXPECT_TRUE(m_log.contains("[HostInfo] Device 3 skipped: ALSA \"default\" device"));
    EXPECT_TRUE(m_log.contains("[HostInfo] Device 4 skipped: ALSA \"plugin\" device"));
    EXPECT_TRUE(m_log.contains("[HostInfo] Device 5 not valid: Pa_GetHostApiInfo() failed"));
    // The capture message has a blank after its colon and the playback message below has none; the
    // two texts are matched exactly as logged.
    EXPECT_TRUE(m_log.contains(QStringLiteral("[HostInfo] Add sound capture device: \"1|0|%1\" (HDA Intel PCH: Mic (hw:0,1))")
                                   .arg(hashOf("HDA Intel PCH: Mic (hw:0,1)"))));
    EXPECT_TRUE(m_log.contains(QStringLiteral("[HostInfo] Add sound playback device:\"3|1|%1\" (Default)").arg(hashOf("default"))));
}

// A default playback device named "pulse" on the ALSA host API is reported as index -1. The
// capture default, index 1, is an ordinary card and stays as it is, so the rule looks at the
// device and not just at the host API.
TEST_F(SoundStandInTest, PulseDefaultCountsAsNoDevice)
{
    script().hostApis = {kAlsa};
    script().devices = {{"pulse", 0, 2, 2}, {"Card: PCM (hw:0,0)", 0, 2, 2}};
    script().defaultOutput = 0;
    script().defaultInput = 1;
    EXPECT_EQ(CDspHostInfo::get_default_sound_id(false), -1);
    EXPECT_TRUE(m_log.contains("[HostInfo] Default audio device 0 forced to \"Null\", ALSA->Pulse workaround"));
    EXPECT_EQ(CDspHostInfo::get_default_sound_id(true), 1);
    // With index -1 there is no device name to hash, so "Default" is hashed; the capture name
    // below hashes the name of device 1.
    EXPECT_EQ(CDspHostInfo::GetDefaultSoundOutputSystemName(), "-1|1|" + hashOf("Default"));
    EXPECT_EQ(CDspHostInfo::GetDefaultSoundInputSystemName(), "1|1|" + hashOf("Card: PCM (hw:0,0)"));

    const char* name = nullptr;
    // The calls above have ended their own starts by now, and this wrapper does not start
    // PortAudio itself.
    EXPECT_EQ(PaAlsa_IsPluginDeviceSafe(0, &name), paNotInitialized) << "only while PortAudio is started";
    ASSERT_EQ(Pa_InitializeSafe(), paNoError);
    EXPECT_EQ(PaAlsa_IsPluginDeviceSafe(0, &name), 1);
    EXPECT_STREQ(name, "pulse");
    EXPECT_EQ(PaAlsa_IsPluginDeviceSafe(1, &name), 0);
    // With two devices the valid indexes are 0 and 1, so 2 and -1 lie just outside on either side.
    EXPECT_EQ(PaAlsa_IsPluginDeviceSafe(2, &name), paInvalidDevice);
    EXPECT_EQ(PaAlsa_IsPluginDeviceSafe(-1, &name), paInvalidDevice);
    EXPECT_EQ(Pa_TerminateSafe(), paNoError);

    // Without the ALSA host API there is no plug-in to tell.
    resetPortAudioScript();
    script().hostApis = {{"JACK Audio Connection Kit", paJACK}};
    script().devices = {{"pulse", 0, 2, 2}};
    ASSERT_EQ(Pa_InitializeSafe(), paNoError);
    // The device is still called "pulse", but the host API is looked up first, so the name alone
    // does not make it a plug-in.
    EXPECT_EQ(PaAlsa_IsPluginDevice(0, &name), paHostApiNotFound);
    EXPECT_EQ(Pa_TerminateSafe(), paNoError);
}

// The test starts nothing itself, so a device name can only come from a call that starts PortAudio
// for its own use.
TEST_F(SoundStandInTest, UserNamesWithTheirHostApi)
{
    script().hostApis = {kAlsa, {"JACK Audio Connection Kit", paJACK}};
    script().devices = {{"Card: PCM (hw:0,0)", 0, 2, 2}, {"system", 1, 2, 2}, {"lost", 4, 2, 2}};
    EXPECT_EQ(CDspHostInfo::make_sound_user_name(0, false), "[ALSA] Card: PCM (hw:0,0)");
    EXPECT_EQ(CDspHostInfo::make_sound_user_name(1, true), "[JACK Audio Connection Kit] system");
    // Device 2 refers to host API 4 where there are two: its name is known, its host API becomes
    // "?". Index 9 has no device at all, so the number takes the place of the name.
    EXPECT_EQ(CDspHostInfo::make_sound_user_name(2, false), "[?] lost");
    EXPECT_TRUE(m_log.contains("[HostInfo] make_sound_user_name(), Pa_GetHostApiInfo(2) failed"));
    EXPECT_EQ(CDspHostInfo::make_sound_user_name(9, false), "[?] 9");
    EXPECT_TRUE(m_log.contains("[HostInfo] make_sound_user_name(), Pa_GetDeviceInfo(9) failed"));
    // For index -1 the flag picks between the two fixed names.
    EXPECT_EQ(CDspHostInfo::make_sound_user_name(-1, true), "Default");
    EXPECT_EQ(CDspHostInfo::make_sound_user_name(-1, false), "None");
    // The hash here covers the user name with its host API prefix, whereas the list entries above
    // hash the bare device name.
    EXPECT_EQ(CDspHostInfo::make_sound_system_name(1, false), "1|0|" + hashOf("[JACK Audio Connection Kit] system"));
}

TEST_F(SoundStandInTest, FailingStartLeavesDefaultAndNone)
{
    script().initialize = paUnanticipatedHostError;
    script().hostApis = {kAlsa};
    script().devices = {{"Card: PCM (hw:0,0)", 0, 2, 2}};
    // Starts as true so that the false expected below must have been written by the collection.
    bool defaultEnabled = true;
    const auto lists = soundLists(&defaultEnabled);
    const QStringList expected = {entry("Default", -1, true), entry("None", -1, false)};
    EXPECT_EQ(lists.first, expected);
    EXPECT_EQ(lists.second, expected);
    EXPECT_FALSE(defaultEnabled);
    EXPECT_TRUE(m_log.contains("[HostInfo] Pa_InitializeSafe() failed: -9999 (Unanticipated host error)"));
    // PortAudio asks for Pa_Terminate only after a successful Pa_Initialize, so a failed start
    // must not be followed by one.
    EXPECT_EQ(script().terminateCalls, 0);
    EXPECT_EQ(CDspHostInfo::make_sound_user_name(0, false), "[?] 0");
    EXPECT_TRUE(m_log.contains("[HostInfo] make_sound_user_name(), Pa_InitializeSafe() failed: -9999"));
}

// The hash decides which device is meant, and the index is only a hint: "3|0|" with the hash of
// device 5 gives 5. A name marked as default, an empty one, or one like "7|0" without a hash gives
// the current default, 2 for playback and 4 for capture. "-1|0" means none. A hash that no device
// of the wanted direction has is not understood.
TEST_F(SoundStandInTest, SystemNamesFindRenumberedDevices)
{
    script().hostApis = {kAlsa};
    script().devices = {{"Card A: PCM (hw:0,0)", 0, 0, 2}, {"Card B: PCM (hw:1,0)", 0, 2, 0},
                        {"Card C: PCM (hw:2,0)", 0, 2, 2}, {"Card D: PCM (hw:3,0)", 0, 2, 2},
                        {"Card E: PCM (hw:4,0)", 0, 2, 2}, {"Moved: PCM (hw:5,0)", 0, 2, 2}};
    script().defaultOutput = 2;
    script().defaultInput = 4;
    const QString moved = hashOf("Moved: PCM (hw:5,0)");
    // Device 1 has no output channels, so the same hash is found for capture and refused for
    // playback.
    const QString captureOnly = hashOf("Card B: PCM (hw:1,0)");
    const struct {
        bool input;
        QString name;
        bool understood;
        int index;
        bool isDefault;
    } rows[] = {
        {false, "3|0|" + moved, true, 5, false},
        {false, "5|0|" + moved, true, 5, false},
        {false, "", true, 2, true},
        {true, "", true, 4, true},
        {false, "0|1|" + moved, true, 2, true},        // the default flag wins
        {false, "7|0", true, 2, true},                 // no hash: the default
        {false, "-1|0", true, -1, false},
        {false, "-1|1", true, 2, true},
        {false, "-1|0|" + hashOf("None"), true, -1, false},
        {false, "1|0|" + captureOnly, false, 0, false},   // no playback channels
        {true, "0|0|" + captureOnly, true, 1, false},
        {false, "3|0|" + hashOf("Gone"), false, 0, false},
        {false, "3", false, 0, false},
        {false, "x|0|" + moved, false, 0, false},
        {false, "3|y|" + moved, false, 0, false},
        {false, "|0", false, 0, false},
    };
    for (const auto& row : rows) {
        // No row expects 99, so a call that answers true without setting the index is noticed.
        int index = 99;
        bool isDefault = false, isNone = true;
        EXPECT_EQ(CDspHostInfo::ParseSoundSystemName(row.input, row.name, &index, &isDefault, &isNone), row.understood)
            << qPrintable(row.name);
        // For a name that is not understood only the answer is checked; the three results are left
        // open.
        if (!row.understood)
            continue;
        EXPECT_EQ(index, row.index) << qPrintable(row.name);
        EXPECT_EQ(isDefault, row.isDefault) << qPrintable(row.name);
        EXPECT_EQ(isNone, row.index == -1) << qPrintable(row.name);
    }
    // Counted over the whole table: only "3|0|" for device 5 and "0|0|" for device 1 carry a wrong
    // index. The row that already says 5 must log nothing.
    EXPECT_EQ(m_log.count("[HostInfo] Real sound device ID is 5 instead 3"), 1);
    EXPECT_EQ(m_log.count("Real sound device ID"), 2) << "and 1 instead 0";

    // Only the default flag asked for: PortAudio is not started.
    const int starts = script().initializeCalls;
    bool isDefault = false;
    // The hash belongs to no device, yet the flag is enough for a true answer, and null is
    // accepted for the results not wanted.
    EXPECT_TRUE(CDspHostInfo::ParseSoundSystemName(false, "3|1|" + hashOf("Gone"), nullptr, &isDefault, nullptr));
    EXPECT_TRUE(isDefault);
    EXPECT_EQ(script().initializeCalls, starts);
}

} // namespace
