#include <gtest/gtest.h>
#include <sndfile.h>
#include <stdlib.h>

#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "platform/linux/sphinx/SphinxDecoder.h"
#include "platform/linux/sphinx/SphinxErrors.h"
#include "platform/linux/sphinx/SphinxRecognizers.h"
#include "testing/ManualLoop.h"

// pocketsphinx leaks its Gaussian tables when it refuses a damaged model (the damaged-
// model test does that on purpose); LeakSanitizer builds ignore that one leak. The
// libraries have no frame pointers, so allocation stacks are taken the slow way, or
// the leak's stack would not show the function.
extern "C" __attribute__((visibility("default"))) const char* __lsan_default_suppressions() {
    return "leak:gauden_init\n";
}
extern "C" __attribute__((visibility("default"))) const char* __asan_default_options() {
    return "fast_unwind_on_malloc=0";
}

using namespace corvantine;
using namespace corvantine::sphinx;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

const fs::path testData = "/usr/share/pocketsphinx/test/data";
// How long a test waits for a recognition that takes a second or two.
constexpr auto patience = 60s;

/// A virtual-time loop that also lets the test wait for work posted by other threads:
/// `runUntil` runs the loop, then blocks until the next post, with a time limit.
class SignallingLoop final : public MainLoop {
public:
    void post(std::function<void()> fn) override {
        loop_.post(std::move(fn));
        {
            std::lock_guard lock(mutex_);
            ++posts_;
        }
        posted_.notify_all();
    }
    Timer postDelayed(Duration delay, std::function<void()> fn) override { return loop_.postDelayed(delay, std::move(fn)); }
    TimePoint now() const override { return loop_.now(); }
    WallTime wallNow() const override { return loop_.wallNow(); }
    void runOnWorker(std::function<void()> job, WorkLane lane) override { loop_.runOnWorker(std::move(job), lane); }

    /// Runs posted work until `done` holds; false when `limit` of real time passes first.
    bool runUntil(const std::function<bool()>& done, std::chrono::milliseconds limit = patience) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        for (;;) {
            std::uint64_t seen;
            {
                std::lock_guard lock(mutex_);
                seen = posts_;
            }
            loop_.runUntilIdle();
            if (done()) return true;
            std::unique_lock lock(mutex_);
            if (!posted_.wait_until(lock, deadline, [&] { return posts_ != seen; })) return done();
        }
    }
    std::size_t runUntilIdle() { return loop_.runUntilIdle(); }

private:
    corvantine::testing::ManualLoop loop_;
    std::mutex mutex_;
    std::condition_variable posted_;
    std::uint64_t posts_ = 0;
};

std::vector<std::int16_t> readRaw(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<std::int16_t> samples(bytes.size() / 2);
    for (std::size_t i = 0; i < samples.size(); ++i) {
        samples[i] = static_cast<std::int16_t>(static_cast<std::uint8_t>(bytes[2 * i]) |
                                               (static_cast<std::uint8_t>(bytes[2 * i + 1]) << 8));
    }
    return samples;
}

std::vector<std::int16_t> readWav(const fs::path& path) {
    SF_INFO info{};
    SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
    if (!file) return {};
    std::vector<std::int16_t> samples(static_cast<std::size_t>(info.frames));
    sf_read_short(file, samples.data(), info.frames);
    sf_close(file);
    return info.samplerate == RecognitionSession::sampleRate && info.channels == 1 ? samples : std::vector<std::int16_t>{};
}

// "go forward ten meters", 2.8 s.
std::vector<std::int16_t> goForward() { return readRaw(testData / "goforward.raw"); }
// "he was not an ill disposed young man", 3.0 s.
std::vector<std::int16_t> youngMan() {
    return readWav(testData / "librivox/sense_and_sensibility_01_austen_64kb-0880.wav");
}

// "he might even have been made amiable himself", 2.9 s: the recording a new decoder
// heard a word too many in ("… himself so") before it took the speaker's mean early.
std::vector<std::int16_t> amiable() {
    return readWav(testData / "librivox/sense_and_sensibility_01_austen_64kb-0930.wav");
}

/// Every event a session delivered, in order.
struct Recording {
    std::vector<RecognitionEvent> events;

    std::function<void(RecognitionEvent)> handler() {
        return [this](RecognitionEvent event) { events.push_back(std::move(event)); };
    }
    bool finished() const {
        return !events.empty() && !std::holds_alternative<RecognitionPartial>(events.back());
    }
    std::string finalText() const {
        auto* final = events.empty() ? nullptr : std::get_if<RecognitionFinal>(&events.back());
        return final ? final->text : "<no final>";
    }
    const RecognitionError* error() const {
        return events.empty() ? nullptr : std::get_if<RecognitionError>(&events.back());
    }
    std::vector<std::string> partials() const {
        std::vector<std::string> texts;
        for (const auto& event : events) {
            if (auto* partial = std::get_if<RecognitionPartial>(&event)) texts.push_back(partial->text);
        }
        return texts;
    }
};

// Appends `samples` in pieces of `piece` from a thread of its own, as the audio thread
// does, and returns when all are appended.
void appendFromAudioThread(RecognitionSession& session, const std::vector<std::int16_t>& samples,
                           std::size_t piece = 320) {
    std::thread audio([&] {
        for (std::size_t i = 0; i < samples.size(); i += piece) {
            session.append(samples.data() + i, std::min(piece, samples.size() - i));
        }
    });
    audio.join();
}

class SphinxRecognition : public ::testing::Test {
protected:
    void SetUp() override {
        if (!SphinxModel::debianEnglish().installed()) GTEST_SKIP() << "pocketsphinx-en-us is not installed";
        if (!fs::exists(testData / "goforward.raw")) GTEST_SKIP() << "pocketsphinx-testdata is not installed";
        recognizers = std::make_unique<SphinxRecognizers>(loop);
    }

    // Recognises `samples` in one session, appended while it runs; the events.
    Recording recognise(const std::vector<std::int16_t>& samples) {
        Recording recording;
        auto session = recognizers->makeSession("en-US");
        EXPECT_TRUE(session);
        if (!session) return recording;
        session->start(recording.handler());
        appendFromAudioThread(*session, samples);
        session->endAudio();
        EXPECT_TRUE(loop.runUntil([&] { return recording.finished(); }));
        return recording;
    }

    SignallingLoop loop;
    std::unique_ptr<SphinxRecognizers> recognizers;
};

TEST_F(SphinxRecognition, RecognisesARecordingWithPartialsThenTheFinalText) {
    Recording recording = recognise(goForward());

    EXPECT_EQ(recording.finalText(), "Go forward ten meters");
    std::vector<std::string> partials = recording.partials();
    ASSERT_FALSE(partials.empty());
    // The running text grows as the recording goes on (its very first look, 10 ms into
    // the speech, may still be a guess); each partial is a change.
    const auto early = partials.begin() + static_cast<std::ptrdiff_t>(std::min<std::size_t>(2, partials.size()));
    EXPECT_TRUE(std::any_of(partials.begin(), early, [](const std::string& text) {
        return text.find("Go") != std::string::npos;
    })) << partials.front();
    EXPECT_NE(partials.back().find("forward"), std::string::npos);
    for (std::size_t i = 1; i < partials.size(); ++i) EXPECT_NE(partials[i], partials[i - 1]);
    // At most one partial per 100 ms of audio.
    EXPECT_LE(partials.size(), goForward().size() / 1600 + 1);
    // Exactly one final event, the last.
    EXPECT_EQ(recording.events.size(), partials.size() + 1);
}

TEST_F(SphinxRecognition, AudioAppendedBeforeStartIsRecognisedFirst) {
    const auto samples = goForward();
    const std::size_t half = samples.size() / 2;
    struct Case {
        const char* name;
        std::size_t beforeStart;  // samples appended before `start`
        bool endBeforeStart;
    };
    for (const Case c : {Case{"all, ended before start", samples.size(), true},
                         Case{"the first half", half, false}}) {
        SCOPED_TRACE(c.name);
        Recording recording;
        auto session = recognizers->makeSession("en");
        ASSERT_TRUE(session);
        session->append(samples.data(), c.beforeStart);
        if (c.endBeforeStart) session->endAudio();
        // Nothing runs before `start`.
        loop.runUntilIdle();
        session->start(recording.handler());
        if (!c.endBeforeStart) {
            appendFromAudioThread(*session, {samples.begin() + static_cast<std::ptrdiff_t>(c.beforeStart), samples.end()});
            session->endAudio();
        }
        ASSERT_TRUE(loop.runUntil([&] { return recording.finished(); }));
        EXPECT_EQ(recording.finalText(), "Go forward ten meters");
    }
}

TEST_F(SphinxRecognition, AudioWithoutSpeechEndsWithNoSpeech) {
    std::mt19937 random(7);
    std::normal_distribution<double> hiss(0, 30);  // about -60 dBFS
    std::vector<std::int16_t> quiet(2 * RecognitionSession::sampleRate);
    for (auto& sample : quiet) sample = static_cast<std::int16_t>(hiss(random));
    struct Case {
        const char* name;
        std::vector<std::int16_t> samples;
    };
    for (const Case& c : {Case{"digital silence", std::vector<std::int16_t>(2 * RecognitionSession::sampleRate)},
                          Case{"quiet hiss", quiet}, Case{"no audio at all", {}}}) {
        SCOPED_TRACE(c.name);
        Recording recording = recognise(c.samples);
        ASSERT_TRUE(recording.error());
        EXPECT_EQ(recording.error()->code, RecognitionError::noSpeech);
        EXPECT_FALSE(recording.error()->message.empty());
    }
}

TEST_F(SphinxRecognition, CancelDeliversNothingAfterwards) {
    const auto samples = goForward();

    // Cancelled mid-utterance, after partials arrived; more audio and the end follow.
    {
        Recording recording;
        auto session = recognizers->makeSession("en");
        session->start(recording.handler());
        appendFromAudioThread(*session, {samples.begin(), samples.begin() + 2 * 16000});
        ASSERT_TRUE(loop.runUntil([&] { return !recording.partials().empty(); }));
        session->cancel();
        std::size_t delivered = recording.events.size();
        appendFromAudioThread(*session, {samples.begin() + 2 * 16000, samples.end()});
        session->endAudio();
        ASSERT_TRUE(recognizers->waitUntilQuiet(patience));
        loop.runUntilIdle();
        EXPECT_EQ(recording.events.size(), delivered);
    }
    // Cancelled when the final text is already on its way to the main thread.
    {
        Recording recording;
        auto session = recognizers->makeSession("en");
        session->append(samples.data(), samples.size());
        session->endAudio();
        session->start(recording.handler());
        ASSERT_TRUE(recognizers->waitUntilQuiet(patience));  // everything posted, nothing run
        session->cancel();
        loop.runUntilIdle();
        EXPECT_TRUE(recording.events.empty());
    }
    // Cancelled before start: start does nothing.
    {
        Recording recording;
        auto session = recognizers->makeSession("en");
        session->append(samples.data(), samples.size());
        session->cancel();
        session->start(recording.handler());
        session->endAudio();
        ASSERT_TRUE(recognizers->waitUntilQuiet(patience));
        loop.runUntilIdle();
        EXPECT_TRUE(recording.events.empty());
    }
    // The decoder given back by the cancelled recognitions still works.
    EXPECT_EQ(recognise(samples).finalText(), "Go forward ten meters");
}

TEST_F(SphinxRecognition, OnlyEnglishIsSupported) {
    for (const char* tag : {"en", "en-US", "en-GB", "eng"}) EXPECT_TRUE(recognizers->supports(tag)) << tag;
    for (const char* tag : {"zh-Hans", "es", "fr-FR", "ja", "", "english"}) {
        EXPECT_FALSE(recognizers->supports(tag)) << tag;
        EXPECT_EQ(recognizers->makeSession(tag), nullptr) << tag;
        recognizers->warmUp(tag);
    }
    ASSERT_TRUE(recognizers->waitUntilQuiet(patience));
    EXPECT_EQ(recognizers->decodersLoaded("en"), 0u);

    // Without the model's files, English has no recognizer either.
    SphinxOptions missing;
    missing.englishModel.acousticModel = "/nonexistent/en-us";
    SphinxRecognizers withoutModel(loop, missing);
    EXPECT_FALSE(withoutModel.supports("en"));
    EXPECT_EQ(withoutModel.makeSession("en"), nullptr);
}

TEST_F(SphinxRecognition, WarmDecoderServesOneUtteranceAfterAnother) {
    recognizers->warmUp("en-US");
    recognizers->warmUp("en-GB");  // the same model: no second load
    ASSERT_TRUE(recognizers->waitUntilWarm("en", patience));
    EXPECT_EQ(recognizers->decodersLoaded("en"), 1u);

    EXPECT_EQ(recognise(goForward()).finalText(), "Go forward ten meters");
    std::string second = recognise(youngMan()).finalText();
    EXPECT_NE(second.find("young man"), std::string::npos) << second;
    EXPECT_EQ(recognise(goForward()).finalText(), "Go forward ten meters");
    EXPECT_EQ(recognizers->decodersLoaded("en"), 1u);
}

TEST_F(SphinxRecognition, AReleasedDecoderIsFreedAndTheNextRecognitionLoadsAgain) {
    recognizers->warmUp("en");
    ASSERT_TRUE(recognizers->waitUntilWarm("en", patience));
    ASSERT_EQ(recognizers->decodersHeld("en"), 1u);
    recognizers->release();
    ASSERT_TRUE(recognizers->waitUntilQuiet(patience));
    EXPECT_EQ(recognizers->decodersHeld("en"), 0u);
    EXPECT_EQ(recognise(goForward()).finalText(), "Go forward ten meters");
    EXPECT_EQ(recognizers->decodersLoaded("en"), 2u);
    // Wanted again: the decoder of that recognition is kept.
    ASSERT_TRUE(recognizers->waitUntilQuiet(patience));
    EXPECT_EQ(recognizers->decodersHeld("en"), 1u);

    // Released while a recognition holds it: that recognition ends with its text, and the
    // decoder is freed when it comes back.
    Recording recording;
    auto session = recognizers->makeSession("en");
    session->start(recording.handler());
    appendFromAudioThread(*session, goForward());
    // A partial result: the recognition decodes with its decoder.
    ASSERT_TRUE(loop.runUntil([&] { return !recording.events.empty(); }));
    recognizers->release();
    session->endAudio();
    ASSERT_TRUE(loop.runUntil([&] { return recording.finished(); }));
    EXPECT_EQ(recording.finalText(), "Go forward ten meters");
    ASSERT_TRUE(recognizers->waitUntilQuiet(patience));
    loop.runUntilIdle();
    EXPECT_EQ(recognizers->decodersHeld("en"), 0u);

    // A warm-up after the release loads one to keep.
    recognizers->warmUp("en");
    ASSERT_TRUE(recognizers->waitUntilWarm("en", patience));
    EXPECT_EQ(recognizers->decodersHeld("en"), 1u);
}

// The end of speech as the capture sees it: the last partial, after which it waits its
// silence window. The running transcript must keep up with the audio, and a decoder's
// first utterance must settle as early as later ones do.
TEST(SphinxDecoding, TheTranscriptSettlesWithTheSpeechFromTheFirstUtteranceOn) {
    if (!SphinxModel::debianEnglish().installed()) GTEST_SKIP() << "pocketsphinx-en-us is not installed";
    const auto speech = amiable();
    if (speech.empty()) GTEST_SKIP() << "pocketsphinx-testdata is not installed";
    constexpr std::size_t lead = 8000, trail = 16800;  // 0.5 s, 1.05 s
    const std::size_t chunk = SphinxOptions{}.chunkSamples;
    std::vector<std::int16_t> audio(lead, 0);
    audio.insert(audio.end(), speech.begin(), speech.end());
    audio.resize(audio.size() + trail, 0);
    std::size_t speechEnds = 0;  // after the last sample above −30 dBFS
    for (std::size_t i = 0; i < audio.size(); ++i) {
        if (std::abs(audio[i]) > 1000) speechEnds = i + 1;
    }

    auto loaded = SphinxDecoder::load(SphinxModel::debianEnglish(), DecoderSettings{});
    ASSERT_TRUE(loaded);
    SphinxDecoder& decoder = **loaded;
    struct Utterance {
        std::size_t lastChange = 0;  // samples in, when the running text last changed
        std::string text;
    };
    auto decode = [&] {
        Utterance utterance;
        std::string shown;
        EXPECT_TRUE(decoder.begin());
        for (std::size_t offset = 0; offset < audio.size(); offset += chunk) {
            EXPECT_TRUE(decoder.process(audio.data() + offset, std::min(chunk, audio.size() - offset)));
            if (std::string text = decoder.hypothesis(); text != shown) {
                shown = std::move(text);
                utterance.lastChange = offset + chunk;
            }
        }
        EXPECT_TRUE(decoder.end());
        utterance.text = decoder.hypothesis();
        return utterance;
    };
    EXPECT_FALSE(decoder.meanAdapted());
    const Utterance first = decode();
    EXPECT_TRUE(decoder.meanAdapted());
    const Utterance later = decode();

    EXPECT_NE(later.text.find("amiable"), std::string::npos) << later.text;
    EXPECT_NE(first.text.find("amiable"), std::string::npos) << first.text;
    // Within two chunks (20 ms) of the warm decoder; with the model's own mean the first
    // utterance made a word of the silence after the speech and changed 380 ms later.
    EXPECT_LE(first.lastChange, later.lastChange + 2 * chunk) << first.text;
    EXPECT_LT(first.lastChange, lead + speech.size()) << first.text;
    // The last word shows 30 ms after the speech ends; with pocketsphinx's own phone-loop
    // lookahead every change came five frames later (80 ms).
    EXPECT_LE(later.lastChange, speechEnds + 5 * chunk) << later.text;
}

TEST_F(SphinxRecognition, ABusyDecoderGetsCompanyRatherThanAQueue) {
    recognizers->warmUp("en");
    ASSERT_TRUE(recognizers->waitUntilWarm("en", patience));
    const auto first = goForward();
    const auto second = youngMan();

    Recording one;
    Recording two;
    auto a = recognizers->makeSession("en");
    auto b = recognizers->makeSession("en");
    a->start(one.handler());
    b->start(two.handler());
    appendFromAudioThread(*a, first);
    appendFromAudioThread(*b, second);
    a->endAudio();
    b->endAudio();
    ASSERT_TRUE(loop.runUntil([&] { return one.finished() && two.finished(); }));
    EXPECT_EQ(one.finalText(), "Go forward ten meters");
    EXPECT_NE(two.finalText().find("young man"), std::string::npos) << two.finalText();
    EXPECT_EQ(recognizers->decodersLoaded("en"), 2u);
}

TEST_F(SphinxRecognition, DroppingAStartedSessionEndsItsAudioAndTheFinalStillComes) {
    Recording recording;
    {
        auto session = recognizers->makeSession("en");
        session->start(recording.handler());
        appendFromAudioThread(*session, goForward());
    }
    ASSERT_TRUE(loop.runUntil([&] { return recording.finished(); }));
    EXPECT_EQ(recording.finalText(), "Go forward ten meters");
}

TEST_F(SphinxRecognition, ADamagedModelFailsWithAMessage) {
    // The real model with its Gaussian means emptied: pocketsphinx refuses to load it.
    std::string pattern = (fs::temp_directory_path() / "corvantine-sphinx-XXXXXX").string();
    const fs::path folder = mkdtemp(pattern.data());
    const SphinxModel real = SphinxModel::debianEnglish();
    fs::create_directory(folder / "hmm");
    for (const auto& entry : fs::directory_iterator(real.acousticModel)) {
        if (entry.path().filename() != "means") fs::create_symlink(entry.path(), folder / "hmm" / entry.path().filename());
    }
    std::ofstream(folder / "hmm" / "means").close();
    SphinxOptions damaged;
    damaged.englishModel = {folder / "hmm", real.languageModel, real.dictionary};
    {
        SphinxRecognizers broken(loop, damaged);
        ASSERT_TRUE(broken.supports("en"));
        Recording recording;
        auto session = broken.makeSession("en");
        session->start(recording.handler());
        session->endAudio();
        ASSERT_TRUE(loop.runUntil([&] { return recording.finished(); }));
        ASSERT_TRUE(recording.error());
        EXPECT_EQ(recording.error()->code, SphinxErrors::modelUnavailable);
        EXPECT_EQ(recording.error()->message, SphinxErrors::modelUnavailableMessage);
    }
    fs::remove_all(folder);
}

TEST_F(SphinxRecognition, DestroyingTheRecognizersStopsEverything) {
    Recording running;
    Recording late;
    auto session = recognizers->makeSession("en");
    auto unstarted = recognizers->makeSession("en");
    session->start(running.handler());
    appendFromAudioThread(*session, goForward());
    recognizers.reset();  // joins the decoding thread
    session->endAudio();
    loop.runUntilIdle();
    // Partials it had posted are dropped too.
    EXPECT_TRUE(running.events.empty());

    // A session that outlives its recognizers says so when started.
    unstarted->start(late.handler());
    loop.runUntilIdle();
    ASSERT_TRUE(late.error());
    EXPECT_EQ(late.error()->code, SphinxErrors::closed);
}

}  // namespace
