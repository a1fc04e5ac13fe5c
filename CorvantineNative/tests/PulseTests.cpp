// The PulseAudio backend against a real server: the run's shared test server
// (PULSE_SERVER, from scripts/services/pulseaudio.sh) for what only reads or plays, and
// a private server of the test's own for what loads and unloads modules or stops the
// server, so that tests running beside these are not disturbed.
#include <glib.h>
#include <signal.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>

#include "PulseTestSupport.h"
#include "output/TestTone.h"
#include "platform/linux/pulse/PulseAudioDevices.h"
#include "platform/linux/pulse/PulseVirtualMicrophones.h"
#include "platform/linux/pulse/PulseDevicePlayback.h"
#include "platform/linux/pulse/PulseDeviceTable.h"
#include "runtime/MainLoop.h"

using namespace corvantine;
using namespace corvantine::testing;
using namespace std::chrono_literals;

namespace {

constexpr const char* kVirtualMicrophone = "corvantine_vmic";
constexpr const char* kVirtualMicrophoneInput = "corvantine_vmic_input";

std::optional<SoundDevice> findDevice(const std::vector<SoundDevice>& devices, const std::string& id) {
    for (const auto& device : devices) {
        if (device.id == id) return device;
    }
    return std::nullopt;
}

/// The index of the sink called `name`, from pactl.
std::optional<std::uint32_t> sinkIndex(const std::string& server, const std::string& name) {
    std::string listing;
    if (pactl(server, {"list", "short", "sinks"}, &listing) != 0) return std::nullopt;
    std::istringstream lines(listing);
    std::string line;
    while (std::getline(lines, line)) {
        std::istringstream fields(line);
        std::uint32_t index;
        std::string sinkName;
        if (fields >> index >> sinkName && sinkName == name) return index;
    }
    return std::nullopt;
}

/// `runGLibUntil`, looking again every 50 ms even when nothing wakes the loop (the
/// server's lists change without telling this program).
bool pollUntil(const std::function<bool()>& done, std::chrono::milliseconds limit) {
    const guint tick = g_timeout_add(50, [](gpointer) -> gboolean { return G_SOURCE_CONTINUE; }, nullptr);
    const bool reached = runGLibUntil(done, limit);
    g_source_remove(tick);
    return reached;
}

/// The indices of the modules whose arguments mention `text`.
std::vector<std::string> modulesMentioning(const std::string& server, const std::string& text) {
    std::string listing;
    pactl(server, {"list", "short", "modules"}, &listing);
    std::vector<std::string> found;
    std::istringstream lines(listing);
    std::string line;
    while (std::getline(lines, line)) {
        if (line.find(text) != std::string::npos) found.push_back(line.substr(0, line.find('\t')));
    }
    return found;
}

/// A task's outcome, filled on the main thread.
template <class T>
struct Outcome {
    std::optional<Result<T>> value;
    bool done() const { return value.has_value(); }
};

class PulseTest : public ::testing::Test {
protected:
    void connectTo(const std::string& server) {
        connection_ = PulseConnection::start({server, 200ms, 1s});
        ASSERT_NE(connection_, nullptr);
        devices_ = std::make_unique<PulseAudioDevices>(*loop_, connection_);
        playback_ = std::make_unique<PulseDevicePlayback>(*loop_, connection_, *devices_);
    }

    void TearDown() override {
        playback_.reset();
        devices_.reset();
        connection_.reset();
        // Posted notifications of the devices object may still be queued; they hold it
        // weakly and do nothing now.
        while (g_main_context_iteration(nullptr, FALSE)) {
        }
    }

    std::filesystem::path temporaryFile(const std::string& name) {
        if (folder_.empty()) {
            std::string pattern = (std::filesystem::temp_directory_path() / "corvantine-pulse-files.XXXXXX").string();
            EXPECT_NE(mkdtemp(pattern.data()), nullptr);
            folder_ = pattern;
            cleanup_ = std::shared_ptr<void>(nullptr, [folder = folder_](void*) {
                std::error_code ignored;
                std::filesystem::remove_all(folder, ignored);
            });
        }
        return folder_ / name;
    }

    /// Plays `path` on `device` and waits for the outcome (bounded).
    Result<void> play(const std::filesystem::path& path, const SoundDevice& device, bool* started = nullptr,
                      std::chrono::milliseconds limit = 20s) {
        Outcome<void> outcome;
        spawn(*loop_, playback_->writeVerifiedAudio(path.string(), device, [started] {
            if (started) *started = true;
        }),
              [&](Result<void> r) { outcome.value = std::move(r); });
        if (!runGLibUntil([&] { return outcome.done(); }, limit)) return fail("the playback did not end in time");
        return *outcome.value;
    }

    std::unique_ptr<MainLoop> loop_ = makeGLibMainLoop();
    std::shared_ptr<PulseConnection> connection_;
    std::unique_ptr<PulseAudioDevices> devices_;
    std::unique_ptr<PulseDevicePlayback> playback_;
    std::filesystem::path folder_;
    std::shared_ptr<void> cleanup_;
};

/// Tests on the run's shared server.
class SharedServer : public PulseTest {
protected:
    void SetUp() override {
        std::string problem;
        auto server = sharedPulseServer(&problem);
        if (!server) GTEST_FAIL() << problem;
        server_ = *server;
        connectTo(server_);
        // The devices are answered from the server's last reading: tests start once
        // there is one.
        ASSERT_TRUE(runGLibUntil([&] { return !devices_->all().empty(); }, 5s));
    }

    SoundDevice virtualMicrophone() {
        auto device = findDevice(devices_->all(), kVirtualMicrophone);
        EXPECT_TRUE(device.has_value()) << "the test server has no " << kVirtualMicrophone;
        return device.value_or(SoundDevice{});
    }

    std::string server_;
};

/// Tests on a server of their own.
class PrivateServer : public PulseTest {
protected:
    void SetUp() override {
        std::string problem;
        if (!sharedPulseServer(&problem)) GTEST_FAIL() << problem;  // the same set-up as the rest
        ASSERT_TRUE(server_.running()) << "could not start a private PulseAudio with scripts/services/pulseaudio.sh";
        connectTo(server_.server());
        observation_ = devices_->observe([this] { ++changes_; });
        // The connection is made in the background and announces itself once; tests
        // start after that.
        ASSERT_TRUE(waitForChange());
        changes_ = 0;
    }
    void TearDown() override {
        observation_.reset();
        PulseTest::TearDown();
    }

    /// Waits (bounded) for the next change notification.
    bool waitForChange(std::chrono::milliseconds limit = 5s) {
        const int before = changes_;
        return runGLibUntil([&] { return changes_ > before; }, limit);
    }

    PrivatePulseServer server_;
    Subscription observation_;
    int changes_ = 0;
};

}  // namespace

TEST_F(SharedServer, ClassifiesTheTestServersDevices) {
    const auto devices = devices_->all();
    const auto vmicIndex = sinkIndex(server_, kVirtualMicrophone);
    ASSERT_TRUE(vmicIndex.has_value());

    const auto vmic = findDevice(devices, kVirtualMicrophone);
    ASSERT_TRUE(vmic.has_value());
    EXPECT_EQ(*vmic, (SoundDevice{*vmicIndex, kVirtualMicrophone, "枢澜虚拟麦克风", true, true, true}));

    const auto microphone = findDevice(devices, "corvantine_test_mic");
    ASSERT_TRUE(microphone.has_value());
    EXPECT_TRUE(microphone->isPhysicalMicrophone());
    EXPECT_FALSE(microphone->hasOutput);
    EXPECT_EQ(microphone->name, "Test Microphone");

    const auto speakers = findDevice(devices, "corvantine_speakers");
    ASSERT_TRUE(speakers.has_value());
    EXPECT_FALSE(speakers->isVirtual);
    EXPECT_FALSE(speakers->hasInput);
    EXPECT_TRUE(speakers->hasOutput);

    // Only PulseAudio's test server has the silent source (its idle null sinks need the
    // loopbacks it feeds; PipeWire's start at once).
    const char* soundServer = std::getenv("CORVANTINE_TEST_SOUND_SERVER");
    if (!soundServer || std::string(soundServer) != "pipewire") {
        const auto silence = findDevice(devices, "corvantine_silence");
        ASSERT_TRUE(silence.has_value());
        EXPECT_FALSE(silence->isPhysicalMicrophone());
        EXPECT_FALSE(silence->isVirtualMicrophone());
    }

    for (const auto& device : devices) {
        EXPECT_EQ(device.id.find(".monitor"), std::string::npos) << device.id;
        EXPECT_NE(device.id, kVirtualMicrophoneInput);
    }
    auto sorted = devices;
    sortDevicesByName(sorted);
    EXPECT_EQ(sorted, devices);
    EXPECT_EQ(devices_->defaultInput(), std::optional<std::string>("corvantine_test_mic"));
    EXPECT_TRUE(devices_->firstReadingDone());
}

TEST_F(SharedServer, UnreachableServerGivesAnEmptyList) {
    auto connection = PulseConnection::start({"unix:/nonexistent/corvantine/native", 200ms, 1s});
    ASSERT_NE(connection, nullptr);
    PulseAudioDevices devices(*loop_, connection);
    // The failed attempt is the answer: nothing waits for a reading that cannot come.
    EXPECT_TRUE(runGLibUntil([&] { return devices.firstReadingDone(); }, 5s));
    runGLibUntil([] { return false; }, 300ms);
    EXPECT_TRUE(devices.all().empty());
    EXPECT_EQ(devices.defaultInput(), std::nullopt);
}

TEST_F(SharedServer, PlaybackIsRecordedBackFromTheVirtualMicrophone) {
    const auto file = temporaryFile("line.wav");
    ASSERT_TRUE(writeWav(file, toneBursts(1.5, 22'050, 0.5f), 22'050));
    PulseRecorder recorder(connection_, kVirtualMicrophoneInput, 16'000, 2);  // as a stereo program hears it
    ASSERT_TRUE(recorder.waitReady());

    bool started = false;
    auto played = play(file, virtualMicrophone(), &started);
    ASSERT_TRUE(played) << played.error().message();
    EXPECT_TRUE(started);
    EXPECT_FALSE(playback_->playing());
    // "Finished" means played on the sink; the recording of it is a little later.
    ASSERT_TRUE(recorder.waitForMoreFrames(16'000 / 5));

    const auto recorded = recorder.samples();
    EXPECT_NEAR(peak(recorded), 0.5, 0.05);
    EXPECT_NEAR(loudSpan(recorded, 16'000, 0.05f), 1.5, 0.1);
}

// While a stream is kept ready it is open and corked, so nothing of it is heard; the
// lines played meanwhile come through whole (the first on the kept stream, the next on
// the one opened while the first played), and `stop` closes everything.
TEST_F(SharedServer, AStreamKeptReadyIsSilentCarriesTheNextLinesAndClosesWithStop) {
    const auto vmic = virtualMicrophone();
    // The playback streams of this program on the server: whether each is corked.
    auto ours = [this] {
        std::string listing;
        pactl(server_, {"list", "sink-inputs"}, &listing);
        std::vector<bool> corked;
        std::istringstream lines(listing);
        bool isCorked = false;
        for (std::string line; std::getline(lines, line);) {
            if (line.find("Corked: yes") != std::string::npos) isCorked = true;
            if (line.find("Corked: no") != std::string::npos) isCorked = false;
            if (line.find("media.name = \"枢澜译音\"") != std::string::npos) corked.push_back(isCorked);
        }
        return corked;
    };
    const auto file = temporaryFile("line.wav");
    ASSERT_TRUE(writeWav(file, toneBursts(0.6, 22'050, 0.5f), 22'050));
    PulseRecorder recorder(connection_, kVirtualMicrophoneInput, 16'000, 2);
    ASSERT_TRUE(recorder.waitReady());

    playback_->keepReady(vmic);
    std::vector<bool> streams;
    ASSERT_TRUE(pollUntil([&] { return (streams = ours()).size() == 1; }, 5s)) << "no stream kept ready";
    EXPECT_TRUE(streams[0]) << "the kept stream is not corked";
    recorder.clear();
    ASSERT_TRUE(recorder.waitForMoreFrames(16'000 / 2));
    EXPECT_LT(peak(recorder.samples()), 0.001f) << "the idle stream is heard";

    for (int line = 0; line < 2; ++line) {
        SCOPED_TRACE("line " + std::to_string(line + 1));
        recorder.clear();
        bool started = false;
        auto played = play(file, vmic, &started);
        ASSERT_TRUE(played) << played.error().message();
        EXPECT_TRUE(started);
        ASSERT_TRUE(recorder.waitForMoreFrames(16'000 / 5));
        EXPECT_NEAR(peak(recorder.samples()), 0.5, 0.05);
        EXPECT_NEAR(loudSpan(recorder.samples(), 16'000, 0.05f), 0.6, 0.1);
        ASSERT_TRUE(pollUntil([&] { return (streams = ours()).size() == 1; }, 5s));
        EXPECT_TRUE(streams[0]) << "the next stream is kept corked";
    }

    playback_->stop();
    EXPECT_TRUE(pollUntil([&] { return ours().empty(); }, 5s)) << "a stream stays open after stop";
}

// A cloud voice's line arrives in pieces while it plays: from 250 ms on, half a second of
// audio every 250 ms. It is heard whole, without gaps, on the stream kept ready in the
// voice's format and on a stream of its own.
TEST_F(SharedServer, StreamedAudioIsHeardWholeAsItArrivesOnTheKeptStreamAndOnItsOwn) {
    const auto vmic = virtualMicrophone();
    constexpr int rate = 24'000;
    const auto tone = toneBursts(2.0, rate, 0.5f);
    std::vector<std::int16_t> pcm(tone.size());
    for (std::size_t i = 0; i < tone.size(); ++i) pcm[i] = static_cast<std::int16_t>(tone[i] * 32767.0f);
    PulseRecorder recorder(connection_, kVirtualMicrophoneInput, 16'000, 2);
    ASSERT_TRUE(recorder.waitReady());

    for (bool kept : {true, false}) {
        SCOPED_TRACE(kept ? "on the kept stream" : "on its own stream");
        if (kept) {
            playback_->keepReady(vmic);
            playback_->expectFormat(rate, 1);
        } else {
            playback_->stop();
        }
        auto audio = std::make_shared<StreamedAudio>(rate);
        std::vector<MainLoop::Timer> pieces;
        const std::size_t piece = rate / 2;
        for (std::size_t at = 0, n = 0; at < pcm.size(); at += piece, ++n) {
            pieces.push_back(loop_->postDelayed(std::chrono::milliseconds(250 * (n + 1)), [&, at] {
                audio->append(pcm.data() + at, std::min(piece, pcm.size() - at));
                if (at + piece >= pcm.size()) audio->finish();
                audio->notify();
            }));
        }
        recorder.clear();
        bool started = false;
        Outcome<void> outcome;
        spawn(*loop_, playback_->playStreamed(audio, vmic, [&] { started = true; }),
              [&](Result<void> r) { outcome.value = std::move(r); });
        ASSERT_TRUE(runGLibUntil([&] { return outcome.done(); }, 20s));
        ASSERT_TRUE(*outcome.value) << outcome.value->error().message();
        EXPECT_TRUE(started);
        ASSERT_TRUE(recorder.waitForMoreFrames(16'000 / 5));
        EXPECT_NEAR(peak(recorder.samples()), 0.5, 0.05);
        EXPECT_NEAR(loudSpan(recorder.samples(), 16'000, 0.05f), 2.0, 0.1);
    }
    playback_->stop();
}

TEST_F(SharedServer, TestToneIsRecordedBackAt880Hz) {
    const auto vmic = virtualMicrophone();
    PulseRecorder recorder(connection_, kVirtualMicrophoneInput, 48'000, 2);  // as a stereo program hears it
    ASSERT_TRUE(recorder.waitReady());

    std::string tonePath;
    Outcome<void> outcome;
    spawn(*loop_, TestTone::play([this, vmic, &tonePath](std::string path) {
        tonePath = path;
        return playback_->writeVerifiedAudio(std::move(path), vmic, {});
    }),
          [&](Result<void> r) { outcome.value = std::move(r); });
    ASSERT_TRUE(runGLibUntil([&] { return outcome.done(); }, 10s));
    ASSERT_TRUE(*outcome.value) << outcome.value->error().message();
    EXPECT_FALSE(tonePath.empty());
    EXPECT_FALSE(std::filesystem::exists(tonePath));
    ASSERT_TRUE(recorder.waitForMoreFrames(48'000 / 5));

    const auto recorded = recorder.samples();
    EXPECT_NEAR(peak(recorded), 0.13, 0.01);
    EXPECT_NEAR(loudSpan(recorded, 48'000, 0.01f), 1.0, 0.05);
    const double at880 = tonePower(recorded, 48'000, 880);
    for (double other : {440.0, 660.0, 1100.0, 1320.0, 1760.0}) {
        EXPECT_GT(at880, 100 * tonePower(recorded, 48'000, other)) << other << " Hz";
    }
}

TEST_F(SharedServer, RefusesWhatIsNoPresentVirtualMicrophone) {
    const auto file = temporaryFile("short.wav");
    ASSERT_TRUE(writeWav(file, toneBursts(0.2, 22'050, 0.5f), 22'050));
    const auto vmic = virtualMicrophone();
    auto microphone = findDevice(devices_->all(), "corvantine_test_mic");
    ASSERT_TRUE(microphone.has_value());
    auto renumbered = vmic;
    renumbered.object += 1000;  // present under another object: not the same device
    auto renamed = vmic;
    renamed.name = "另一个名字";

    for (const auto& [label, device] : std::vector<std::pair<std::string, SoundDevice>>{
             {"a microphone", *microphone}, {"another object", renumbered}, {"another name", renamed}}) {
        SCOPED_TRACE(label);
        bool started = false;
        auto played = play(file, device, &started);
        ASSERT_FALSE(played);
        EXPECT_EQ(played.error().message(), "虚拟音频设备已断开。");
        EXPECT_FALSE(started);
    }
}

TEST_F(SharedServer, BadFilesGiveTheirMessagesAndLeaveNoToneFileBehind) {
    std::string pattern = (std::filesystem::temp_directory_path() / "corvantine-tone-tmp.XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    const std::filesystem::path toneFolder = pattern;
    const auto vmic = virtualMicrophone();
    {
        std::ofstream(temporaryFile("empty.wav"));
        std::ofstream(temporaryFile("text.wav")) << "不是音频";
    }
    ASSERT_TRUE(writeWav(temporaryFile("long.wav"), std::vector<float>(8'000 * 90 + 1, 0.1f), 8'000));
    ASSERT_TRUE(writeWav(temporaryFile("zero.wav"), {}, 8'000));
    struct Case {
        std::string file;
        std::string messageStart;
    };
    const std::vector<Case> cases = {
        {"empty.wav", "无法读取音频文件（"},
        {"text.wav", "无法读取音频文件（"},
        {"long.wav", "合成音频长度无效。"},
        {"zero.wav", "合成音频长度无效。"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        auto played = play(temporaryFile(c.file), vmic);
        ASSERT_FALSE(played);
        EXPECT_EQ(played.error().message().rfind(c.messageStart, 0), 0u) << played.error().message();
        EXPECT_FALSE(playback_->playing());

        // The same failure on the test tone's way: its file is gone afterwards.
        ASSERT_EQ(setenv("TMPDIR", toneFolder.c_str(), 1), 0);
        Outcome<void> outcome;
        spawn(*loop_, TestTone::play([this, vmic, bad = temporaryFile(c.file).string()](std::string) {
            return playback_->writeVerifiedAudio(bad, vmic, {});
        }),
              [&](Result<void> r) { outcome.value = std::move(r); });
        ASSERT_TRUE(runGLibUntil([&] { return outcome.done(); }, 5s));
        unsetenv("TMPDIR");
        ASSERT_FALSE(*outcome.value);
        EXPECT_EQ(outcome.value->error().message().rfind(c.messageStart, 0), 0u);
        EXPECT_TRUE(std::filesystem::is_empty(toneFolder));
    }
    std::filesystem::remove_all(toneFolder);
}

TEST_F(SharedServer, StopCancellingOrANewerPlaybackEndTheOneInProgress) {
    const auto longFile = temporaryFile("long.wav");
    const auto shortFile = temporaryFile("short.wav");
    ASSERT_TRUE(writeWav(longFile, toneBursts(4, 22'050, 0.3f), 22'050));
    ASSERT_TRUE(writeWav(shortFile, toneBursts(0.3, 22'050, 0.3f), 22'050));
    const auto vmic = virtualMicrophone();

    enum class Interruption { stop, cancel, newer };
    for (auto how : {Interruption::stop, Interruption::cancel, Interruption::newer}) {
        SCOPED_TRACE(static_cast<int>(how));
        bool started = false;
        Outcome<void> first;
        auto handle = spawn(*loop_, playback_->writeVerifiedAudio(longFile.string(), vmic, [&] { started = true; }),
                            [&](Result<void> r) { first.value = std::move(r); });
        ASSERT_TRUE(runGLibUntil([&] { return started; }, 5s));
        ASSERT_TRUE(playback_->playing());
        Outcome<void> second;
        switch (how) {
            case Interruption::stop: playback_->stop(); break;
            case Interruption::cancel: handle.cancel(); break;
            case Interruption::newer:
                spawn(*loop_, playback_->writeVerifiedAudio(shortFile.string(), vmic, {}),
                      [&](Result<void> r) { second.value = std::move(r); });
                break;
        }
        ASSERT_TRUE(runGLibUntil([&] { return first.done(); }, 2s));
        ASSERT_FALSE(*first.value);
        EXPECT_TRUE(first.value->error().isCancellation());
        if (how == Interruption::newer) {
            ASSERT_TRUE(runGLibUntil([&] { return second.done(); }, 5s));
            EXPECT_TRUE(*second.value) << second.value->error().message();
        }
        EXPECT_FALSE(playback_->playing());
    }
}

// A virtual microphone made as a user (or the program) makes one, with the module
// arguments that both PulseAudio and pipewire-pulse read alike (a quoted property list).
TEST_F(PrivateServer, NotifiesOnceWhenADeviceComesAndGoes) {
    ASSERT_TRUE(findDevice(devices_->all(), kVirtualMicrophone).has_value());
    std::string module;
    ASSERT_EQ(server_.pactl({"load-module", "module-null-sink", "sink_name=corvantine_extra",
                             "sink_properties='device.description=\"额外 麦克风\"'"},
                            &module),
              0);
    ASSERT_TRUE(waitForChange());
    // One burst of events (the sink, its monitor) makes one notification.
    runGLibUntil([] { return false; }, 300ms);
    EXPECT_EQ(changes_, 1);
    const auto extra = findDevice(devices_->all(), "corvantine_extra");
    ASSERT_TRUE(extra.has_value());
    EXPECT_TRUE(extra->isVirtualMicrophone());
    EXPECT_EQ(extra->name, "额外 麦克风");

    // What meeting programs record from: a remap source on the monitor, part of the same
    // device (on PipeWire found through the other side of its link group).
    std::string remap;
    ASSERT_EQ(server_.pactl({"load-module", "module-remap-source", "source_name=corvantine_extra_input",
                             "master=corvantine_extra.monitor",
                             "source_properties='device.description=\"额外 麦克风输入\"'"},
                            &remap),
              0);
    const auto devices = devices_->all();
    EXPECT_EQ(findDevice(devices, "corvantine_extra"), extra);
    EXPECT_FALSE(findDevice(devices, "corvantine_extra_input").has_value());

    for (auto* index : {&remap, &module}) {
        while (!index->empty() && std::isspace(static_cast<unsigned char>(index->back()))) index->pop_back();
        ASSERT_EQ(server_.pactl({"unload-module", *index}), 0);
    }
    ASSERT_TRUE(waitForChange());
    EXPECT_FALSE(findDevice(devices_->all(), "corvantine_extra").has_value());
}

TEST_F(PrivateServer, SurvivesTheServerGoingAwayAndComingBack) {
    const auto before = devices_->all();
    ASSERT_TRUE(findDevice(before, kVirtualMicrophone).has_value());

    ASSERT_TRUE(server_.stop());
    ASSERT_TRUE(waitForChange());
    EXPECT_TRUE(devices_->all().empty());

    ASSERT_TRUE(server_.start());
    ASSERT_TRUE(waitForChange());
    const auto after = devices_->all();
    EXPECT_TRUE(findDevice(after, kVirtualMicrophone).has_value());
    EXPECT_EQ(after.size(), before.size());
}

TEST_F(PrivateServer, UnpluggingTheVirtualMicrophoneEndsThePlaybackAndReplugBringsItBack) {
    const auto file = temporaryFile("line.wav");
    ASSERT_TRUE(writeWav(file, toneBursts(4, 22'050, 0.3f), 22'050));
    const auto vmic = findDevice(devices_->all(), kVirtualMicrophone);
    ASSERT_TRUE(vmic.has_value());

    bool started = false;
    Outcome<void> outcome;
    spawn(*loop_, playback_->writeVerifiedAudio(file.string(), *vmic, [&] { started = true; }),
          [&](Result<void> r) { outcome.value = std::move(r); });
    ASSERT_TRUE(runGLibUntil([&] { return started; }, 5s));

    // The remap source first (it reads the sink's monitor), then the sink; the silent
    // loopback into the sink ends with it.
    auto remap = modulesMentioning(server_.server(), std::string("source_name=") + kVirtualMicrophoneInput);
    auto sink = modulesMentioning(server_.server(), std::string("sink_name=") + kVirtualMicrophone + " ");
    ASSERT_EQ(remap.size(), 1u);
    ASSERT_EQ(sink.size(), 1u);
    ASSERT_EQ(server_.pactl({"unload-module", remap[0]}), 0);
    ASSERT_EQ(server_.pactl({"unload-module", sink[0]}), 0);

    ASSERT_TRUE(runGLibUntil([&] { return outcome.done(); }, 3s));
    ASSERT_FALSE(*outcome.value);
    EXPECT_EQ(outcome.value->error().message(), "虚拟音频设备已断开。");
    EXPECT_FALSE(playback_->playing());
    ASSERT_TRUE(waitForChange());
    EXPECT_FALSE(findDevice(devices_->all(), kVirtualMicrophone).has_value());
    // Playing on the vanished device is refused before anything is opened.
    auto refused = play(file, *vmic);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message(), "虚拟音频设备已断开。");

    ASSERT_EQ(server_.pactl({"load-module", "module-null-sink", std::string("sink_name=") + kVirtualMicrophone,
                             "sink_properties=device.description=枢澜虚拟麦克风"}),
              0);
    ASSERT_EQ(server_.pactl({"load-module", "module-remap-source", std::string("source_name=") + kVirtualMicrophoneInput,
                             std::string("master=") + kVirtualMicrophone + ".monitor"}),
              0);
    ASSERT_TRUE(runGLibUntil([&] { return findDevice(devices_->all(), kVirtualMicrophone).has_value(); }, 5s));
    const auto back = findDevice(devices_->all(), kVirtualMicrophone);
    ASSERT_TRUE(back.has_value());
    EXPECT_TRUE(back->isVirtualMicrophone());
    EXPECT_EQ(back->name, "枢澜虚拟麦克风");

    const auto shortFile = temporaryFile("short.wav");
    ASSERT_TRUE(writeWav(shortFile, toneBursts(0.3, 22'050, 0.3f), 22'050));
    auto played = play(shortFile, *back);
    EXPECT_TRUE(played) << played.error().message();
}

TEST_F(PrivateServer, MakesItsOwnVirtualMicrophoneThatALineSpokenIntoIsRecordedBackFrom) {
    // A machine without any: the test server's virtual microphone (its sink, its source
    // and, on PulseAudio, its silent loopback) goes first.
    auto modules = modulesMentioning(server_.server(), kVirtualMicrophone);
    ASSERT_GE(modules.size(), 2u);
    for (auto it = modules.rbegin(); it != modules.rend(); ++it) ASSERT_EQ(server_.pactl({"unload-module", *it}), 0);
    ASSERT_TRUE(runGLibUntil([&] { return !findDevice(devices_->all(), kVirtualMicrophone).has_value(); }, 5s));

    PulseVirtualMicrophones microphones(*loop_, connection_, *devices_);
    for (int attempt = 0; attempt < 2; ++attempt) {  // the second finds it made
        SCOPED_TRACE(attempt == 0 ? "made" : "found");
        Outcome<std::string> made;
        spawn(*loop_, microphones.create(), [&](Result<std::string> r) { made.value = std::move(r); });
        ASSERT_TRUE(runGLibUntil([&] { return made.done(); }, 8s));
        ASSERT_TRUE(*made.value) << made.value->error().message();
        EXPECT_EQ(**made.value, "corvantine_vmic");
    }
    EXPECT_EQ(modulesMentioning(server_.server(), kVirtualMicrophone).size(), 2u) << "made once";
    const auto device = findDevice(devices_->all(), "corvantine_vmic");
    ASSERT_TRUE(device.has_value());
    EXPECT_TRUE(device->isVirtualMicrophone());
    EXPECT_EQ(device->name, "枢澜虚拟麦克风输出");
    std::string sources;
    ASSERT_EQ(server_.pactl({"list", "sources"}, &sources), 0);
    EXPECT_NE(sources.find("Description: 枢澜虚拟麦克风\n"), std::string::npos) << "what meeting programs list";

    // A line played into it is what a meeting program records from its source.
    PulseRecorder recorder(connection_, "corvantine_vmic_source", 16'000);
    ASSERT_TRUE(recorder.waitReady());
    const auto file = temporaryFile("line.wav");
    ASSERT_TRUE(writeWav(file, toneBursts(1.5, 22'050, 0.5f), 22'050));
    auto played = play(file, *device);
    ASSERT_TRUE(played) << played.error().message();
    // A fresh null sink may render in large blocks at first: its sound can come late.
    for (int wait = 0; wait < 25 && loudSpan(recorder.samples(), 16'000, 0.05f) < 1.4; ++wait) {
        recorder.waitForMoreFrames(16'000 / 5, 200ms);
    }
    const auto recorded = recorder.samples();
    // PipeWire's resamplers (its graph runs at 48 kHz) also overshoot a little at the
    // bursts' edges.
    const double gain = monoDownmixGain(server_.environment());
    EXPECT_NEAR(peak(recorded), 0.5 * gain, isPipeWire(server_.environment()) ? 0.1 : 0.05);
    EXPECT_NEAR(loudSpan(recorded, 16'000, 0.05f), 1.5, 0.1);
}

TEST_F(PrivateServer, ASinkThatNeverPlaysTimesOutFiveSecondsAfterTheAudiosDuration) {
    const auto file = temporaryFile("short.wav");
    ASSERT_TRUE(writeWav(file, toneBursts(0.2, 22'050, 0.3f), 22'050));
    const auto vmic = findDevice(devices_->all(), kVirtualMicrophone);
    ASSERT_TRUE(vmic.has_value());
    // PulseAudio keeps a sink suspended by hand silent. PipeWire wakes it for the next
    // stream, so there the sink stalls instead: its graph process (not the protocol
    // server the program talks to) is frozen, as behind a driver that hangs.
    std::optional<pid_t> graph;
    if (isPipeWire(server_.environment())) {
        std::ifstream pidFile(std::filesystem::path(server_.environment().at("CORVANTINE_PULSE_DIR")) / "pipewire.pid");
        pid_t pid = 0;
        ASSERT_TRUE(pidFile >> pid) << "the PipeWire graph's process id is not known";
        ASSERT_EQ(::kill(pid, SIGSTOP), 0);
        graph = pid;
    } else {
        ASSERT_EQ(server_.pactl({"suspend-sink", kVirtualMicrophone, "1"}), 0);
    }
    struct Thaw {
        std::optional<pid_t>& graph;
        ~Thaw() {
            if (graph) ::kill(*graph, SIGCONT);
        }
    } thaw{graph};

    const auto start = std::chrono::steady_clock::now();
    auto played = play(file, *vmic, nullptr, 10s);
    const auto took = std::chrono::steady_clock::now() - start;
    ASSERT_FALSE(played);
    EXPECT_EQ(played.error().message(), "播出设备超时。");
    EXPECT_GE(took, 5200ms);
    EXPECT_FALSE(playback_->playing());
}
