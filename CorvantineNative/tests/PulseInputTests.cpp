// Recording from a real PulseAudio server: the FIFO-fed test microphone, and what other
// programs (paplay, a test program with several streams) play. Every test has a server
// of its own (scripts/services/pulseaudio.sh), because these tests write into its
// microphone, unload its modules and stop it.
#include <fcntl.h>
#include <glib.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <limits>
#include <mutex>
#include <numbers>
#include <sstream>

#include "PulseTestSupport.h"
#include "platform/linux/pulse/PulseApplicationRecording.h"
#include "platform/linux/pulse/PulseAudioDevices.h"
#include "platform/linux/pulse/PulseAudioInputs.h"
#include "platform/linux/pulse/PulseDevicePlayback.h"
#include "platform/linux/pulse/PulseDeviceRecording.h"
#include "runtime/MainLoop.h"

extern char** environ;

using namespace corvantine;
using namespace corvantine::testing;
using namespace std::chrono_literals;

namespace {

constexpr const char* kMicrophone = "corvantine_test_mic";
constexpr const char* kSpeakers = "corvantine_speakers";
constexpr const char* kDisconnected = "所选麦克风已断开，请重新选择输入设备。";
constexpr int kRate = AudioInputs::sampleRate;

/// What a recording delivered, gathered on the pulse thread; every delivery wakes the
/// GLib loop so that the test's waits look again.
struct Collector {
    mutable std::mutex mutex;
    std::vector<std::int16_t> samples;

    AudioInputs::AudioSink sink() {
        return [this](const std::int16_t* data, std::size_t count) {
            {
                std::lock_guard lock(mutex);
                samples.insert(samples.end(), data, data + count);
            }
            g_main_context_wakeup(nullptr);
        };
    }
    std::size_t size() const {
        std::lock_guard lock(mutex);
        return samples.size();
    }
    std::vector<std::int16_t> copy() const {
        std::lock_guard lock(mutex);
        return samples;
    }
    std::vector<float> floats() const {
        std::vector<float> out;
        for (auto sample : copy()) out.push_back(static_cast<float>(sample) / 32768.0f);
        return out;
    }
    /// Samples from the first one louder than `threshold` on; empty when none is.
    std::size_t sinceFirstLoud(float threshold) const {
        const auto all = floats();
        const auto loud = std::find_if(all.begin(), all.end(), [&](float v) { return std::fabs(v) > threshold; });
        return static_cast<std::size_t>(all.end() - loud);
    }
};

/// What a recording reported: each failure's message, or kEnded for the cancellation
/// error (an application's exit).
constexpr const char* kEnded = "(ended)";
struct Failures {
    std::vector<std::string> messages;
    /// How each device recording failed, in order.
    std::vector<AudioInputs::DeviceFailure> kinds;
    AudioInputs::FailureSink sink() {
        return [this](const StudioError& error) {
            messages.push_back(error.isCancellation() ? kEnded : error.message());
        };
    }
    AudioInputs::DeviceFailureSink deviceSink() {
        return [this](AudioInputs::DeviceFailure kind, const StudioError& error) {
            kinds.push_back(kind);
            messages.push_back(error.message());
        };
    }
};

/// Our own streams the server still has, from pactl's long listing of `kind`
/// ("source-outputs" or "sink-inputs"): the lines naming one of them.
std::string ownStreams(const PrivatePulseServer& server, const std::string& kind) {
    std::string listing;
    server.pactl({"list", kind}, &listing);
    std::string found;
    std::istringstream lines(listing);
    for (std::string line; std::getline(lines, line);) {
        // This program's stream names; the server's own streams (PipeWire lists the remap
        // source's capture, "枢澜虚拟麦克风输入 input") are not ours.
        for (const char* name : {"枢澜听译", "枢澜译音", "枢澜收音"}) {
            if (line.find(std::string("media.name = \"") + name + "\"") != std::string::npos) found += line + "\n";
        }
    }
    return found;
}

/// A program running beside the test, on the test's server; killed and reaped at the end.
class Child {
public:
    Child(const std::vector<std::string>& argv, const std::string& server) {
        std::vector<std::string> environment;
        for (char** entry = environ; *entry; ++entry) {
            if (std::string_view(*entry).rfind("PULSE_SERVER=", 0) != 0) environment.emplace_back(*entry);
        }
        environment.push_back("PULSE_SERVER=" + server);
        std::vector<char*> envp;
        for (auto& text : environment) envp.push_back(text.data());
        envp.push_back(nullptr);
        std::vector<std::string> args = argv;
        std::vector<char*> argp;
        for (auto& arg : args) argp.push_back(arg.data());
        argp.push_back(nullptr);
        if (posix_spawnp(&pid_, argp[0], nullptr, nullptr, argp.data(), envp.data()) != 0) pid_ = -1;
    }
    ~Child() {
        if (pid_ <= 0) return;
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    pid_t pid() const { return pid_; }
    std::string id() const { return std::to_string(pid_); }

private:
    pid_t pid_ = -1;
};

/// Iterates the GLib loop until `done` holds or `limit` passes, looking every 20 ms even
/// when nothing wakes the loop (the server's lists change without telling the test).
bool pollUntil(const std::function<bool()>& done, std::chrono::milliseconds limit) {
    const guint ticker = g_timeout_add(20, [](gpointer) -> gboolean { return G_SOURCE_CONTINUE; }, nullptr);
    const bool result = runGLibUntil(done, limit);
    g_source_remove(ticker);
    return result;
}

/// Runs the loop for `span`, whatever happens: to see that something does not happen.
void runFor(std::chrono::milliseconds span) {
    runGLibUntil([] { return false; }, span);
}

std::vector<float> sineTone(double seconds, double frequency, float amplitude) {
    std::vector<float> samples(static_cast<std::size_t>(seconds * kRate));
    for (std::size_t i = 0; i < samples.size(); ++i) {
        samples[i] = static_cast<float>(amplitude * std::sin(2 * std::numbers::pi * frequency * i / kRate));
    }
    return samples;
}

std::vector<std::int16_t> toPcm(const std::vector<float>& samples) {
    std::vector<std::int16_t> pcm;
    for (float v : samples) pcm.push_back(static_cast<std::int16_t>(std::lround(v * 32767.0f)));
    return pcm;
}

/// Writes `pcm` into the test microphone's FIFO, waiting (bounded) while the pipe is full.
bool feedMicrophone(const std::string& fifo, const std::vector<std::int16_t>& pcm) {
    const int fd = open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return false;
    const auto* bytes = reinterpret_cast<const char*>(pcm.data());
    std::size_t left = pcm.size() * sizeof(std::int16_t);
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (left > 0 && std::chrono::steady_clock::now() < deadline) {
        pollfd writable{fd, POLLOUT, 0};
        if (poll(&writable, 1, 100) <= 0) continue;
        const ssize_t written = write(fd, bytes, left);
        if (written < 0 && errno != EAGAIN) break;
        if (written > 0) {
            bytes += written;
            left -= static_cast<std::size_t>(written);
        }
    }
    close(fd);
    return left == 0;
}

/// The indices of the modules whose arguments mention `text`.
std::vector<std::string> modulesMentioning(const PrivatePulseServer& server, const std::string& text) {
    std::string listing;
    server.pactl({"list", "short", "modules"}, &listing);
    std::vector<std::string> found;
    std::istringstream lines(listing);
    std::string line;
    while (std::getline(lines, line)) {
        if (line.find(text) != std::string::npos) found.push_back(line.substr(0, line.find('\t')));
    }
    return found;
}

/// The latency the server reports for sink `name`, from pactl; none when not listed.
std::optional<double> sinkLatencySeconds(const PrivatePulseServer& server, const std::string& name) {
    std::string listing;
    if (server.pactl({"list", "sinks"}, &listing) != 0) return std::nullopt;
    const auto at = listing.find("Name: " + name + "\n");
    if (at == std::string::npos) return std::nullopt;
    const auto latency = listing.find("\tLatency: ", at);
    if (latency == std::string::npos) return std::nullopt;
    return std::strtod(listing.c_str() + latency + 10, nullptr) / 1e6;
}

bool lists(const std::vector<ListeningApp>& apps, const std::string& id) {
    return std::any_of(apps.begin(), apps.end(), [&](const ListeningApp& app) { return app.id == id; });
}

/// Power of `frequency` in `samples`, per sample, so windows of any length compare.
double powerOf(const std::vector<float>& samples, double frequency) {
    return samples.empty() ? 0 : tonePower(samples, kRate, frequency) / static_cast<double>(samples.size());
}

class PulseInputTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string problem;
        if (!sharedPulseServer(&problem)) GTEST_FAIL() << problem;  // the same set-up as the other tests
        ASSERT_TRUE(server_.running()) << "could not start a private PulseAudio with scripts/services/pulseaudio.sh";
        connection_ = PulseConnection::start({server_.server(), 200ms, 1s});
        ASSERT_NE(connection_, nullptr);
        devices_ = std::make_unique<PulseAudioDevices>(*loop_, connection_);
        inputs_ = std::make_unique<PulseAudioInputs>(*loop_, connection_, PulseInputLimits{2s, 1s});
        // A null sink renders its first two seconds in one block, before the server's
        // silent loopback keeps it going in small ones: a stream started meanwhile is
        // heard up to two seconds late. Tests start once the speakers have settled.
        ASSERT_TRUE(pollUntil(
            [&] {
                const auto latency = sinkLatencySeconds(server_, kSpeakers);
                return latency && *latency < 0.1;
            },
            5s))
            << "the speakers' latency did not settle";
        // The devices and the playback streams are answered from the server's last
        // reading: tests start once there is one.
        ASSERT_TRUE(pollUntil([&] { return !devices_->all().empty(); }, 5s));
    }

    void TearDown() override {
        inputs_.reset();
        devices_.reset();
        connection_.reset();
        while (g_main_context_iteration(nullptr, FALSE)) {
        }
    }

    SoundDevice microphone() {
        for (const auto& device : devices_->all()) {
            if (device.id == kMicrophone) return device;
        }
        ADD_FAILURE() << "the test server has no " << kMicrophone;
        return {};
    }

    std::string fifo() const { return server_.environment().at("CORVANTINE_TEST_MIC_FIFO"); }

    /// Whether the test server is PipeWire, whose graph runs at 48 kHz and converts every
    /// stream (PulseAudio passes a recording in its source's own format through untouched).
    bool serverResamples() const { return isPipeWire(server_.environment()); }

    /// The level a mono stream on the speakers comes back at in a mono recording of it.
    double monitorGain() const { return monoDownmixGain(server_.environment()); }

    std::filesystem::path wav(const std::string& name, const std::vector<float>& samples) {
        if (folder_.empty()) {
            std::string pattern = (std::filesystem::temp_directory_path() / "corvantine-input-files.XXXXXX").string();
            EXPECT_NE(mkdtemp(pattern.data()), nullptr);
            folder_ = pattern;
        }
        const auto path = folder_ / name;
        EXPECT_TRUE(writeWav(path, samples, kRate));
        return path;
    }

    /// Starts paplay on the speakers and waits (bounded) until the server lists it.
    std::unique_ptr<Child> startPaplay(const std::filesystem::path& file) {
        auto child = std::make_unique<Child>(
            std::vector<std::string>{"paplay", std::string("--device=") + kSpeakers, file.string()}, server_.server());
        EXPECT_GT(child->pid(), 0) << "paplay could not be started";
        const std::string id = child->id();
        EXPECT_TRUE(pollUntil([&] { return lists(inputs_->applications(), id); }, 5s)) << "paplay is not listed";
        return child;
    }

    ~PulseInputTest() override {
        if (!folder_.empty()) {
            std::error_code ignored;
            std::filesystem::remove_all(folder_, ignored);
        }
    }

    PrivatePulseServer server_;
    std::unique_ptr<MainLoop> loop_ = makeGLibMainLoop();
    std::shared_ptr<PulseConnection> connection_;
    std::unique_ptr<PulseAudioDevices> devices_;
    std::unique_ptr<PulseAudioInputs> inputs_;
    std::filesystem::path folder_;
};

}  // namespace

// ---------------------------------------------------------------- microphones

TEST_F(PulseInputTest, RecordsWhatIsWrittenIntoTheTestMicrophoneSampleForSample) {
    Collector collected;
    Failures failures;
    auto recording = inputs_->recordDevice(microphone(), collected.sink(), failures.deviceSink());
    ASSERT_TRUE(recording) << recording.error().message();

    const auto written = toPcm(toneBursts(1.0, kRate, 0.5f));
    const auto quietStart = static_cast<std::size_t>(
        std::find_if(written.begin(), written.end(), [](std::int16_t v) { return std::abs(v) > 327; }) - written.begin());
    ASSERT_TRUE(feedMicrophone(fifo(), written));
    ASSERT_TRUE(runGLibUntil([&] { return collected.sinceFirstLoud(0.01f) >= written.size() - quietStart; }, 5s))
        << "recorded " << collected.size() << " samples";
    (*recording)->stop();

    const auto recorded = collected.copy();
    if (serverResamples()) {
        // PipeWire runs its graph at 48 kHz: the 16 kHz microphone is resampled up and
        // the recording down again, so what was written comes back closely, not bit for
        // bit. Lined up at the first loud sample (give or take the resamplers' delay, which
        // is a fraction of a sample), the difference stays 15 dB below the tone; lost or
        // repeated samples would make it as loud as the tone itself.
        const auto loud = static_cast<std::size_t>(
            std::find_if(recorded.begin(), recorded.end(), [](std::int16_t v) { return std::abs(v) > 327; }) -
            recorded.begin());
        ASSERT_GE(loud + 3, quietStart);
        ASSERT_GE(recorded.size() + quietStart, loud + written.size());
        double signal = 0;
        for (auto v : written) signal += double(v) * v;
        double best = std::numeric_limits<double>::max();
        for (int lag = -3; lag <= 3; ++lag) {
            double error = 0;
            for (std::size_t i = 0; i < written.size(); ++i) {
                const auto at = static_cast<std::ptrdiff_t>(loud - quietStart + i) + lag;
                const double back = at >= 0 && static_cast<std::size_t>(at) < recorded.size() ? recorded[at] : 0.0;
                error += (back - written[i]) * (back - written[i]);
            }
            best = std::min(best, error);
        }
        EXPECT_LT(best, signal / 30) << "error " << best / signal << " of the tone's energy";
    } else {
        // The source has the recording's own format: nothing is converted, so what was
        // written comes back exactly, after whatever silence the source made before.
        const auto first = std::find_if(recorded.begin(), recorded.end(), [](std::int16_t v) { return v != 0; });
        const auto offset = static_cast<std::size_t>(first - recorded.begin());
        // The tone starts at sample 0 with sin(0) = 0: the first non-zero sample is sample 1.
        ASSERT_GE(offset, 1u);
        ASSERT_GE(recorded.size() - (offset - 1), written.size());
        const std::vector<std::int16_t> back(recorded.begin() + static_cast<std::ptrdiff_t>(offset - 1),
                                             recorded.begin() + static_cast<std::ptrdiff_t>(offset - 1 + written.size()));
        EXPECT_EQ(back, written);
    }
    EXPECT_NEAR(loudSpan(collected.floats(), kRate, 0.01f), 1.0, 0.01);
    EXPECT_TRUE(failures.messages.empty());
}

TEST_F(PulseInputTest, StoppingOrDestroyingAMicrophoneRecordingEndsEveryCallback) {
    for (bool destroy : {false, true}) {
        SCOPED_TRACE(destroy ? "destroyed" : "stopped");
        Collector collected;
        Failures failures;
        auto recording = inputs_->recordDevice(microphone(), collected.sink(), failures.deviceSink());
        ASSERT_TRUE(recording) << recording.error().message();
        ASSERT_TRUE(feedMicrophone(fifo(), toPcm(sineTone(0.3, 440, 0.5f))));
        ASSERT_TRUE(runGLibUntil([&] { return collected.sinceFirstLoud(0.01f) > 0; }, 5s));

        if (destroy) {
            recording->reset();
        } else {
            (*recording)->stop();
        }
        const auto before = collected.size();
        ASSERT_TRUE(feedMicrophone(fifo(), toPcm(sineTone(0.3, 440, 0.5f))));
        runFor(400ms);
        EXPECT_EQ(collected.size(), before);
        EXPECT_TRUE(failures.messages.empty());
        // The server has let go of the stream: nothing records the microphone any more.
        std::string outputs;
        server_.pactl({"list", "short", "source-outputs"}, &outputs);
        EXPECT_EQ(outputs.find("module-protocol-native"), std::string::npos) << outputs;
    }
}

TEST_F(PulseInputTest, TheMicrophoneVanishingIsReportedOnce) {
    Collector collected;
    Failures failures;
    auto recording = inputs_->recordDevice(microphone(), collected.sink(), failures.deviceSink());
    ASSERT_TRUE(recording) << recording.error().message();

    const auto modules = modulesMentioning(server_, std::string("source_name=") + kMicrophone);
    ASSERT_EQ(modules.size(), 1u);
    ASSERT_EQ(server_.pactl({"unload-module", modules[0]}), 0);
    ASSERT_TRUE(runGLibUntil([&] { return !failures.messages.empty(); }, 5s));
    runFor(300ms);
    EXPECT_EQ(failures.messages, std::vector<std::string>{kDisconnected});
    EXPECT_EQ(failures.kinds, std::vector{AudioInputs::DeviceFailure::lost});
    (*recording)->stop();  // after the failure, harmless
}

TEST_F(PulseInputTest, AMicrophoneThatCannotBeRecordedIsRefusedWithoutWaitingForTheServer) {
    auto gone = microphone();
    gone.id = "corvantine_no_such_mic";
    auto unreachable = PulseConnection::start({"unix:/nonexistent/corvantine/native", 200ms, 1s});
    ASSERT_NE(unreachable, nullptr);
    PulseAudioInputs nowhere(*loop_, unreachable, PulseInputLimits{300ms, 1s});

    // Without a server the refusal is immediate.
    Failures refused;
    auto noServer = nowhere.recordDevice(microphone(), [](const std::int16_t*, std::size_t) {}, refused.deviceSink());
    ASSERT_FALSE(noServer);
    EXPECT_EQ(noServer.error().message(), "无法读取本机音频服务状态。");
    EXPECT_TRUE(nowhere.applications().empty());
    auto app = nowhere.recordApplication("1", {}, {});
    ASSERT_FALSE(app);
    EXPECT_EQ(app.error().message(), "无法读取本机音频服务状态。");

    // A source the server does not have is only known from its answer, which is reported.
    Failures failures;
    auto recording = inputs_->recordDevice(gone, [](const std::int16_t*, std::size_t) {}, failures.deviceSink());
    ASSERT_TRUE(recording) << recording.error().message();
    ASSERT_TRUE(runGLibUntil([&] { return !failures.messages.empty(); }, 5s));
    runFor(200ms);
    EXPECT_EQ(failures.messages, std::vector<std::string>{kDisconnected});
    EXPECT_EQ(failures.kinds, std::vector{AudioInputs::DeviceFailure::notOpened});
    EXPECT_TRUE(refused.messages.empty()) << "a refused opening is no later failure";
}

TEST_F(PulseInputTest, StreamsReleasedWhileTheServerStillCreatesThemLeaveNothingOpen) {
    auto paplay = startPaplay(wav("long.wav", sineTone(6, 440, 0.5f)));
    PulseAudioInputs impatient(*loop_, connection_, PulseInputLimits{0ms, 1s});
    PulseDevicePlayback playback(*loop_, connection_, *devices_);
    std::optional<SoundDevice> vmic;
    for (const auto& device : devices_->all()) {
        if (device.isVirtualMicrophone()) vmic = device;
    }
    ASSERT_TRUE(vmic.has_value());
    const auto line = wav("line.wav", sineTone(2, 440, 0.2f));

    struct Case {
        std::string label;
        std::string kind;  ///< where the stream shows on the server
        std::function<void()> run;
    };
    const std::vector<Case> cases = {
        {"a microphone recording stopped at once", "source-outputs",
         [&] {
             auto recording = inputs_->recordDevice(microphone(), [](const std::int16_t*, std::size_t) {}, {});
             ASSERT_TRUE(recording);
             (*recording)->stop();
         }},
        {"a microphone recording that did not start within its opening limit", "source-outputs",
         [&] {
             Failures failures;
             auto recording = impatient.recordDevice(microphone(), [](const std::int16_t*, std::size_t) {},
                                                     failures.deviceSink());
             ASSERT_TRUE(recording);
             // The limit runs out before the server's answer can come (a loaded machine
             // might still see the stream start first, which is no fault).
             runGLibUntil([&] { return !failures.messages.empty(); }, 1s);
             if (!failures.messages.empty()) {
                 EXPECT_EQ(failures.messages, std::vector<std::string>{"无法打开所选麦克风，请检查设备。"});
                 EXPECT_EQ(failures.kinds, std::vector{AudioInputs::DeviceFailure::notOpened});
             }
         }},
        {"an application recording stopped right after its start", "source-outputs",
         [&] {
             auto recording = inputs_->recordApplication(paplay->id(), [](const std::int16_t*, std::size_t) {}, {});
             ASSERT_TRUE(recording) << recording.error().message();
         }},
        {"a playback stopped right after its start", "sink-inputs",
         [&] {
             std::optional<Result<void>> played;
             spawn(*loop_, playback.writeVerifiedAudio(line.string(), *vmic, {}),
                   [&](Result<void> r) { played = std::move(r); });
             ASSERT_TRUE(runGLibUntil([&] { return playback.playing() || played.has_value(); }, 5s));
             playback.stop();
             ASSERT_TRUE(runGLibUntil([&] { return played.has_value(); }, 2s));
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        c.run();
        // The server answers the creation a moment later; then the stream must go.
        EXPECT_TRUE(pollUntil([&] { return ownStreams(server_, c.kind).empty(); }, 3s)) << ownStreams(server_, c.kind);
    }
}

// ---------------------------------------------------------------- applications

TEST_F(PulseInputTest, ListsAnApplicationThatPlaysButNeverThisProgram) {
    // This program plays too (into the virtual microphone), yet is never offered.
    PulseDevicePlayback playback(*loop_, connection_, *devices_);
    std::optional<SoundDevice> vmic;
    for (const auto& device : devices_->all()) {
        if (device.isVirtualMicrophone()) vmic = device;
    }
    ASSERT_TRUE(vmic.has_value());
    bool started = false;
    std::optional<Result<void>> played;
    spawn(*loop_, playback.writeVerifiedAudio(wav("own.wav", sineTone(4, 440, 0.2f)).string(), *vmic,
                                              [&] { started = true; }),
          [&](Result<void> r) { played = std::move(r); });
    ASSERT_TRUE(runGLibUntil([&] { return started; }, 5s));

    // Playback streams coming and going are no device changes.
    int deviceChanges = 0;
    auto observation = devices_->observe([&] { ++deviceChanges; });
    auto paplay = startPaplay(wav("tone.wav", sineTone(4, 440, 0.5f)));
    runFor(300ms);
    EXPECT_EQ(deviceChanges, 0);
    const auto apps = inputs_->applications();
    const auto found = std::find_if(apps.begin(), apps.end(), [&](const ListeningApp& a) { return a.id == paplay->id(); });
    ASSERT_NE(found, apps.end());
    EXPECT_EQ(found->name, "paplay");
    EXPECT_FALSE(lists(apps, std::to_string(getpid())));
    // The silent loopbacks of the test server play into the sinks too: modules are no
    // applications.
    EXPECT_EQ(apps.size(), 1u);

    playback.stop();
    runGLibUntil([&] { return played.has_value(); }, 2s);
}

TEST_F(PulseInputTest, RecordsOnlyWhatTheChosenApplicationPlays) {
    auto chosen = startPaplay(wav("a.wav", sineTone(4, 440, 0.5f)));
    auto other = startPaplay(wav("b.wav", sineTone(4, 880, 0.5f)));  // the same sink, not chosen

    Collector collected;
    Failures failures;
    auto recording = inputs_->recordApplication(chosen->id(), collected.sink(), failures.sink());
    ASSERT_TRUE(recording) << recording.error().message();
    ASSERT_TRUE(runGLibUntil([&] { return collected.sinceFirstLoud(0.1f) >= kRate; }, 5s))
        << "recorded " << collected.size() << " samples";
    (*recording)->stop();

    const auto recorded = collected.floats();
    const std::vector<float> second(recorded.end() - kRate, recorded.end());
    // Its level, not twice it (the chosen stream recorded twice) or more (the other one).
    double energy = 0;
    for (float v : second) energy += double(v) * v;
    EXPECT_NEAR(std::sqrt(energy / second.size()), 0.5 * monitorGain() / std::numbers::sqrt2, 0.03);
    EXPECT_GT(powerOf(second, 440), 1000 * powerOf(second, 880));
    EXPECT_TRUE(failures.messages.empty());
}

TEST_F(PulseInputTest, AnApplicationThatExitsIsReportedOnce) {
    auto paplay = startPaplay(wav("short.wav", sineTone(1.0, 440, 0.5f)));
    Collector collected;
    Failures failures;
    auto recording = inputs_->recordApplication(paplay->id(), collected.sink(), failures.sink());
    ASSERT_TRUE(recording) << recording.error().message();

    ASSERT_TRUE(runGLibUntil([&] { return !failures.messages.empty(); }, 6s));
    runFor(300ms);
    // Its exit is the recording's natural end, not a failure.
    EXPECT_EQ(failures.messages, std::vector<std::string>{kEnded});
    EXPECT_GT(collected.sinceFirstLoud(0.1f), 0u) << "its sound was recorded before it ended";
    EXPECT_FALSE(lists(inputs_->applications(), paplay->id()));
    (*recording)->stop();
}

TEST_F(PulseInputTest, AnApplicationThatPausesItsSoundIsHeardAgainWhenItPlaysAgain) {
    // The tone player's first stream ends at 0.5 s; for two seconds (twice this test's
    // quiet limit) it has none, then plays 880 Hz until 3.5 s and exits.
    Child program({CORVANTINE_TONE_PLAYER, kSpeakers, "440:0:500", "880:2500:1000"}, server_.server());
    ASSERT_TRUE(pollUntil([&] { return lists(inputs_->applications(), program.id()); }, 5s));
    Collector collected;
    Failures failures;
    auto recording = inputs_->recordApplication(program.id(), collected.sink(), failures.sink());
    ASSERT_TRUE(recording) << recording.error().message();

    ASSERT_TRUE(pollUntil([&] { return !lists(inputs_->applications(), program.id()); }, 3s)) << "it never paused";
    const auto paused = collected.size();
    ASSERT_TRUE(pollUntil(
        [&] {
            const auto all = collected.floats();
            const std::vector<float> after(all.begin() + static_cast<std::ptrdiff_t>(paused), all.end());
            return after.size() >= static_cast<std::size_t>(kRate / 2) && powerOf(after, 880) > 0.01;
        },
        5s))
        << "its second stream was not recorded";
    EXPECT_TRUE(failures.messages.empty()) << failures.messages.front();

    // Its exit ends the recording, silently for the listener.
    ASSERT_TRUE(pollUntil([&] { return !failures.messages.empty(); }, 4s));
    EXPECT_EQ(failures.messages, std::vector<std::string>{kEnded});
}

TEST_F(PulseInputTest, StoppingAnApplicationRecordingEndsEveryCallback) {
    auto paplay = startPaplay(wav("long.wav", sineTone(4, 440, 0.5f)));
    Collector collected;
    Failures failures;
    auto recording = inputs_->recordApplication(paplay->id(), collected.sink(), failures.sink());
    ASSERT_TRUE(recording) << recording.error().message();
    ASSERT_TRUE(runGLibUntil([&] { return collected.sinceFirstLoud(0.1f) > kRate / 10; }, 5s));

    (*recording)->stop();
    const auto before = collected.size();
    kill(paplay->pid(), SIGKILL);  // its end would be a failure, were anything still listening
    runFor(1500ms);
    EXPECT_EQ(collected.size(), before);
    EXPECT_TRUE(failures.messages.empty());
}

TEST_F(PulseInputTest, StreamsTheApplicationOpensLaterAreMixedIn) {
    // One program, two streams: 440 Hz from the start, 880 Hz joining at 1.2 s.
    Child program({CORVANTINE_TONE_PLAYER, kSpeakers, "440:0:4000", "880:1200:2500"}, server_.server());
    ASSERT_TRUE(pollUntil([&] { return lists(inputs_->applications(), program.id()); }, 5s));
    Collector collected;
    Failures failures;
    auto recording = inputs_->recordApplication(program.id(), collected.sink(), failures.sink());
    ASSERT_TRUE(recording) << recording.error().message();
    ASSERT_TRUE(runGLibUntil([&] { return collected.sinceFirstLoud(0.1f) >= 3 * kRate; }, 6s))
        << "recorded " << collected.size() << " samples";
    (*recording)->stop();

    const auto all = collected.floats();
    const auto first = std::find_if(all.begin(), all.end(), [](float v) { return std::fabs(v) > 0.1f; });
    const auto window = [&](double from, double seconds) {
        const auto begin = first + static_cast<std::ptrdiff_t>(from * kRate);
        return std::vector<float>(begin, begin + static_cast<std::ptrdiff_t>(seconds * kRate));
    };
    // The recording starts after the program: its first 0.3 s are surely before 1.2 s.
    const auto early = window(0, 0.3);
    EXPECT_GT(powerOf(early, 440), 1000 * powerOf(early, 880));
    // At the end of three seconds both streams surely play, summed at their own levels.
    const auto late = window(2.5, 0.5);
    EXPECT_NEAR(powerOf(late, 880) / powerOf(late, 440), 1.0, 0.2);
    // Two sines of 0.3 an octave apart peak between 0.53 and 0.6, by their relative phase,
    // which depends on when the second stream started.
    EXPECT_GT(peak(late), 0.5 * monitorGain());
    EXPECT_LT(peak(late), 0.63 * monitorGain());
    EXPECT_TRUE(failures.messages.empty());
}

TEST_F(PulseInputTest, AStreamMovedToAnotherSinkIsRecordedThere) {
    auto paplay = startPaplay(wav("long.wav", sineTone(4, 440, 0.5f)));
    Collector collected;
    Failures failures;
    auto recording = inputs_->recordApplication(paplay->id(), collected.sink(), failures.sink());
    ASSERT_TRUE(recording) << recording.error().message();
    ASSERT_TRUE(runGLibUntil([&] { return collected.sinceFirstLoud(0.1f) > kRate / 5; }, 5s));

    // Its only stream (the loopbacks are the server's own modules) moves to the virtual
    // microphone's sink; the server ends the recording that followed it on the speakers.
    // Found by its process id: the servers name their stream drivers differently.
    std::string listing;
    ASSERT_EQ(server_.pactl({"list", "sink-inputs"}, &listing), 0);
    std::string index;
    std::istringstream lines(listing);
    for (std::string line, current; std::getline(lines, line);) {
        if (line.rfind("Sink Input #", 0) == 0) current = line.substr(12);
        if (line.find("application.process.id = \"" + paplay->id() + "\"") != std::string::npos) index = current;
    }
    ASSERT_FALSE(index.empty()) << listing;
    ASSERT_EQ(server_.pactl({"move-sink-input", index, "corvantine_vmic"}), 0);
    const auto before = collected.size();
    ASSERT_TRUE(runGLibUntil(
        [&] {
            const auto all = collected.floats();
            const std::vector<float> after(all.begin() + static_cast<std::ptrdiff_t>(before), all.end());
            return after.size() >= static_cast<std::size_t>(kRate) && peak(after) > 0.4f;
        },
        5s))
        << "recorded " << collected.size() - before << " samples after the move";
    EXPECT_TRUE(failures.messages.empty());
}

TEST_F(PulseInputTest, RefusesApplicationsThatCannotBeHeard) {
    Child idle({"sleep", "20"}, server_.server());
    ASSERT_GT(idle.pid(), 0);
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"", PulseApplicationRecording::kGoneMessage},
        {"abc", PulseApplicationRecording::kGoneMessage},
        {"-1", PulseApplicationRecording::kGoneMessage},
        {"0", PulseApplicationRecording::kGoneMessage},
        {"2147483647", PulseApplicationRecording::kGoneMessage},  // no such process
        {std::to_string(getpid()), PulseApplicationRecording::kGoneMessage},
        {idle.id(), PulseApplicationRecording::kSilentMessage},
    };
    for (const auto& [id, message] : cases) {
        SCOPED_TRACE("id '" + id + "'");
        Failures failures;
        auto recording = inputs_->recordApplication(id, [](const std::int16_t*, std::size_t) {}, failures.sink());
        ASSERT_FALSE(recording);
        EXPECT_EQ(recording.error().message(), message);
    }
}

TEST_F(PulseInputTest, TheServerGoingAwayEndsEveryRecordingOnce) {
    auto paplay = startPaplay(wav("long.wav", sineTone(4, 440, 0.5f)));
    Failures microphoneFailures;
    Failures applicationFailures;
    auto fromMicrophone = inputs_->recordDevice(microphone(), [](const std::int16_t*, std::size_t) {},
                                                microphoneFailures.deviceSink());
    auto fromApplication = inputs_->recordApplication(paplay->id(), [](const std::int16_t*, std::size_t) {},
                                                      applicationFailures.sink());
    ASSERT_TRUE(fromMicrophone) << fromMicrophone.error().message();
    ASSERT_TRUE(fromApplication) << fromApplication.error().message();

    ASSERT_TRUE(server_.stop());
    ASSERT_TRUE(runGLibUntil(
        [&] { return !microphoneFailures.messages.empty() && !applicationFailures.messages.empty(); }, 5s));
    runFor(300ms);
    EXPECT_EQ(microphoneFailures.messages, std::vector<std::string>{"无法读取本机音频服务状态。"});
    EXPECT_EQ(microphoneFailures.kinds, std::vector{AudioInputs::DeviceFailure::lost});
    EXPECT_EQ(applicationFailures.messages, std::vector<std::string>{"无法读取本机音频服务状态。"});
}
