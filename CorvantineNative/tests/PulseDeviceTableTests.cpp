// How the sound server's sinks and sources become devices (on synthetic desktops and on
// what real PulseAudio and PipeWire servers reported, fixtures/devices/), and the shared
// rules of device playback and the test tone. No sound server needed.
#include <gtest/gtest.h>

#include <sndfile.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>

#include "PactlListing.h"
#include "platform/DevicePlaybackRules.h"
#include "platform/PlayableAudio.h"
#include "output/TestTone.h"
#include "platform/linux/pulse/PulseDevicePlayback.h"
#include "platform/linux/pulse/PulseDeviceRecording.h"
#include "platform/linux/pulse/PulseDeviceTable.h"
#include "testing/ManualLoop.h"

using namespace corvantine;
using namespace std::chrono_literals;

namespace {

// Builds the facts of one sink in the order the struct is initialised. The properties after the
// hardware flag, which the PipeWire cases further down fill in, keep their defaults, so a sink
// made here is told apart by device class and flag alone.
PulseSinkFacts sink(std::uint32_t index, std::string name, std::string description, std::string deviceClass,
                    bool hardware = false) {
    return {index, std::move(name), std::move(description), std::move(deviceClass), hardware};
}

// The owning sink is optional rather than a plain number because 0 is a valid sink index: the
// built-in card in desktop() is sink 0, and its monitor must differ from a source that monitors
// nothing.
PulseSourceFacts source(std::uint32_t index, std::string name, std::string description, std::string deviceClass,
                        std::string master = {}, bool hardware = false,
                        std::optional<std::uint32_t> monitorOf = std::nullopt) {
    return {index, std::move(name), std::move(description), std::move(deviceClass), std::move(master), hardware,
            monitorOf};
}

// The name has to be the sink's name plus ".monitor", because remap sources refer to their master
// by that text: "vmic_input" below names "vmic.monitor".
PulseSourceFacts monitor(std::uint32_t index, const std::string& sinkName, std::uint32_t sinkIndex) {
    return source(index, sinkName + ".monitor", "Monitor of " + sinkName, "monitor", {}, false, sinkIndex);
}

/// A desktop with a sound card, a USB microphone, a virtual microphone (null sink and a
/// remap source on its monitor), a bare null sink, and odd objects around them.
PulseDeviceFacts desktop() {
    PulseDeviceFacts facts;
    // Sinks and sources are numbered separately, as on a real server: sink 1 is "vmic" and source
    // 1 is the USB microphone. Tests must therefore look devices up by id and not by number. The
    // last sink has an empty description, which is what keeps it out of the device list.
    facts.sinks = {
        sink(0, "alsa_output.pci", "Built-in Audio", "sound", true),
        sink(1, "vmic", "虚拟麦克风", "abstract"),
        sink(2, "bare_null", "Bare Null", "abstract"),
        sink(3, "echo_cancel_sink", "Echo Cancel Sink", "filter"),
        sink(4, "nameless", "", "sound", true),
    };
    // Both remap sources are filters on a monitor and differ only in the sink behind it.
    // "vmic_input" sits on a null sink and is folded into that sink's device, while
    // "speaker_remap" sits on a sound card's monitor and stays a virtual input of its own.
    facts.sources = {
        monitor(0, "alsa_output.pci", 0),
        source(1, "alsa_input.usb", "USB Mic", "", {}, true),  // HARDWARE flag only
        monitor(2, "vmic", 1),
        source(3, "vmic_input", "虚拟麦克风输入", "filter", "vmic.monitor"),
        monitor(4, "bare_null", 2),
        source(5, "pipe_mic", "Pipe Mic", "sound"),  // hardware-like by class only
        source(6, "silence", "Silence", "abstract"),
        source(7, "speaker_remap", "Speaker Remap", "filter", "alsa_output.pci.monitor"),
        monitor(8, "echo_cancel_sink", 3),
    };
    facts.defaultSource = "alsa_input.usb";
    return facts;
}

// Returns a pointer into `devices`, so it is good only while that vector lives unchanged; null
// when no device has the id.
const SoundDevice* byId(const std::vector<SoundDevice>& devices, const std::string& id) {
    for (const auto& device : devices) {
        if (device.id == id) return &device;
    }
    return nullptr;
}

}  // namespace

TEST(PulseDeviceTable, ClassifiesEachKindOfObject) {
    const auto devices = pulseSoundDevices(desktop());
    struct Case {
        std::string id;
        std::optional<SoundDevice> expected;  // none: not a device of its own
    };
    // The three flags of an expected device are isVirtual, hasInput and hasOutput, in that order.
    // A sound card or filter sink gains no input from its monitor; a null sink does, with or
    // without a remap source on top.
    const std::vector<Case> cases = {
        {"alsa_output.pci", SoundDevice{0, "alsa_output.pci", "Built-in Audio", false, false, true}},
        {"vmic", SoundDevice{1, "vmic", "虚拟麦克风", true, true, true}},
        {"bare_null", SoundDevice{2, "bare_null", "Bare Null", true, true, true}},  // its monitor suffices
        {"echo_cancel_sink", SoundDevice{3, "echo_cancel_sink", "Echo Cancel Sink", true, false, true}},
        {"nameless", std::nullopt},
        {"alsa_input.usb", SoundDevice{1, "alsa_input.usb", "USB Mic", false, true, false}},
        {"pipe_mic", SoundDevice{5, "pipe_mic", "Pipe Mic", false, true, false}},
        {"silence", SoundDevice{6, "silence", "Silence", true, true, false}},
        {"speaker_remap", SoundDevice{7, "speaker_remap", "Speaker Remap", true, true, false}},
        {"vmic_input", std::nullopt},
        {"vmic.monitor", std::nullopt},
        {"alsa_output.pci.monitor", std::nullopt},
        {"echo_cancel_sink.monitor", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.id);
        const SoundDevice* found = byId(devices, c.id);
        if (!c.expected) {
            EXPECT_EQ(found, nullptr);
            continue;
        }
        // A fatal check, since the next line dereferences the pointer.
        ASSERT_NE(found, nullptr);
        EXPECT_EQ(*found, *c.expected);
    }
    // The facts hold 5 sinks and 9 sources, 14 objects in all, while the table has 13 rows:
    // "bare_null.monitor" is missing from it. The count covers that one as well, because a monitor
    // listed by mistake would make nine devices.
    EXPECT_EQ(devices.size(), 8u);

    // The roles the studio derives from the six facts.
    std::vector<std::string> microphones, virtualMicrophones;
    // The roles are collected in list order, so the comparisons also check the sorting: "Pipe Mic"
    // comes before "USB Mic". "silence" and "speaker_remap" are virtual and have an input but no
    // output, and they belong to neither role.
    for (const auto& d : devices) {
        if (d.isPhysicalMicrophone()) microphones.push_back(d.id);
        if (d.isVirtualMicrophone()) virtualMicrophones.push_back(d.id);
    }
    EXPECT_EQ(microphones, (std::vector<std::string>{"pipe_mic", "alsa_input.usb"}));
    // Simplified-Chinese collation puts Han names before Latin ones.
    EXPECT_EQ(virtualMicrophones, (std::vector<std::string>{"vmic", "bare_null"}));
}

TEST(PulseDeviceTable, MonitorsAreRecognisedByClassAlone) {
    // PipeWire's server marks monitors by class; the index may be missing.
    PulseDeviceFacts facts;
    facts.sinks = {sink(7, "vmic", "V", "abstract")};
    // Neither source carries a sink index, so the input of sink 7 has to be found without one.
    // Three objects go in and a single device comes out: the monitor and the remap source both
    // merge into "vmic".
    facts.sources = {source(9, "vmic.monitor", "Monitor of V", "monitor"),
                     source(10, "vmic_input", "V input", "filter", "vmic.monitor")};
    const auto devices = pulseSoundDevices(facts);
    ASSERT_EQ(devices.size(), 1u);
    EXPECT_EQ(devices[0], (SoundDevice{7, "vmic", "V", true, true, true}));
}

// The abstract class makes a sink virtual, but the microphone role also needs something to record
// from. With no monitor in the facts, hasInput stays false and both role checks fail.
TEST(PulseDeviceTable, NullSinkWithoutAnySourceIsNoVirtualMicrophone) {
    PulseDeviceFacts facts;
    facts.sinks = {sink(1, "vmic", "V", "abstract")};
    const auto devices = pulseSoundDevices(facts);
    ASSERT_EQ(devices.size(), 1u);
    EXPECT_TRUE(devices[0].isVirtual);
    EXPECT_FALSE(devices[0].hasInput);
    EXPECT_FALSE(devices[0].isVirtualMicrophone());
    EXPECT_FALSE(devices[0].isPhysicalMicrophone());
}

namespace {

// A fixture that cannot be opened raises no error here: the text stays empty and so do the parsed
// facts. Callers have to check that sinks were found, or a wrong path would look like a
// classification failure.
PulseDeviceFacts recorded(const std::string& name) {
    std::ifstream file(std::filesystem::path(CORVANTINE_DEVICE_FIXTURES) / name);
    std::stringstream text;
    text << file.rdbuf();
    return corvantine::testing::parsePactlListing(text.str());
}

}  // namespace

// The test servers of scripts/services/ (two null sinks, a remap source on the virtual
// microphone's monitor, a FIFO microphone marked "sound"), recorded with
// fixtures/devices/record.sh; on PipeWire with a sound card's ALSA nodes beside them.
// PipeWire's null sink has no device.class, its remap source names no master (the other
// side of its link group records the monitor), and its ALSA nodes have only the
// HARDWARE flag that their device.api brings.
TEST(PulseDeviceTable, ClassifiesWhatBothServersReport) {
    // The two expected devices differ only in the object number, which each server assigned
    // itself, so the same set-up has to classify alike on both.
    const SoundDevice paVmic{1, "corvantine_vmic", "枢澜虚拟麦克风", true, true, true};
    const SoundDevice pwVmic{51, "corvantine_vmic", "枢澜虚拟麦克风", true, true, true};
    struct Case {
        std::string name;
        std::string fixture;
        // Edits the parsed facts before they are classified, so one recording also serves for
        // states that were not recorded.
        std::function<void(PulseDeviceFacts&)> change;
        std::vector<SoundDevice> expected;  // in the list's order
        std::optional<std::string> defaultInput;
    };
    const auto unchanged = [](PulseDeviceFacts&) {};
    const std::vector<SoundDevice> pulseAudio = {
        paVmic,
        {4, "corvantine_silence", "Silence", true, true, false},
        {3, "corvantine_test_mic", "Test Microphone", false, true, false},
        {0, "corvantine_speakers", "Test Speakers", false, false, true},
    };
    const std::vector<SoundDevice> pipeWire = {
        pwVmic,
        {76, "alsa_input.null", "ALSA null input", false, true, false},
        {142, "alsa_output.null", "ALSA null output", false, false, true},
        {70, "corvantine_test_mic", "Test Microphone", false, true, false},
        {44, "corvantine_speakers", "Test Speakers", false, false, true},
    };
    // The same list with one more entry, six instead of five. The remap source goes directly after
    // the virtual microphone because both have Han names, which sort before the Latin ones, and
    // the microphone's shorter name is the beginning of the other.
    auto pipeWireWithLoneRemap = pipeWire;
    pipeWireWithLoneRemap.insert(pipeWireWithLoneRemap.begin() + 1,
                                 SoundDevice{58, "corvantine_vmic_input", "枢澜虚拟麦克风输入", true, true, false});
    const std::vector<Case> cases = {
        {"PulseAudio", "pulseaudio.txt", unchanged, pulseAudio, "corvantine_test_mic"},
        {"PulseAudio, the remap source as default", "pulseaudio.txt",
         [](PulseDeviceFacts& f) { f.defaultSource = "corvantine_vmic_input"; }, pulseAudio, "corvantine_vmic"},
        {"PipeWire", "pipewire.txt", unchanged, pipeWire, "corvantine_test_mic"},
        {"PipeWire, the remap source as default", "pipewire.txt",
         [](PulseDeviceFacts& f) { f.defaultSource = "corvantine_vmic_input"; }, pipeWire, "corvantine_vmic"},
        {"PipeWire, the remap source not linked yet", "pipewire.txt",
         [](PulseDeviceFacts& f) {
             // Keeps the recording entries but removes what they record from, as if the link were
             // still being made. The remap source must stay hidden even then, or it would show up
             // as a separate device until the link is complete.
             for (auto& r : f.recordings) r.source.reset();
         },
         pipeWire, "corvantine_test_mic"},
        {"PipeWire, the remap source's other side gone", "pipewire.txt",
         [](PulseDeviceFacts& f) { f.recordings.clear(); }, pipeWireWithLoneRemap, "corvantine_test_mic"},
        {"PipeWire, an ALSA microphone as default", "pipewire.txt",
         [](PulseDeviceFacts& f) { f.defaultSource = "alsa_input.null"; }, pipeWire, "alsa_input.null"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Parsed afresh for each case, because the change below modifies the facts and must not
        // leak into the next case.
        auto facts = recorded(c.fixture);
        ASSERT_FALSE(facts.sinks.empty()) << "fixture " << c.fixture << " not read";
        c.change(facts);
        EXPECT_EQ(pulseSoundDevices(facts), c.expected);
        EXPECT_EQ(pulseDefaultInput(facts), c.defaultInput);
    }
}

TEST(PulseDeviceTable, SinkRolesFromEitherServersProperties) {
    struct Case {
        std::string name;
        PulseSinkFacts sink;
        bool isVirtual;
        bool virtualMicrophone;  // with its monitor
    };
    // Fills in the properties after the hardware flag too. The name, description and index are the
    // same in every case, so the result can depend only on the properties under test.
    const auto pipeWireSink = [](std::string api, std::string factory, bool nodeVirtual, std::string deviceClass = {},
                                 bool hardware = false) {
        return PulseSinkFacts{5, "s", "S", std::move(deviceClass), hardware, std::move(api), std::move(factory), nodeVirtual};
    };
    // The cases fix which property wins. Class "sound" outweighs the null-sink factory, so that
    // sink is not virtual at all. A device.api or class "filter" leaves a node virtual but denies
    // it the microphone role. A sink with no properties counts as virtual, yet not as a
    // microphone.
    const std::vector<Case> cases = {
        {"PulseAudio null sink", PulseSinkFacts{5, "s", "S", "abstract"}, true, true},
        {"PulseAudio sound card", PulseSinkFacts{5, "s", "S", "sound", true}, false, false},
        {"PulseAudio filter", PulseSinkFacts{5, "s", "S", "filter"}, true, false},
        {"PipeWire null sink", pipeWireSink("", "support.null-audio-sink", false), true, true},
        {"PipeWire virtual node (a loopback sink)", pipeWireSink("", "", true), true, true},
        {"PipeWire ALSA sink", pipeWireSink("alsa", "api.alsa.pcm.sink", false, "", true), false, false},
        {"PipeWire Bluetooth sink", pipeWireSink("bluez5", "api.bluez5.a2dp.sink", false, "", true), false, false},
        {"PipeWire node with a device.api but no flag", pipeWireSink("alsa", "support.null-audio-sink", true), true, false},
        {"PipeWire null sink marked as a sound card", pipeWireSink("", "support.null-audio-sink", false, "sound"), false,
         false},
        {"PipeWire filter (remap sink)", pipeWireSink("", "", true, "filter"), true, false},
        {"nothing known", PulseSinkFacts{5, "s", "S"}, true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        PulseDeviceFacts facts;
        facts.sinks = {c.sink};
        // Every sink gets a monitor, so a missing input comes from the sink's own properties and
        // not from a lack of anything to record.
        facts.sources = {monitor(9, "s", 5)};
        const auto devices = pulseSoundDevices(facts);
        ASSERT_EQ(devices.size(), 1u);
        EXPECT_EQ(devices[0].isVirtual, c.isVirtual);
        EXPECT_EQ(devices[0].isVirtualMicrophone(), c.virtualMicrophone);
        EXPECT_EQ(devices[0].hasInput, c.virtualMicrophone);
        EXPECT_TRUE(devices[0].hasOutput);
    }
}

// The answer has to be an id that the device list contains, so a source folded into another device
// is reported under that device: "vmic_input" has "vmic.monitor" as its master, which leads to
// "vmic". A source that belongs to no listed input gives no default, and so does an unknown or
// empty name.
TEST(PulseDeviceTable, DefaultInputNamesTheDeviceItBelongsTo) {
    struct Case {
        std::string defaultSource;
        std::optional<std::string> expected;
    };
    const std::vector<Case> cases = {
        {"alsa_input.usb", "alsa_input.usb"},
        {"vmic_input", "vmic"},  // the virtual microphone's remap source
        {"vmic.monitor", "vmic"},
        {"alsa_output.pci.monitor", std::nullopt},  // monitors are not devices
        {"missing", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.defaultSource);
        auto facts = desktop();
        facts.defaultSource = c.defaultSource;
        EXPECT_EQ(pulseDefaultInput(facts), c.expected);
    }
}

TEST(PulseDeviceTable, SortsNamesAsPeopleReadThemAndKeepsEqualNamesInOrder) {
    // Numbers inside names compare by value, so "Mic 2" comes before "Mic 10" although the
    // character '1' is lower than '2'. Two devices share a name exactly, which is why the order is
    // checked by object number.
    std::vector<SoundDevice> devices = {
        {1, "a", "Mic 10", false, true, false}, {2, "b", "Mic 2", false, true, false},
        {3, "c", "mic 2", false, true, false},  {4, "d", "Mic 2", true, true, true},
        {5, "e", "Alpha", false, true, false},
    };
    sortDevicesByName(devices);
    std::vector<std::uint32_t> order;
    for (const auto& d : devices) order.push_back(d.object);
    // Case ranks after the number; the two "Mic 2" keep their order.
    EXPECT_EQ(order, (std::vector<std::uint32_t>{5, 3, 2, 4, 1}));
}

TEST(PlaybackRules, LengthLimitIsNinetySecondsOfTheFilesOwnRate) {
    struct Case {
        std::int64_t frames;
        double rate;
        bool playable;
    };
    // The limit is the rate times 90, rounded down, and is itself allowed: 44'100 × 90 = 3'969'000
    // frames play and 3'969'001 do not. Zero or negative frames or rates are refused.
    const std::vector<Case> cases = {
        {44'100 * 90, 44'100, true},  {44'100 * 90 + 1, 44'100, false}, {1, 44'100, true},
        {0, 44'100, false},           {-1, 44'100, false},              {2'000, 22.5, true},
        {2'026, 22.5, false},  // ⌊22.5 × 90⌋ = 2025
        {100, 0, false},              {100, -8'000, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.frames) + " frames at " + std::to_string(c.rate));
        EXPECT_EQ(isPlayableLength(c.frames, c.rate), c.playable);
    }
}

TEST(PlaybackRules, AllowanceIsTheDurationPlusFiveSeconds) {
    EXPECT_EQ(playbackAllowance(22'050, 22'050), 6s);
    EXPECT_EQ(playbackAllowance(44'100 * 90, 44'100), 95s);
    // 24'000 frames at 48'000 Hz last half a second, which must survive the calculation:
    // whole-second division would give 5 s instead of 5.5 s.
    EXPECT_EQ(playbackAllowance(24'000, 48'000), 5500ms);
}

TEST(PlaybackRules, MessagesAreTheUsersTexts) {
    EXPECT_EQ(std::string(playbackMessage(PlaybackFailure::deviceGone)), "虚拟音频设备已断开。");
    EXPECT_EQ(std::string(playbackMessage(PlaybackFailure::invalidLength)), "合成音频长度无效。");
    EXPECT_EQ(std::string(playbackMessage(PlaybackFailure::emptyAudio)), "合成音频为空。");
    EXPECT_EQ(std::string(playbackMessage(PlaybackFailure::deviceTimeout)), "播出设备超时。");
    EXPECT_EQ(std::string(playbackMessage(PlaybackFailure::toneUnavailable)), "无法创建测试音。");
    EXPECT_EQ(PulseDevicePlayback::writeFailureMessage(12), "无法写入所选虚拟麦克风（PulseAudio 12）。");
}

// Whether a microphone recording was lost or never opened decides the user's notice; the
// sound server going away is the loss of the device even before its stream started
// (PipeWire starts streams later than PulseAudio, so a death then is no rare case).
TEST(RecordingRules, AServerThatGoesAwayLosesTheDeviceWhetherOrNotTheStreamHadStarted) {
    using Failure = AudioInputs::DeviceFailure;
    struct Case {
        bool started;
        int error;
        Failure expected;
    };
    // PA_ERR_NOENTITY appears in both states to show that, apart from a terminated connection, the
    // started flag decides: lost after the start, not opened before it.
    const std::vector<Case> cases = {
        {false, PA_ERR_CONNECTIONTERMINATED, Failure::lost},
        {true, PA_ERR_CONNECTIONTERMINATED, Failure::lost},
        {true, PA_ERR_NOENTITY, Failure::lost},
        {true, PA_ERR_KILLED, Failure::lost},
        {false, PA_ERR_NOENTITY, Failure::notOpened},
        {false, PA_ERR_TIMEOUT, Failure::notOpened},
        {false, PA_ERR_ACCESS, Failure::notOpened},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.started ? "started, " : "not started, ") + pa_strerror(c.error));
        EXPECT_EQ(PulseDeviceRecording::failureKind(c.started, c.error), c.expected);
    }
}

namespace {

// Gives each test an empty folder of its own and removes it with everything in it afterwards, so
// files cannot carry over between tests.
class TemporaryFolder : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp overwrites the six X characters in place, so the string must be writable, and it
        // holds the real folder name only after the call succeeded.
        std::string pattern = (std::filesystem::temp_directory_path() / "corvantine-audio.XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        folder_ = pattern;
    }
    void TearDown() override {
        std::error_code ignored;
        std::filesystem::remove_all(folder_, ignored);
    }
    // Writes `interleaved` as an audio file and returns its path. libsndfile counts frames, not
    // samples, so six stereo samples are written as three frames. Empty input leaves a valid file
    // without frames, which the "no frames" case relies on.
    std::filesystem::path writeFile(const std::string& name, int format, int rate, int channels,
                                    const std::vector<float>& interleaved) {
        const auto path = folder_ / name;
        SF_INFO info{};
        info.samplerate = rate;
        info.channels = channels;
        info.format = format;
        SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
        // A fatal assertion is not possible in a function that returns a value, so the failure is
        // recorded here and the next line leaves by hand.
        EXPECT_NE(file, nullptr) << sf_strerror(nullptr);
        if (!file) return path;
        if (!interleaved.empty()) sf_writef_float(file, interleaved.data(), static_cast<sf_count_t>(interleaved.size() / channels));
        // Closing completes the file, so it must happen before the path goes to a reader.
        sf_close(file);
        return path;
    }
    std::filesystem::path folder_;
};

using PlayableAudioTest = TemporaryFolder;
using TestToneFile = TemporaryFolder;

}  // namespace

TEST_F(PlayableAudioTest, ReadsUpToNinetySecondsAndRefusesOneFrameMore) {
    const std::vector<float> ninety(44'100 * 90, 0.25f);
    auto exact = readPlayableAudio(writeFile("exact.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 44'100, 1, ninety));
    ASSERT_TRUE(exact) << exact.error().message();
    EXPECT_EQ(exact->frames, 44'100 * 90);
    EXPECT_EQ(exact->samples.size(), static_cast<std::size_t>(44'100 * 90));

    auto longer = ninety;
    longer.push_back(0.25f);
    auto tooLong = readPlayableAudio(writeFile("long.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 44'100, 1, longer));
    ASSERT_FALSE(tooLong);
    EXPECT_EQ(tooLong.error().message(), "合成音频长度无效。");
}

TEST_F(PlayableAudioTest, BadFilesGiveTheirMessages) {
    {
        // Both streams are temporaries that close at the end of their statement, so the files are
        // complete on disk before anything reads them.
        std::ofstream(folder_ / "empty.wav");
        std::ofstream(folder_ / "text.wav") << "这不是音频，只是一段文字。";
    }
    struct Case {
        std::string name;
        std::filesystem::path path;
        std::string messageStart;
    };
    // The first file is valid audio with an unusable length and gets the length message; the other
    // three cannot be opened as audio and share the read error.
    const std::vector<Case> cases = {
        {"no frames", writeFile("zero.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 22'050, 1, {}), "合成音频长度无效。"},
        {"zero bytes", folder_ / "empty.wav", "无法读取音频文件（"},
        {"not audio", folder_ / "text.wav", "无法读取音频文件（"},
        {"missing", folder_ / "missing.wav", "无法读取音频文件（"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto audio = readPlayableAudio(c.path.string());
        ASSERT_FALSE(audio);
        // rfind from position 0 is a prefix test; the detail after the opening parenthesis is left
        // free.
        EXPECT_EQ(audio.error().message().rfind(c.messageStart, 0), 0u) << audio.error().message();
        EXPECT_FALSE(audio.error().isCancellation());
    }
}

TEST_F(PlayableAudioTest, FloatingPointFilesKeepTheirLevel) {
    // libsndfile's own float-to-short read would turn this quiet tone into silence.
    const std::vector<float> stereo = {0.13f, -0.13f, 0.5f, -1.0f, 1.0f, 0.0f};
    auto audio = readPlayableAudio(writeFile("quiet.caf", SF_FORMAT_CAF | SF_FORMAT_FLOAT, 48'000, 2, stereo));
    ASSERT_TRUE(audio) << audio.error().message();
    EXPECT_EQ(audio->channels, 2);
    EXPECT_EQ(audio->sampleRate, 48'000);
    EXPECT_EQ(audio->frames, 3);
    // Samples are scaled by 32768, rounded and clamped: 0.13 gives 4259.84 and so 4260, -1.0 gives
    // exactly -32768, and 1.0 would give 32768, one more than 16 bits hold, so it becomes 32767.
    // Truncating would give 4259.
    EXPECT_EQ(audio->samples, (std::vector<std::int16_t>{4260, -4260, 16384, -32768, 32767, 0}));
}

TEST(TestTone, StartsAndEndsSilentAndPeaksAtItsAmplitude) {
    const auto tone = TestTone::samples();
    ASSERT_EQ(tone.size(), 48'000u);
    EXPECT_EQ(tone.front(), 0.0f);
    EXPECT_EQ(tone.back(), 0.0f);
    float peak = 0;
    for (float v : tone) peak = std::max(peak, std::fabs(v));
    EXPECT_NEAR(peak, 0.13, 1e-4);
    EXPECT_LE(peak, 0.13f);
    // Halfway through the fade-in the envelope is one half.
    for (int i = 0; i < 240; ++i) EXPECT_LE(std::fabs(tone[static_cast<std::size_t>(i)]), 0.13 * i / 480 + 1e-6);
    // Sample 1000 lies beyond the 480-sample fade-in, so it must be the bare sine: 880 × 1000 /
    // 48'000 = 18.33 periods, a third of the way into one, or about 0.1126.
    EXPECT_NEAR(tone[1000], std::sin(2 * M_PI * 880 * 1000 / 48'000.0) * 0.13, 1e-6);
}

TEST_F(TestToneFile, IsAFloatCafFileOfOneSecond) {
    auto path = TestTone::writeFile(folder_);
    ASSERT_TRUE(path) << path.error().message();
    const auto name = path->filename().string();
    EXPECT_EQ(name.rfind("corvantine-test-", 0), 0u);
    // 16 characters of prefix, 36 in the middle and 4 for ".caf" make 56.
    EXPECT_EQ(name.size(), std::string("corvantine-test-").size() + 36 + 4);
    EXPECT_EQ(path->extension(), ".caf");

    // libsndfile expects the format field to be zero when it opens a file for reading, hence the
    // braces.
    SF_INFO info{};
    SNDFILE* file = sf_open(path->c_str(), SFM_READ, &info);
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(info.format, SF_FORMAT_CAF | SF_FORMAT_FLOAT);
    EXPECT_EQ(info.samplerate, 48'000);
    EXPECT_EQ(info.channels, 1);
    EXPECT_EQ(info.frames, 48'000);
    std::vector<float> read(48'000);
    EXPECT_EQ(sf_readf_float(file, read.data(), 48'000), 48'000);
    sf_close(file);
    // Exact equality is fair here because the file stores floats, so nothing is rounded on the way
    // out and back.
    EXPECT_EQ(read, TestTone::samples());
}

TEST_F(TestToneFile, UnwritableFolderFailsWithoutLeavingAFile) {
    auto path = TestTone::writeFile(folder_ / "missing");
    ASSERT_FALSE(path);
    EXPECT_EQ(path.error().message().rfind("无法写入测试音文件（", 0), 0u) << path.error().message();
    // Also shows that the missing subfolder was not created along the way.
    EXPECT_TRUE(std::filesystem::is_empty(folder_));
}

namespace {

// Stands in for a delivery that takes one second, which leaves the test time to look at the file
// meanwhile. The path is taken by value because the coroutine outlives the call that started it;
// `seen` must outlive the coroutine.
Task<Result<void>> succeed(std::string path, std::vector<std::string>* seen) {
    seen->push_back(path);
    co_await sleepFor(1s);
    co_return Result<void>{};
}

// Fails without ever suspending, so the clean-up after an immediate refusal is covered too.
Task<Result<void>> refuse(std::string path, std::vector<std::string>* seen) {
    seen->push_back(path);
    co_return fail("合成音频长度无效。");
}

}  // namespace

TEST_F(TestToneFile, PlayingRemovesTheFileWhateverTheOutcome) {
    // Sends the tone's temporary file into this test's folder. That folder was created in SetUp,
    // before the variable changed, so it is not affected itself.
    ASSERT_EQ(setenv("TMPDIR", folder_.c_str(), 1), 0);
    corvantine::testing::ManualLoop loop;
    for (bool succeeds : {true, false}) {
        SCOPED_TRACE(succeeds ? "delivered" : "refused");
        std::vector<std::string> seen;
        std::optional<Result<void>> outcome;
        spawn(loop,
              TestTone::play([&seen, succeeds](std::string path) {
                  return succeeds ? succeed(std::move(path), &seen) : refuse(std::move(path), &seen);
              }),
              [&](Result<void> r) { outcome = r; });
        // Runs the task as far as it gets without time passing: a delivery is then waiting in its
        // sleep, while a refusal may already have cleaned up. That is why the file's existence is
        // checked only for the delivery.
        loop.runUntilIdle();
        ASSERT_EQ(seen.size(), 1u);
        EXPECT_EQ(std::filesystem::path(seen[0]).parent_path(), folder_);
        if (succeeds) {
            EXPECT_TRUE(std::filesystem::exists(seen[0]));  // there while it is delivered
        }
        // Ends the delivery's one-second sleep, after which the outcome must be there and the file
        // gone.
        loop.advance(1s);
        ASSERT_TRUE(outcome.has_value());
        EXPECT_EQ(static_cast<bool>(*outcome), succeeds);
        if (!succeeds) {
            EXPECT_EQ(outcome->error().message(), "合成音频长度无效。");
        }
        EXPECT_FALSE(std::filesystem::exists(seen[0]));
    }
    unsetenv("TMPDIR");
    // Checked after both rounds, so it also catches leftovers under names that were never passed
    // to the player.
    EXPECT_TRUE(std::filesystem::is_empty(folder_));
}
