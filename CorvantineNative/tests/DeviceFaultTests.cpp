// Faults of the sound system while the studio listens, through the bridge's commands on
// the real GLib loop with the real Linux platform: the test microphone's module is
// unloaded in the middle of an utterance (a microphone unplugged), and the sound server
// is killed (it crashed). The studio must stop with the device notice and no crash, show
// what is left, and find its devices again once they are back.
//
// Each test has a sound server of its own, since it unloads modules and kills the
// server; the studio reaches it through PULSE_SERVER, which stays set for as long as the
// studio lives (the connection reads it again at every reconnection).
#include <gtest/gtest.h>

#include <cstdlib>
#include <sstream>

#include "EndToEndSupport.h"
#include "PulseTestSupport.h"

using namespace corvantine;
using namespace corvantine::testing;
using namespace std::chrono_literals;
using nlohmann::json;

namespace {

constexpr const char* kMicrophone = "corvantine_test_mic";
constexpr const char* kVirtualMicrophone = "corvantine_vmic";
constexpr const char* kDeviceLost = "音频设备已断开。请检查音频路由后重新开始。";
/// Recognised word for word from flite's voice; only its first words matter here.
constexpr const char* kSentence = "The weather is very nice today in the park.";

/// Sets environment variables for its scope and puts the earlier values back after.
class ScopedEnvironment {
public:
    explicit ScopedEnvironment(const Environment& values) {
        for (const auto& [name, value] : values) {
            const char* earlier = std::getenv(name.c_str());
            saved_.emplace_back(name, earlier ? std::optional<std::string>(earlier) : std::nullopt);
            setenv(name.c_str(), value.c_str(), 1);
        }
    }
    ~ScopedEnvironment() {
        for (const auto& [name, value] : saved_) {
            if (value) {
                setenv(name.c_str(), value->c_str(), 1);
            } else {
                unsetenv(name.c_str());
            }
        }
    }
    ScopedEnvironment(const ScopedEnvironment&) = delete;
    ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;

private:
    std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

bool lists(const json& snapshot, const std::string& list, const std::string& id) {
    if (!snapshot.is_object() || !snapshot.contains(list)) return false;
    for (const auto& device : snapshot[list]) {
        if (device.value("id", std::string()) == id) return true;
    }
    return false;
}

bool isEmptyList(const json& snapshot, const std::string& list) {
    return snapshot.is_object() && snapshot.contains(list) && snapshot[list].is_array() && snapshot[list].empty();
}

/// A loaded module as `pactl list short modules` shows it.
struct Module {
    std::string index;
    std::string arguments;
};

std::optional<Module> findModule(const PrivatePulseServer& server, const std::string& name) {
    std::string output;
    if (server.pactl({"list", "short", "modules"}, &output) != 0) return std::nullopt;
    std::istringstream rows(output);
    std::string row;
    while (std::getline(rows, row)) {
        std::vector<std::string> fields;
        std::istringstream cells(row);
        std::string cell;
        while (std::getline(cells, cell, '\t')) fields.push_back(cell);
        if (fields.size() >= 3 && fields[1] == name) return Module{fields[0], fields[2]};
    }
    return std::nullopt;
}

class DeviceFaultTest : public ::testing::Test {
protected:
    void SetUp() override {
        server_ = std::make_unique<PrivatePulseServer>();
        ASSERT_TRUE(server_->running()) << "the private sound server did not start (scripts/services/pulseaudio.sh)";
        const auto& exported = server_->environment();
        const auto fifo = exported.find("CORVANTINE_TEST_MIC_FIFO");
        ASSERT_NE(fifo, exported.end());
        fifo_ = fifo->second;
        Environment client{{"PULSE_SERVER", server_->server()}};
        if (auto config = exported.find("PULSE_CLIENTCONFIG"); config != exported.end()) {
            client.emplace("PULSE_CLIENTCONFIG", config->second);
        }
        environment_ = std::make_unique<ScopedEnvironment>(client);

        studio_ = std::make_unique<LiveStudio>();
        ASSERT_TRUE(studio_->loadLanguages(60s)) << "no translation languages: are Apertium's pairs installed?";
        std::string problem;
        ASSERT_TRUE(studio_->setUp(kMicrophone, kVirtualMicrophone, "en", "es", "continuous", &problem)) << problem;
    }

    void TearDown() override {
        feeder_.reset();
        studio_.reset();
        environment_.reset();
        server_.reset();
    }

    json snapshot() { return studio_->snapshot(); }

    /// Runs the loop until the studio's snapshot satisfies `done`; the last snapshot.
    json waitFor(const std::function<bool(const json&)>& done, std::chrono::milliseconds limit) {
        json last = snapshot();
        studio_->runUntil(
            [&] {
                last = snapshot();
                return done(last);
            },
            limit);
        return last;
    }

    /// "listen", then speaks into the test microphone until the running transcript shows:
    /// the studio is then in the middle of an utterance.
    void listenAndSpeak() {
        static const std::vector<std::int16_t> sentence = [] {
            std::string problem;
            auto samples = speakEnglish(kSentence, &problem);
            EXPECT_FALSE(samples.empty()) << problem;
            return samples;
        }();
        ASSERT_FALSE(sentence.empty());

        const auto linesBefore = linesOf(snapshot(), "me").size();
        json reply = studio_->command({{"action", "listen"}});
        ASSERT_TRUE(reply.value("accepted", false)) << reply.dump();
        json state =
            waitFor([](const json& s) { return s.value("listening", false) && !s.value("requesting", true); }, 30s);
        ASSERT_TRUE(state.value("listening", false)) << "notice: " << state.value("notice", std::string());

        // Fed only once the studio records: the microphone reads its FIFO only then.
        feeder_ = std::make_unique<MicrophoneFeeder>(fifo_);
        ASSERT_TRUE(feeder_->running()) << "cannot write into " << fifo_;
        std::vector<std::int16_t> spoken(static_cast<std::size_t>(0.3 * speechRate), 0);
        spoken.insert(spoken.end(), sentence.begin(), sentence.end());
        feeder_->say(spoken);
        state = waitFor([](const json& s) { return !s.value("draft", std::string()).empty(); }, 20s);
        ASSERT_FALSE(state.value("draft", std::string()).empty())
            << "no running transcript; snapshot: " << state.dump();
        ASSERT_TRUE(state.value("listening", false));
        ASSERT_EQ(linesOf(state, "me").size(), linesBefore) << "the utterance ended too early: " << state.dump();
    }

    /// What every fault must leave: nothing listens or speaks, nothing is left pending, the
    /// device notice shows and the choices are kept.
    static void expectStopped(const json& state) {
        EXPECT_FALSE(state.value("listening", true)) << state.dump();
        EXPECT_FALSE(state.value("requesting", true));
        EXPECT_TRUE(state.value("muted", false));
        EXPECT_EQ(state.value("notice", std::string()), kDeviceLost);
        EXPECT_EQ(state.value("draft", std::string("?")), "");
        EXPECT_EQ(state.value("level", 1.0), 0.0);
        EXPECT_EQ(state.value("queueCount", 1), 0) << state.dump();
        EXPECT_EQ(state.value("inputId", std::string()), kMicrophone);
        EXPECT_EQ(state.value("outputId", std::string()), kVirtualMicrophone);
    }

    std::unique_ptr<PrivatePulseServer> server_;
    std::unique_ptr<ScopedEnvironment> environment_;
    std::string fifo_;
    std::unique_ptr<LiveStudio> studio_;
    std::unique_ptr<MicrophoneFeeder> feeder_;
};

}  // namespace

// The microphone is unplugged while the speaker talks: the recording fails and the device
// list loses it, and either way the studio stops with the device notice. Plugged in
// again, it is listed again without the user asking, and listening works once more.
TEST_F(DeviceFaultTest, UnpluggingTheMicrophoneMidUtteranceStopsTheStudioUntilItIsBack) {
    const auto microphone = findModule(*server_, "module-pipe-source");
    ASSERT_TRUE(microphone) << "the test microphone's module is not loaded";
    ASSERT_NO_FATAL_FAILURE(listenAndSpeak());

    ASSERT_EQ(server_->pactl({"unload-module", microphone->index}), 0);
    json state = waitFor(
        [](const json& s) { return !s.value("listening", true) && !lists(s, "inputs", kMicrophone); }, 10s);
    expectStopped(state);
    EXPECT_TRUE(linesOf(state, "me").empty()) << "the unfinished utterance became a line: " << state.dump();
    EXPECT_FALSE(lists(state, "inputs", kMicrophone)) << state.dump();
    EXPECT_TRUE(lists(state, "outputs", kVirtualMicrophone)) << "a device that stayed is still listed";
    // Without its microphone the studio refuses to listen, with the message for that.
    json reply = studio_->command({{"action", "listen"}});
    EXPECT_FALSE(reply.value("accepted", true));
    EXPECT_EQ(reply.value("notice", std::string()), "请在音频设备中选择可用的实体麦克风。");

    // The same microphone comes back: the server's change notification lists it again.
    feeder_.reset();
    ASSERT_EQ(server_->pactl({"load-module", "module-pipe-source", microphone->arguments}), 0);
    state = waitFor([](const json& s) { return lists(s, "inputs", kMicrophone); }, 10s);
    ASSERT_TRUE(lists(state, "inputs", kMicrophone)) << state.dump();
    EXPECT_EQ(state.value("inputId", std::string()), kMicrophone);

    ASSERT_NO_FATAL_FAILURE(listenAndSpeak());
    EXPECT_EQ(snapshot().value("notice", std::string("?")), "");
}

// The sound server dies while the studio listens and speaks a line into the virtual
// microphone: everything stops with the device notice, the line is no longer pending
// (withdrawn, or held when its playback noticed first), and both device lists empty out.
// Once a server answers at the same address again, "refresh" finds the devices, and the
// studio listens on them as before.
TEST_F(DeviceFaultTest, KillingTheSoundServerStopsEverythingAndRefreshFindsTheDevicesAgain) {
    ASSERT_NO_FATAL_FAILURE(listenAndSpeak());
    // The sentence ends, is translated, and its speech starts while the studio listens on.
    json state = waitFor(
        [](const json& s) {
            const auto lines = linesOf(s, "me");
            if (lines.empty()) return !s.value("notice", std::string()).empty();
            const std::string line = lines.back().value("state", std::string());
            return line != "排队中" && line != "翻译中" && line != "合成语音中";
        },
        60s);
    auto lines = linesOf(state, "me");
    ASSERT_EQ(lines.size(), 1u) << state.dump();
    ASSERT_EQ(lines.front().value("state", std::string()), "播出中") << state.dump();
    ASSERT_TRUE(state.value("listening", false));

    ASSERT_TRUE(server_->kill()) << "the sound server could not be killed";
    state = waitFor(
        [](const json& s) {
            return !s.value("listening", true) && isEmptyList(s, "inputs") && isEmptyList(s, "outputs");
        },
        15s);
    expectStopped(state);
    lines = linesOf(state, "me");
    ASSERT_EQ(lines.size(), 1u) << state.dump();
    const std::string lineState = lines.front().value("state", std::string());
    EXPECT_TRUE(lineState == "已撤回" || lineState == "已暂缓") << state.dump();
    RecordProperty("lineAfterKill", lineState);
    EXPECT_TRUE(isEmptyList(state, "inputs")) << state.dump();
    EXPECT_TRUE(isEmptyList(state, "outputs")) << state.dump();
    // Asking while there is no server changes nothing and harms nothing.
    json reply = studio_->command({{"action", "refresh"}});
    EXPECT_TRUE(reply.value("accepted", false));
    EXPECT_TRUE(isEmptyList(reply, "inputs")) << reply.dump();
    EXPECT_EQ(reply.value("notice", std::string()), kDeviceLost);
    reply = studio_->command({{"action", "listen"}});
    EXPECT_FALSE(reply.value("accepted", true));

    feeder_.reset();
    ASSERT_TRUE(server_->start()) << "the sound server did not come back";
    // The connection retries on its own schedule; "refresh" is answered with what the
    // studio then sees.
    studio_->runUntil(
        [&] {
            reply = studio_->command({{"action", "refresh"}});
            return lists(reply, "inputs", kMicrophone) && lists(reply, "outputs", kVirtualMicrophone);
        },
        20s, 200ms);
    ASSERT_TRUE(lists(reply, "inputs", kMicrophone)) << reply.dump();
    ASSERT_TRUE(lists(reply, "outputs", kVirtualMicrophone)) << reply.dump();
    EXPECT_EQ(reply.value("inputId", std::string()), kMicrophone);
    EXPECT_EQ(reply.value("outputId", std::string()), kVirtualMicrophone);

    ASSERT_NO_FATAL_FAILURE(listenAndSpeak());
    EXPECT_FALSE(snapshot().value("muted", true));
}
