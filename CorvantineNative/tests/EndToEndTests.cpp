// A whole spoken line, end to end, through the bridge's commands as the console sends
// them: English speech (flite's slt voice) goes into the test microphone at real-time
// pace, or another application plays it; pocketsphinx recognises it, Apertium translates
// it into Spanish, espeak-ng speaks the translation and PulseAudio plays it into the
// virtual microphone, where it is recorded back. Everything runs on the real GLib loop
// with the real Linux platform and the run's private sound server.
//
// Assertions hold to what is robust: keywords of the recognised text, a non-empty
// translation, the line's states, and translated speech that is really heard.
#include <gtest/gtest.h>
#include <sndfile.h>

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cctype>
#include <filesystem>
#include <map>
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
constexpr const char* kVirtualMicrophoneInput = "corvantine_vmic_input";
/// What recording programs show for kVirtualMicrophoneInput (its description).
constexpr const char* kVirtualMicrophoneInputLabel = "枢澜虚拟麦克风输入";
constexpr const char* kSpeakers = "corvantine_speakers";
constexpr const char* kPlayed = "已播出";
constexpr const char* kSubtitle = "已出字幕";

/// The test sentences: each is recognised word for word from flite's voice.
constexpr const char* kWeather = "The weather is very nice today in the park.";
constexpr const char* kThanks = "Thank you very much for your help today.";
constexpr const char* kTicket = "I would like to buy a ticket to the city.";
/// Its first word is recognised whenever it is heard whole, also in a run of utterances
/// (after a first one, "thank you" may come out as "and he").
constexpr const char* kWindow = "Please open the window in the kitchen.";

// Ignoring case: the recognizer writes the first word of a sentence with a capital.
bool contains(std::string text, const std::string& word) {
    for (auto& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text.find(word) != std::string::npos;
}

/// How many words of `sentence` (lower case, no punctuation) `heard` has, in any case.
int wordsHeard(const std::string& heard, const std::string& sentence) {
    int found = 0;
    std::string word;
    for (char c : sentence + " ") {
        if (std::isalpha(static_cast<unsigned char>(c))) {
            word += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        } else if (!word.empty()) {
            found += contains(heard, word) ? 1 : 0;
            word.clear();
        }
    }
    return found;
}

std::vector<std::int16_t> silence(double seconds) {
    return std::vector<std::int16_t>(static_cast<std::size_t>(seconds * speechRate), 0);
}

/// A steady sine of `frequency` Hz at `amplitude` (of full scale), 16 kHz mono.
std::vector<std::int16_t> tone(double seconds, double frequency, double amplitude) {
    std::vector<std::int16_t> samples(static_cast<std::size_t>(seconds * speechRate));
    for (std::size_t i = 0; i < samples.size(); ++i) {
        samples[i] = static_cast<std::int16_t>(
            std::lround(32767.0 * amplitude * std::sin(2.0 * M_PI * frequency * static_cast<double>(i) / speechRate)));
    }
    return samples;
}

/// The first line of `speaker` in the latest snapshot whose state is `state`.
std::optional<json> lineIn(const json& snapshot, const std::string& speaker, const std::string& state) {
    for (const auto& line : linesOf(snapshot, speaker)) {
        if (line.value("state", std::string()) == state) return line;
    }
    return std::nullopt;
}

/// Mono samples of a WAV file and its rate; empty when it cannot be read.
std::pair<std::vector<float>, int> readWav(const std::filesystem::path& path) {
    SF_INFO info{};
    SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
    if (!file || info.channels != 1) {
        if (file) sf_close(file);
        return {{}, 0};
    }
    std::vector<float> samples(static_cast<std::size_t>(info.frames));
    samples.resize(static_cast<std::size_t>(sf_readf_float(file, samples.data(), info.frames)));
    sf_close(file);
    return {samples, info.samplerate};
}

class EndToEndTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string problem;
        const auto server = sharedPulseServer(&problem);
        ASSERT_TRUE(server) << problem;
        server_ = *server;
        const char* fifo = std::getenv("CORVANTINE_TEST_MIC_FIFO");
        ASSERT_TRUE(fifo && *fifo) << "CORVANTINE_TEST_MIC_FIFO is not set (scripts/services/pulseaudio.sh exports it)";
        fifo_ = fifo;

        studio_ = std::make_unique<LiveStudio>();
        ASSERT_TRUE(studio_->loadLanguages(60s)) << "no translation languages: are Apertium's pairs installed?";

        // What meeting programs would hear: recorded from the start, so nothing is missed.
        connection_ = PulseConnection::start({*server, 500ms, 5s});
        ASSERT_NE(connection_, nullptr);
        recorder_ = std::make_unique<PulseRecorder>(connection_, kVirtualMicrophoneInput, 16000);
        ASSERT_TRUE(recorder_->waitReady()) << "cannot record " << kVirtualMicrophoneInput;
    }

    void TearDown() override {
        feeder_.reset();
        studio_.reset();
        recorder_.reset();
        connection_.reset();
    }

    static const std::vector<std::int16_t>& speech(const std::string& sentence) {
        static std::map<std::string, std::vector<std::int16_t>> cache;
        auto found = cache.find(sentence);
        if (found == cache.end()) {
            std::string problem;
            found = cache.emplace(sentence, speakEnglish(sentence, &problem)).first;
            EXPECT_FALSE(found->second.empty()) << problem;
        }
        return found->second;
    }

    /// Starts feeding the test microphone. Only once the studio listens: the test server's
    /// microphone reads its FIFO only while something records it, and a FIFO nobody reads
    /// is full after two seconds.
    void startMicrophone() {
        feeder_ = std::make_unique<MicrophoneFeeder>(fifo_);
        ASSERT_TRUE(feeder_->running()) << "cannot write into " << fifo_;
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

    /// Waits until the virtual microphone has carried at least `seconds` of sound; the
    /// loud span recorded.
    double waitForSpokenAudio(double seconds) {
        double span = 0;
        studio_->runUntil(
            [&] {
                span = loudSpan(recorder_->samples(), recorder_->rate(), 0.02f);
                return span >= seconds;
            },
            10s);
        return span;
    }

    /// Whether something records the test microphone now (the studio's kept recording).
    bool microphoneRecorded() const {
        std::string sources;
        std::string outputs;
        if (pactl(server_, {"list", "short", "sources"}, &sources) != 0) return false;
        if (pactl(server_, {"list", "short", "source-outputs"}, &outputs) != 0) return false;
        std::string index;
        std::istringstream sourceLines(sources);
        for (std::string line; std::getline(sourceLines, line);) {
            std::istringstream fields(line);
            std::string number, name;
            fields >> number >> name;
            if (name == kMicrophone) index = number;
        }
        std::istringstream outputLines(outputs);
        for (std::string line; std::getline(outputLines, line);) {
            std::istringstream fields(line);
            std::string number, source;
            fields >> number >> source;
            if (!index.empty() && source == index) return true;
        }
        return false;
    }

    std::string server_;
    std::string fifo_;
    std::unique_ptr<LiveStudio> studio_;
    std::shared_ptr<PulseConnection> connection_;
    std::unique_ptr<PulseRecorder> recorder_;
    std::unique_ptr<MicrophoneFeeder> feeder_;
};

}  // namespace

// Continuous mode: the speaker pauses, the silence timer ends the utterance, and the
// translation is spoken into the virtual microphone while the studio listens on.
TEST_F(EndToEndTest, ContinuousModeSpeaksTheTranslationIntoTheVirtualMicrophone) {
    const auto& sentence = speech(kWeather);
    ASSERT_FALSE(sentence.empty());
    std::string problem;
    ASSERT_TRUE(studio_->setUp(kMicrophone, kVirtualMicrophone, "en", "es", "continuous", &problem)) << problem;

    json reply = studio_->command({{"action", "listen"}});
    ASSERT_TRUE(reply.value("accepted", false));
    json state =
        waitFor([](const json& s) { return s.value("listening", false) && !s.value("requesting", true); }, 30s);
    ASSERT_TRUE(state.value("listening", false)) << "notice: " << state.value("notice", std::string());
    EXPECT_FALSE(state.value("muted", true));
    startMicrophone();

    recorder_->clear();
    std::vector<std::int16_t> spoken = silence(0.5);
    spoken.insert(spoken.end(), sentence.begin(), sentence.end());
    feeder_->say(spoken);

    // While the sentence is spoken the console sees the running transcript and the level.
    bool sawDraft = false;
    double loudest = 0;
    state = waitFor(
        [&](const json& s) {
            sawDraft = sawDraft || !s.value("draft", std::string()).empty();
            loudest = std::max(loudest, s.value("level", 0.0));
            return lineIn(s, "me", kPlayed).has_value() || !s.value("notice", std::string()).empty();
        },
        90s);
    const auto line = lineIn(state, "me", kPlayed);
    ASSERT_TRUE(line) << "no line was played; snapshot: " << state.dump();
    EXPECT_TRUE(sawDraft);
    EXPECT_GT(loudest, 0.3);

    const std::string source = line->value("source", std::string());
    // The recognizer may mishear one word when the sound server resamples the microphone
    // (PipeWire's graph runs at 48 kHz): "park" comes back as "card" there.
    EXPECT_TRUE(contains(source, "weather")) << source;
    EXPECT_GE(wordsHeard(source, kWeather), 8) << source;
    const std::string target = line->value("target", std::string());
    EXPECT_FALSE(target.empty());
    EXPECT_NE(target, source);
    EXPECT_EQ(line->value("sourceLanguage", std::string()), "en");
    EXPECT_EQ(line->value("targetLanguage", std::string()), "es");
    EXPECT_EQ(line->value("reason", std::string()), "");
    EXPECT_EQ(state.value("notice", std::string()), "");
    EXPECT_EQ(linesOf(state, "me").size(), 1u) << state.dump();

    // The Spanish sentence is about two seconds of speech; the virtual microphone carried it.
    EXPECT_GE(waitForSpokenAudio(1.0), 1.0) << "the translated speech did not reach " << kVirtualMicrophoneInput;
    EXPECT_GT(peak(recorder_->samples()), 0.05f);

    // Continuous mode listens on for the next sentence; "listen" again stops.
    state = snapshot();
    EXPECT_TRUE(state.value("listening", false));
    reply = studio_->command({{"action", "listen"}});
    EXPECT_TRUE(reply.value("accepted", false));
    EXPECT_FALSE(reply.value("listening", true));
    // Stopping keeps the finished line.
    const auto kept = lineIn(reply, "me", kPlayed);
    ASSERT_TRUE(kept) << reply.dump();
    EXPECT_EQ(kept->value("id", std::string()), line->value("id", std::string()));
}

// A meeting program in the browser: Debian's Chromium records the virtual microphone
// through WebRTC getUserMedia (tests/webrtc/capture.mjs) while a line is spoken, and
// hears, with passthrough on, the speaker's own sentence and then its translation, as the
// sound server's own recording of it does.
TEST_F(EndToEndTest, ABrowserMeetingHearsTheOriginalAndTheTranslatedSpeech) {
    const auto& sentence = speech(kWeather);
    ASSERT_FALSE(sentence.empty());
    const std::filesystem::path script = std::filesystem::path(CORVANTINE_WEBRTC_DIR) / "capture.mjs";
    // The browser side is optional tooling: without it the test says why and skips.
    if (!std::filesystem::exists(std::filesystem::path(CORVANTINE_WEBRTC_DIR) / "node_modules" / "playwright-core")) {
        GTEST_SKIP() << "playwright-core is not installed: scripts/install-deps.sh runs npm ci in "
                     << CORVANTINE_WEBRTC_DIR;
    }
    if (!std::filesystem::exists("/usr/bin/chromium")) GTEST_SKIP() << "Chromium is not installed (/usr/bin/chromium)";
    ScratchFolder capture("corvantine-webrtc");
    ASSERT_FALSE(capture.path().empty());
    ChildProgram browser({"node", script.string(), "--label", kVirtualMicrophoneInputLabel, "--out",
                          capture.path().string(), "--max-seconds", "150",
                          // the pause between the original and its translation is no end
                          "--quiet-seconds", "4"});
    ASSERT_GT(browser.pid(), 0) << "cannot run node";
    studio_->runUntil([&] { return std::filesystem::exists(capture.path() / "ready") || browser.ended(); }, 60s, 50ms);
    ASSERT_TRUE(std::filesystem::exists(capture.path() / "ready")) << "Chromium did not start recording "
                                                                    << kVirtualMicrophoneInputLabel;

    std::string problem;
    ASSERT_TRUE(studio_->setUp(kMicrophone, kVirtualMicrophone, "en", "es", "continuous", &problem)) << problem;
    ASSERT_TRUE(studio_->command({{"action", "passthrough"}, {"on", true}}).value("passthrough", false));
    json reply = studio_->command({{"action", "listen"}});
    ASSERT_TRUE(reply.value("accepted", false));
    json state =
        waitFor([](const json& s) { return s.value("listening", false) && !s.value("requesting", true); }, 30s);
    ASSERT_TRUE(state.value("listening", false)) << "notice: " << state.value("notice", std::string());
    startMicrophone();
    recorder_->clear();
    std::vector<std::int16_t> spoken = silence(0.5);
    spoken.insert(spoken.end(), sentence.begin(), sentence.end());
    feeder_->say(spoken);

    state = waitFor(
        [](const json& s) { return lineIn(s, "me", kPlayed).has_value() || !s.value("notice", std::string()).empty(); },
        90s);
    const auto line = lineIn(state, "me", kPlayed);
    ASSERT_TRUE(line) << "no line was played; snapshot: " << state.dump();
    EXPECT_FALSE(line->value("target", std::string()).empty());
    const double serverSpan = waitForSpokenAudio(1.0);
    EXPECT_GE(serverSpan, 1.0);

    // The browser stops four seconds after the speech has ended.
    studio_->runUntil([&] { return browser.ended(); }, 30s, 50ms);
    const auto status = browser.wait(std::chrono::milliseconds(0));
    ASSERT_TRUE(status.has_value()) << "Chromium did not finish its recording";
    ASSERT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << "capture.mjs failed (see its standard error)";
    const auto [heard, rate] = readWav(capture.path() / "captured.wav");
    ASSERT_GT(rate, 0);
    const double browserSpan = loudSpan(heard, rate, 0.02f);
    // From the first word of the original to the last of the translation, which starts
    // only after the pause that ends the utterance.
    const double original = static_cast<double>(sentence.size()) / speechRate;
    EXPECT_GE(browserSpan, original + 1.0) << "Chromium did not hear both the original and the translated speech";
    EXPECT_NEAR(browserSpan, serverSpan, 0.3);
    EXPECT_GT(peak(heard), 0.05f);
    EXPECT_LT(peak(heard), 1.0f);
}

// Passthrough: a recording program on the virtual microphone hears the test microphone's
// tone at its own level while nothing else happens, at least 18 dB lower while a
// translated line plays, and nothing while the studio is muted or push-to-talk is held.
TEST_F(EndToEndTest, PassthroughCarriesTheOriginalDuckedUnderLinesAndSilentWhileHeldOrMuted) {
    // High enough that the Spanish speech adds little at its frequency.
    constexpr double toneHz = 6000;
    constexpr int rate = 48000;  // as meeting programs record, well above the tone
    constexpr std::size_t window = rate * 3 / 10;
    std::string problem;
    ASSERT_TRUE(studio_->setUp(kMicrophone, kVirtualMicrophone, "en", "es", "hold", &problem)) << problem;
    json reply = studio_->command({{"action", "passthrough"}, {"on", true}});
    ASSERT_TRUE(reply.value("accepted", false)) << reply.dump();
    EXPECT_TRUE(reply.value("passthrough", false));

    // The microphone as it is, to compare with; the virtual microphone's left channel, as
    // a meeting program records it.
    PulseRecorder microphone(connection_, kMicrophone, rate);
    ASSERT_TRUE(microphone.waitReady());
    PulseRecorder meeting(connection_, kVirtualMicrophoneInput, rate, 2);
    ASSERT_TRUE(meeting.waitReady());
    startMicrophone();
    feeder_->say(tone(20.0, toneHz, 0.25));

    // The tone's level in decibels over the next `window` samples of `recorder`.
    auto level = [&](PulseRecorder& recorder) {
        recorder.clear();
        studio_->runUntil([&] { return recorder.samples().size() >= window; }, 5s);
        auto samples = recorder.samples();
        EXPECT_GE(samples.size(), window) << "nothing recorded";
        samples.resize(window);
        return 10.0 * std::log10(tonePower(samples, rate, toneHz) + 1e-30);
    };
    // Lets the gain's ramp and the streams' buffers pass.
    auto settle = [&] {
        const auto until = std::chrono::steady_clock::now() + 200ms;
        studio_->runUntil([&] { return std::chrono::steady_clock::now() >= until; }, 1s);
    };
    studio_->runUntil([&] { return peak(meeting.samples()) > 0.15f; }, 10s);
    ASSERT_GT(peak(meeting.samples()), 0.15f) << "the original never reached " << kVirtualMicrophoneInput;
    settle();

    const double original = level(microphone);
    const double idle = level(meeting);
    EXPECT_NEAR(idle, original, 1.5) << "the original is carried at unity gain";

    reply = studio_->command({{"action", "mute"}});
    ASSERT_TRUE(reply.value("manuallyMuted", false));
    settle();
    EXPECT_LT(level(meeting), idle - 40) << "muted";
    studio_->command({{"action", "unmute"}});
    settle();
    EXPECT_NEAR(level(meeting), idle, 1.5) << "unmuted";

    // A typed line is spoken over the original, which comes back after it.
    reply = studio_->command({{"action", "submit"}, {"text", kWeather}});
    ASSERT_TRUE(reply.value("accepted", false)) << reply.dump();
    json state = waitFor(
        [](const json& s) { return lineIn(s, "me", "播出中").has_value() || !s.value("notice", std::string()).empty(); },
        60s);
    ASSERT_TRUE(lineIn(state, "me", "播出中")) << state.dump();
    settle();
    const double ducked = level(meeting);
    EXPECT_LT(ducked, idle - 18) << "under the translation";
    EXPECT_GT(ducked, idle - 30) << "lowered, not gone";
    state = waitFor([](const json& s) { return lineIn(s, "me", kPlayed).has_value(); }, 30s);
    ASSERT_TRUE(lineIn(state, "me", kPlayed)) << state.dump();
    settle();
    EXPECT_NEAR(level(meeting), idle, 1.5) << "after the line";

    // Push-to-talk: the person speaks to the translator, and the meeting does not hear it.
    reply = studio_->command({{"action", "ptt_down"}});
    ASSERT_TRUE(reply.value("accepted", false)) << reply.dump();
    settle();
    EXPECT_LT(level(meeting), idle - 40) << "push-to-talk held";
    studio_->command({{"action", "ptt_up"}});
    settle();
    EXPECT_NEAR(level(meeting), idle, 1.5) << "released";

    reply = studio_->command({{"action", "passthrough"}, {"on", false}});
    EXPECT_FALSE(reply.value("passthrough", true));
    settle();
    EXPECT_LT(level(meeting), idle - 40) << "off";
}

// Hold mode: the line is what was said between "ptt_down" and "ptt_up", delivered after
// the release even though the speaker never paused.
TEST_F(EndToEndTest, HoldModeSpeaksWhatWasSaidWhileTheKeyWasHeld) {
    const auto& sentence = speech(kThanks);
    ASSERT_FALSE(sentence.empty());
    std::string problem;
    ASSERT_TRUE(studio_->setUp(kMicrophone, kVirtualMicrophone, "en", "es", "hold", &problem)) << problem;

    // In hold mode "listen" starts nothing.
    json reply = studio_->command({{"action", "listen"}});
    EXPECT_FALSE(reply.value("accepted", true));
    EXPECT_FALSE(reply.value("requesting", true));

    reply = studio_->command({{"action", "ptt_down"}});
    ASSERT_TRUE(reply.value("accepted", false));
    json state =
        waitFor([](const json& s) { return s.value("listening", false) && !s.value("requesting", true); }, 30s);
    ASSERT_TRUE(state.value("listening", false)) << "notice: " << state.value("notice", std::string());
    startMicrophone();

    recorder_->clear();
    std::vector<std::int16_t> spoken = silence(0.3);
    spoken.insert(spoken.end(), sentence.begin(), sentence.end());
    feeder_->say(spoken);

    // The key is released as soon as the last word shows in the running transcript, well
    // before the silence timer could end the utterance by itself.
    state = waitFor([](const json& s) { return contains(s.value("draft", std::string()), "today"); }, 30s);
    ASSERT_TRUE(contains(state.value("draft", std::string()), "today")) << "draft: " << state.value("draft", "");
    ASSERT_TRUE(linesOf(state, "me").empty()) << "the utterance ended before the release";
    reply = studio_->command({{"action", "ptt_up"}});
    EXPECT_TRUE(reply.value("accepted", false));
    EXPECT_FALSE(reply.value("listening", true));
    EXPECT_EQ(reply.value("draft", std::string("?")), "");

    state = waitFor(
        [](const json& s) { return lineIn(s, "me", kPlayed).has_value() || !s.value("notice", std::string()).empty(); },
        60s);
    const auto line = lineIn(state, "me", kPlayed);
    ASSERT_TRUE(line) << "no line was played; snapshot: " << state.dump();
    const std::string source = line->value("source", std::string());
    // The whole sentence said while the key was held; its first word, which the
    // recogniser hears as "and he" as often as "thank you", is not what this checks.
    EXPECT_TRUE(contains(source, "help")) << source;
    EXPECT_TRUE(contains(source, "today")) << source;
    EXPECT_FALSE(line->value("target", std::string()).empty());
    EXPECT_EQ(state.value("notice", std::string()), "");
    EXPECT_EQ(linesOf(state, "me").size(), 1u) << state.dump();
    // Releasing the key leaves the output as it was: the queue is still spoken.
    EXPECT_FALSE(state.value("muted", true));
    EXPECT_GE(waitForSpokenAudio(1.0), 1.0) << "the translated speech did not reach " << kVirtualMicrophoneInput;
}

// Hold mode keeps the microphone open while idle: speech that starts at the very instant
// of "ptt_down" is recognised from its first word, every time.
TEST_F(EndToEndTest, HoldModeHearsTheFirstWordSpokenWithThePress) {
    // The sentence from its first audible sample on (−66 dBFS: a soft first consonant
    // stays below −40 dBFS for a while): the speech begins with the press.
    std::vector<std::int16_t> sentence = speech(kWindow);
    ASSERT_FALSE(sentence.empty());
    const auto audible =
        std::find_if(sentence.begin(), sentence.end(), [](std::int16_t s) { return std::abs(s) > 16; });
    sentence.erase(sentence.begin(), audible);
    sentence.insert(sentence.end(), static_cast<std::size_t>(speechRate / 2), 0);
    std::string problem;
    ASSERT_TRUE(studio_->setUp(kMicrophone, kVirtualMicrophone, "en", "es", "hold", &problem)) << problem;
    startMicrophone();
    ASSERT_TRUE(studio_->runUntil([this] { return microphoneRecorded(); }, 10s, 100ms))
        << "hold mode does not keep the microphone open";

    constexpr int kTries = 10;
    for (int attempt = 0; attempt < kTries; ++attempt) {
        SCOPED_TRACE("attempt " + std::to_string(attempt + 1));
        feeder_->say(sentence);
        json reply = studio_->command({{"action", "ptt_down"}});
        ASSERT_TRUE(reply.value("accepted", false)) << reply.dump();
        json state = waitFor([](const json& s) { return contains(s.value("draft", std::string()), "kitchen"); }, 30s);
        ASSERT_TRUE(contains(state.value("draft", std::string()), "kitchen")) << "draft: " << state.value("draft", "");
        studio_->command({{"action", "ptt_up"}});
        const std::size_t lines = static_cast<std::size_t>(attempt) + 1;
        state = waitFor(
            [&](const json& s) {
                return (linesOf(s, "me").size() >= lines && feeder_->drained()) ||
                       !s.value("notice", std::string()).empty();
            },
            30s);
        const auto mine = linesOf(state, "me");
        ASSERT_EQ(mine.size(), lines) << state.dump();
        const std::string source = mine.back().value("source", std::string());
        EXPECT_TRUE(contains(source, "please")) << "the first word was lost: " << source;
    }
    // Still kept after the last release, and closed once hold mode ends.
    EXPECT_TRUE(microphoneRecorded());
    studio_->runUntil([this] { return studio_->snapshot().value("queueCount", 1) == 0; }, 60s, 100ms);
    ASSERT_TRUE(studio_->setUp(kMicrophone, kVirtualMicrophone, "en", "es", "continuous", &problem)) << problem;
    EXPECT_TRUE(studio_->runUntil([this] { return !microphoneRecorded(); }, 10s, 100ms))
        << "the microphone stays open in continuous mode";
}

// The other party: an application plays English speech; its phrase becomes a caption
// line with the Spanish translation, never spoken, and the application ending ends the
// listening without a message.
TEST_F(EndToEndTest, PeerSpeechFromAnotherApplicationBecomesACaptionLine) {
    const auto& sentence = speech(kTicket);
    ASSERT_FALSE(sentence.empty());
    std::string problem;
    // The peer speaks the user's target language and is translated into the source one.
    ASSERT_TRUE(studio_->setUp(kMicrophone, kVirtualMicrophone, "es", "en", "continuous", &problem)) << problem;

    // Silence before the sentence leaves time to choose the application; silence after it
    // lets the phrase end and be translated before the application quits.
    ScratchFolder folder("corvantine-e2e-peer");
    const auto wav = folder.path() / "peer.wav";
    ASSERT_TRUE(writeSpeechWav(wav, sentence, 1.5, 6.0));
    recorder_->clear();
    ChildProgram player({"paplay", std::string("--device=") + kSpeakers, wav.string()});
    ASSERT_GT(player.pid(), 0) << "paplay could not be started";

    json apps;
    auto listed = [&] {
        apps = studio_->command({{"action", "list_apps"}});
        return apps.is_array() && std::any_of(apps.begin(), apps.end(), [&](const json& app) {
                   return app.value("id", std::string()) == player.id();
               });
    };
    ASSERT_TRUE(studio_->runUntil(listed, 10s)) << "paplay is not listed: " << apps.dump();
    for (const auto& app : apps) EXPECT_NE(app.value("id", std::string()), std::to_string(getpid()));

    json reply = studio_->command({{"action", "peer"}, {"id", player.id()}});
    ASSERT_TRUE(reply.value("accepted", false));
    EXPECT_EQ(reply.value("peerAppId", std::string()), player.id());
    json state = waitFor([](const json& s) { return s.value("peerStatus", std::string()) == "听译中"; }, 10s);
    ASSERT_EQ(state.value("peerStatus", std::string()), "听译中") << "notice: " << state.value("notice", std::string());

    state = waitFor(
        [](const json& s) {
            return lineIn(s, "peer", kSubtitle).has_value() || !s.value("notice", std::string()).empty() ||
                   s.value("peerStatus", std::string()).empty();
        },
        60s);
    const auto line = lineIn(state, "peer", kSubtitle);
    ASSERT_TRUE(line) << "no caption line; snapshot: " << state.dump();
    const std::string source = line->value("source", std::string());
    EXPECT_TRUE(contains(source, "ticket")) << source;
    EXPECT_TRUE(contains(source, "city")) << source;
    EXPECT_FALSE(line->value("target", std::string()).empty());
    EXPECT_EQ(line->value("sourceLanguage", std::string()), "en");
    EXPECT_EQ(line->value("targetLanguage", std::string()), "es");
    EXPECT_TRUE(linesOf(state, "me").empty());

    // The application ends: listening stops by itself, silently, and the caption stays.
    ASSERT_TRUE(player.wait(30s)) << "paplay did not finish";
    state = waitFor([](const json& s) { return s.value("peerAppId", std::string("?")).empty(); }, 15s);
    EXPECT_EQ(state.value("peerAppId", std::string("?")), "");
    EXPECT_EQ(state.value("peerStatus", std::string("?")), "");
    EXPECT_EQ(state.value("notice", std::string("?")), "");
    EXPECT_TRUE(lineIn(state, "peer", kSubtitle).has_value()) << state.dump();
    // Captions are never spoken.
    EXPECT_LT(peak(recorder_->samples()), 0.01f);
}
