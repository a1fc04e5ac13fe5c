// Speech output without a sound server: the renderer choice, the working folder, the OBS
// route's chunks, down-mix, loudness and pacing, the OBS readiness probe and the test
// tone, in virtual time.
#include <gtest/gtest.h>
#include <sndfile.h>
#include <sys/stat.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>

#include "bridge/HostCloudSpeech.h"
#include "output/SpeechBroadcast.h"
#include "platform/DevicePlaybackRules.h"
#include "runtime/Uuid.h"
#include "testing/FakeSystemVoices.h"
#include "testing/ManualLoop.h"

using namespace corvantine;
using namespace std::chrono_literals;
using corvantine::testing::FakeSystemVoices;
using corvantine::testing::ManualLoop;
namespace fs = std::filesystem;

namespace {

class RecordingPlayback final : public DevicePlayback {
public:
    std::vector<std::string> paths;
    int stops = 0;
    /// The devices `keepReady` was asked for, in order.
    std::vector<std::string> keptReady;
    Task<Result<void>> writeVerifiedAudio(std::string path, SoundDevice, std::function<void()> started) override {
        paths.push_back(path);
        if (started) started();
        return done();
    }
    void stop() override { ++stops; }
    bool playing() const override { return false; }
    void keepReady(const SoundDevice& device) override { keptReady.push_back(device.id); }

    /// Streamed audio: what was heard, and when each piece was taken (virtual time).
    std::vector<std::int16_t> heard;
    std::vector<int> expectedRates;
    int streamedRate = 0;
    ManualLoop* loop = nullptr;
    Task<Result<void>> playStreamed(std::shared_ptr<StreamedAudio> audio, SoundDevice,
                                    std::function<void()> started) override {
        streamedRate = audio->sampleRate();
        return consume(this, std::move(audio), std::move(started));
    }
    void expectFormat(int rate, int) override { expectedRates.push_back(rate); }

private:
    static Task<Result<void>> done() { co_return Result<void>(); }
    // Takes every piece as it becomes readable, like a sound server with room to spare.
    static Task<Result<void>> consume(RecordingPlayback* self, std::shared_ptr<StreamedAudio> audio,
                                      std::function<void()> started) {
        if (started) started();
        const int stopsAtStart = self->stops;
        for (;;) {
            std::vector<std::int16_t> piece(audio->readable());
            piece.resize(audio->read(piece.data(), piece.size()));
            self->heard.insert(self->heard.end(), piece.begin(), piece.end());
            if (audio->drained()) co_return Result<void>();
            auto more = awaitCallback<void>([audio](MainLoop&, Completion<void> wake) -> std::function<void()> {
                audio->listen([wake] { wake({}); });
                return {};
            });
            auto woken = co_await more;
            audio->listen(nullptr);
            if (!woken) co_return fail(woken.error());
            if (self->stops != stopsAtStart) co_return cancelledError();
        }
    }
};

/// A host stream driven by the test: it sends the events (from this thread) and sees
/// the close.
struct FakeHostStream {
    std::shared_ptr<CloudSpeechFeed> feed;
    std::string text, language, voice;
    bool closed = false;
};

// Writes a 16-bit WAV: `channels` interleaved, `frames` frames, sample(frame, channel).
void writeWav(const fs::path& path, int rate, int channels, int frames, const std::function<short(int, int)>& sample) {
    SF_INFO info{};
    info.samplerate = rate;
    info.channels = channels;
    info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
    SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
    ASSERT_NE(file, nullptr) << sf_strerror(nullptr);
    std::vector<short> data(static_cast<std::size_t>(frames * channels));
    for (int f = 0; f < frames; ++f) {
        for (int c = 0; c < channels; ++c) data[static_cast<std::size_t>(f * channels + c)] = sample(f, c);
    }
    sf_writef_short(file, data.data(), frames);
    sf_close(file);
}

struct Chunk {
    std::vector<std::int16_t> samples;
    std::uint32_t rate;
    MainLoop::Duration at;
};

struct BroadcastFixture : ::testing::Test {
    ManualLoop loop;
    FakeSystemVoices voices;
    RecordingPlayback playback;
    fs::path folder;
    std::unique_ptr<SpeechBroadcast> broadcast;
    std::vector<Chunk> chunks;
    int started = 0;

    void SetUp() override {
        folder = fs::temp_directory_path() / ("corvantine-broadcast-" + Uuid::make().text());
        fs::create_directories(folder / "work");
        broadcast = std::make_unique<SpeechBroadcast>(loop, voices, playback, folder / "work");
        playback.loop = &loop;
        voices.list = {{"en-us", "English (America)", "en-US"}, {"es", "Spanish", "es"}};
        voices.defaults = {{"en-US", "en-us"}, {"es", "es"}};
    }
    void TearDown() override { fs::remove_all(folder); }

    /// One part of the host changed; the broadcast takes the host as a whole.
    void useObsWriter(ObsWriter writer) {
        BroadcastHost host = broadcast->host();
        host.obsWriter = std::move(writer);
        broadcast->setHost(std::move(host));
    }
    /// The host streams every cloud line; `streams` holds them in order.
    std::vector<std::shared_ptr<FakeHostStream>> streams;
    void useCloudStreamer() {
        BroadcastHost host = broadcast->host();
        host.cloudStreamer = [this](const std::string& text, const std::string& language, const std::string& voice) {
            auto stream = std::make_shared<FakeHostStream>();
            stream->feed = std::make_shared<CloudSpeechFeed>(loop);
            stream->text = text;
            stream->language = language;
            stream->voice = voice;
            streams.push_back(stream);
            return std::make_unique<CloudSpeechStream>(stream->feed, [stream] { stream->closed = true; });
        };
        broadcast->setHost(std::move(host));
    }
    void useCloudRenderer(CloudRenderer renderer) {
        BroadcastHost host = broadcast->host();
        host.cloudRenderer = std::move(renderer);
        broadcast->setHost(std::move(host));
    }

    void acceptingWriter(std::function<Result<bool>()> answer = [] { return Result<bool>(true); }) {
        useObsWriter([this, answer](const std::int16_t* samples, std::size_t count, std::uint32_t rate) {
            if (samples != nullptr) chunks.push_back({{samples, samples + count}, rate, loop.now().time_since_epoch()});
            return answer();
        });
    }

    std::optional<Result<void>> run(Task<Result<void>> task) {
        std::optional<Result<void>> outcome;
        spawn(loop, std::move(task), [&](Result<void> r) { outcome = r; });
        loop.runUntilIdle();
        for (int i = 0; i < 2000 && !outcome; ++i) loop.advance(10ms);
        return outcome;
    }

    Result<void> sendObs(const fs::path& file) {
        auto outcome = run(broadcast->sendAudio(file.string(), SpeechOutput::obs(), [this] { ++started; }));
        return outcome.value_or(fail("没有结束"));
    }

    bool workFoldersLeft() const { return !fs::is_empty(folder / "work"); }
};

}  // namespace

TEST_F(BroadcastFixture, ObsRouteSendsTwentyMillisecondChunksOnARealTimeSchedule) {
    writeWav(folder / "a.wav", 44100, 1, 44100 + 100, [](int f, int) { return static_cast<short>(f % 1000); });
    acceptingWriter();
    ASSERT_TRUE(sendObs(folder / "a.wav"));
    ASSERT_EQ(chunks.size(), 51u);
    for (std::size_t i = 0; i < 50; ++i) {
        EXPECT_EQ(chunks[i].samples.size(), 882u);
        EXPECT_EQ(chunks[i].rate, 44100u);
        EXPECT_EQ(chunks[i].at, MainLoop::Duration(20ms) * static_cast<int>(i)) << i;
    }
    EXPECT_EQ(chunks[50].samples.size(), 100u);
    EXPECT_EQ(chunks[1].samples[0], 882 % 1000);
    EXPECT_EQ(started, 51);
}

TEST_F(BroadcastFixture, ObsRouteDownMixesByTheTruncatedMean) {
    const short left[] = {-3, 3, -3, 32767, -32768};
    const short right[] = {2, 2, -2, 32767, -32767};
    writeWav(folder / "s.wav", 16000, 2, 5, [&](int f, int c) { return c == 0 ? left[f] : right[f]; });
    acceptingWriter();
    ASSERT_TRUE(sendObs(folder / "s.wav"));
    ASSERT_EQ(chunks.size(), 1u);
    EXPECT_EQ(chunks[0].samples, (std::vector<std::int16_t>{0, 2, -2, 32767, -32767}));
}

TEST_F(BroadcastFixture, ObsRouteRefusesBadFilesAndReportsTheWriter) {
    writeWav(folder / "slow.wav", 7999, 1, 100, [](int, int) { return short(1); });
    writeWav(folder / "fast.wav", 192001, 1, 100, [](int, int) { return short(1); });
    writeWav(folder / "ok.wav", 8000, 1, 400, [](int, int) { return short(1); });
    std::ofstream(folder / "text.wav") << "not audio";
    // Both routes read through the same reader, with the device route's length limit.
    writeWav(folder / "long.wav", 8000, 1, 8000 * 90 + 1, [](int, int) { return short(1); });
    acceptingWriter();
    EXPECT_EQ(sendObs(folder / "slow.wav").error().message(), SpeechBroadcast::invalidFormat);
    EXPECT_EQ(sendObs(folder / "fast.wav").error().message(), SpeechBroadcast::invalidFormat);
    EXPECT_NE(sendObs(folder / "text.wav").error().message().find("无法读取音频文件"), std::string::npos);
    EXPECT_EQ(sendObs(folder / "long.wav").error().message(), playbackError(PlaybackFailure::invalidLength).message());
    EXPECT_TRUE(chunks.empty());

    acceptingWriter([] { return Result<bool>(false); });
    EXPECT_EQ(sendObs(folder / "ok.wav").error().message(), SpeechBroadcast::obsDisconnected);
    acceptingWriter([]() -> Result<bool> { return fail("无法连接 OBS 译文源，请检查是否有其他枢澜客户端占用。"); });
    EXPECT_EQ(sendObs(folder / "ok.wav").error().message(), "无法连接 OBS 译文源，请检查是否有其他枢澜客户端占用。");
    useObsWriter(nullptr);
    EXPECT_EQ(sendObs(folder / "ok.wav").error().message(), SpeechBroadcast::obsUnavailable);
    EXPECT_EQ(started, 0);
}

TEST_F(BroadcastFixture, CancellingStopsTheStreamBetweenChunks) {
    writeWav(folder / "long.wav", 16000, 1, 16000, [](int, int) { return short(5); });
    acceptingWriter();
    std::optional<Result<void>> outcome;
    auto handle = spawn(loop, broadcast->sendAudio((folder / "long.wav").string(), SpeechOutput::obs(), nullptr),
                        [&](Result<void> r) { outcome = r; });
    loop.runUntilIdle();
    loop.advance(100ms);
    handle.cancel();
    loop.runUntilIdle();
    ASSERT_TRUE(outcome && !*outcome);
    EXPECT_TRUE(outcome->error().isCancellation());
    EXPECT_EQ(chunks.size(), 6u);  // 0, 20, …, 100 ms
}

TEST_F(BroadcastFixture, PrepareWaitsForTheObsSourceUpToTwoAndAHalfSeconds) {
    EXPECT_TRUE(*run(broadcast->prepare(SpeechOutput::device(SoundDevice{1, "vmic", "Virtual", true, true, true}), nullptr)));
    EXPECT_EQ(run(broadcast->prepare(SpeechOutput::obs(), nullptr))->error().message(), SpeechBroadcast::obsUnavailable);

    int probes = 0;
    useObsWriter([&](const std::int16_t* samples, std::size_t count, std::uint32_t rate) -> Result<bool> {
        EXPECT_EQ(samples, nullptr);
        EXPECT_EQ(count, 0u);
        EXPECT_EQ(rate, 48000u);
        ++probes;
        return loop.now().time_since_epoch() >= 1s;
    });
    auto begin = loop.now();
    EXPECT_TRUE(*run(broadcast->prepare(SpeechOutput::obs(), nullptr)));
    EXPECT_EQ(loop.now() - begin, MainLoop::Duration(1s));
    EXPECT_EQ(probes, 21);  // every 50 ms from 0 to 1 s

    useObsWriter([](const std::int16_t*, std::size_t, std::uint32_t) -> Result<bool> { return false; });
    begin = loop.now();
    auto never = run(broadcast->prepare(SpeechOutput::obs(), nullptr));
    EXPECT_EQ(never->error().message(), SpeechBroadcast::obsNotReady);
    EXPECT_GE(loop.now() - begin, MainLoop::Duration(2500ms));
    EXPECT_LT(loop.now() - begin, MainLoop::Duration(2600ms));

    bool wanted = false;
    auto abandoned = run(broadcast->prepare(SpeechOutput::obs(), [&] { return wanted; }));
    EXPECT_TRUE(abandoned->error().isCancellation());
}

TEST_F(BroadcastFixture, PlayChoosesTheRendererAndRefusesWhatItCannotSpeak) {
    const auto device = SpeechOutput::device(SoundDevice{1, "vmic", "Virtual", true, true, true});
    struct Case {
        std::string text, language, voice, message;
    } refusals[] = {
        {"包含 [[ 的文本", "en", "", SpeechBroadcast::textRefused},
        {std::string(1201 * 3, 'a').substr(0, 1201), "en", "", SpeechBroadcast::textRefused},
        {"hello", "en", "minimax:voice-1", SpeechBroadcast::cloudUnavailable},
        {"hello", "en", "system:missing", SpeechBroadcast::systemVoiceUnavailable},
        {"hello", "en", "system:es", SpeechBroadcast::systemVoiceUnavailable},  // a voice of another language
        {"hello", "de", "", SpeechBroadcast::systemVoiceUnavailable},           // no default voice for it
    };
    for (const auto& c : refusals) {
        auto outcome = run(broadcast->play(c.text, c.language, c.voice, device, nullptr));
        ASSERT_TRUE(outcome && !*outcome) << c.voice;
        EXPECT_EQ(outcome->error().message(), c.message) << c.text.substr(0, 20) << " " << c.voice;
    }
    EXPECT_TRUE(voices.renders.empty());
    EXPECT_FALSE(workFoldersLeft());

    // 1200 characters pass the check; "en" without a voice uses the default English renderer,
    // "en-US" asks for the platform's default voice of "en-US".
    voices.renderAnswer = fail("渲染失败");
    EXPECT_EQ(run(broadcast->play(std::string(1200, 'a'), "en", "", device, nullptr))->error().message(), "渲染失败");
    EXPECT_EQ(run(broadcast->play("hello", "en-US", "", device, nullptr))->error().message(), "渲染失败");
    EXPECT_EQ(run(broadcast->play("hola", "es", "system:es", device, nullptr))->error().message(), "渲染失败");
    ASSERT_EQ(voices.renders.size(), 3u);
    EXPECT_EQ(voices.renders[0].voiceId, "");
    EXPECT_EQ(voices.renders[1].voiceId, "en-us");
    EXPECT_EQ(voices.renders[2].voiceId, "es");
    EXPECT_FALSE(workFoldersLeft());
}

TEST_F(BroadcastFixture, CloudVoiceRendersIntoAPrivateFolderThatIsRemovedAfterwards) {
    const auto device = SpeechOutput::device(SoundDevice{1, "vmic", "Virtual", true, true, true});
    std::string seenVoice, seenPath;
    unsigned seenMode = 0;
    useCloudRenderer([&](const std::string&, const std::string& language, const std::string& voice,
                                   const std::string& destination) -> Result<void> {
        seenVoice = voice;
        seenPath = destination;
        struct stat info {};
        ::stat(fs::path(destination).parent_path().c_str(), &info);
        seenMode = info.st_mode & 0777;
        EXPECT_EQ(language, "ja");
        writeWav(destination, 16000, 1, 160, [](int, int) { return short(0); });
        return {};
    });
    int startedCalls = 0;
    auto outcome = run(broadcast->play("こんにちは", "ja", "minimax:female-shaonv", device, [&] { ++startedCalls; }));
    ASSERT_TRUE(outcome && *outcome);
    EXPECT_EQ(seenVoice, "female-shaonv");
    EXPECT_EQ(fs::path(seenPath).filename(), "speech.wav");
    EXPECT_EQ(fs::path(seenPath).parent_path().parent_path(), folder / "work");
    EXPECT_EQ(seenMode, 0700u);
    EXPECT_EQ(playback.paths, std::vector<std::string>{seenPath});
    EXPECT_EQ(startedCalls, 1);
    EXPECT_FALSE(workFoldersLeft());

    useCloudRenderer([](const std::string&, const std::string&, const std::string&,
                                  const std::string&) -> Result<void> { return fail("额度不足"); });
    EXPECT_EQ(run(broadcast->play("hi", "ja", "minimax:x", device, nullptr))->error().message(), "额度不足");
    EXPECT_FALSE(workFoldersLeft());
}

TEST_F(BroadcastFixture, ObsRouteScalesFloatFilesPlainlyWithoutNormalising) {
    // The test tone keeps its amplitude of 0.13 of full scale after the OBS source is found.
    acceptingWriter();
    auto tone = run(broadcast->playTestTone(SpeechOutput::obs()));
    ASSERT_TRUE(tone && *tone) << (tone && !*tone ? tone->error().message() : "");
    int peak = 0;
    std::size_t frames = 0;
    for (const auto& chunk : chunks) {
        frames += chunk.samples.size();
        for (auto v : chunk.samples) peak = std::max(peak, std::abs(int(v)));
    }
    EXPECT_EQ(frames, 48'000u);
    EXPECT_NEAR(peak / 32768.0, 0.13, 0.01);

    // Values: scale by 32768, round, clamp; not-a-number is silence.
    const auto file = folder / "values.wav";
    {
        SF_INFO info{};
        info.samplerate = 8000;
        info.channels = 1;
        info.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
        SNDFILE* out = sf_open(file.c_str(), SFM_WRITE, &info);
        ASSERT_NE(out, nullptr);
        const float values[] = {0.25f, -0.5f, 1.5f, -1.5f, 1.0f, NAN};
        sf_writef_float(out, values, 6);
        sf_close(out);
    }
    chunks.clear();
    ASSERT_TRUE(sendObs(file));
    ASSERT_EQ(chunks.size(), 1u);
    EXPECT_EQ(chunks[0].samples, (std::vector<std::int16_t>{8192, -16384, 32767, -32768, 32767, 0}));
}

// Preparing a virtual microphone (the studio starting to listen) keeps a stream to it
// ready; OBS has none, and the test tone, which prepares too, keeps none.
TEST_F(BroadcastFixture, PreparingAVirtualMicrophoneKeepsItsPlaybackReadyButTheTestToneDoesNot) {
    const SoundDevice vmic{1, "vmic", "Virtual", true, true, true};
    acceptingWriter();
    EXPECT_TRUE(*run(broadcast->prepare(SpeechOutput::obs(), nullptr)));
    EXPECT_TRUE(playback.keptReady.empty());
    EXPECT_TRUE(*run(broadcast->playTestTone(SpeechOutput::device(vmic))));
    EXPECT_TRUE(playback.keptReady.empty());
    EXPECT_EQ(playback.paths.size(), 1u);
    EXPECT_TRUE(*run(broadcast->prepare(SpeechOutput::device(vmic), nullptr)));
    EXPECT_EQ(playback.keptReady, std::vector<std::string>{"vmic"});
}

TEST_F(BroadcastFixture, TestToneWaitsForTheObsSourceBeforeStreaming) {
    int dataChunks = 0;
    useObsWriter([&](const std::int16_t* samples, std::size_t, std::uint32_t) -> Result<bool> {
        if (samples != nullptr) ++dataChunks;
        return false;  // no source attached in the scene
    });
    const auto begin = loop.now();
    auto outcome = run(broadcast->playTestTone(SpeechOutput::obs()));
    ASSERT_TRUE(outcome && !*outcome);
    EXPECT_EQ(outcome->error().message(), SpeechBroadcast::obsNotReady);
    EXPECT_GE(loop.now() - begin, MainLoop::Duration(2500ms));
    EXPECT_EQ(dataChunks, 0);
}

TEST_F(BroadcastFixture, AWithdrawnCloudLineEndsAtOnceButItsFolderOutlivesTheRender) {
    const auto device = SpeechOutput::device(SoundDevice{1, "vmic", "Virtual", true, true, true});
    std::optional<Result<void>> outcome;
    TaskHandle handle;
    std::promise<bool> folderWhenWithdrawn;
    bool wroteIntoFolder = false;
    useCloudRenderer([&](const std::string&, const std::string&, const std::string&,
                                   const std::string& destination) -> Result<void> {
        // The line is withdrawn while the host still renders; the render goes on until
        // the task has ended.
        loop.post([&] { handle.cancel(); });
        const bool existed = folderWhenWithdrawn.get_future().get();
        std::ofstream(destination) << "late audio";
        wroteIntoFolder = existed && fs::exists(destination);
        return {};
    });
    handle = spawn(loop, broadcast->play("hi", "ja", "minimax:x", device, nullptr), [&](Result<void> r) {
        outcome = r;
        folderWhenWithdrawn.set_value(workFoldersLeft());
    });
    loop.runUntilIdle();
    ASSERT_TRUE(outcome.has_value());
    EXPECT_TRUE(outcome->error().isCancellation());
    EXPECT_TRUE(wroteIntoFolder);
    EXPECT_TRUE(playback.paths.empty());
    EXPECT_FALSE(workFoldersLeft());  // removed once the renderer returned
}

TEST(BroadcastTemporaryFolder, AMissingTemporaryFolderFailsOnlyPlayingWithTheFileSystemsMessage) {
    const char* saved = std::getenv("TMPDIR");
    const std::string previous = saved ? saved : "";
    ::setenv("TMPDIR", "/nonexistent/corvantine-tmp", 1);
    ManualLoop loop;
    FakeSystemVoices voices;
    RecordingPlayback playback;
    std::unique_ptr<SpeechBroadcast> broadcast;
    ASSERT_NO_THROW(broadcast = std::make_unique<SpeechBroadcast>(loop, voices, playback));
    voices.list = {{"en-us", "English (America)", "en-US"}};
    voices.defaults = {{"en-US", "en-us"}};
    const auto device = SpeechOutput::device(SoundDevice{1, "vmic", "Virtual", true, true, true});
    struct Case {
        const char* name;
        Task<Result<void>> task;
        std::string prefix;
    } cases[] = {
        {"a line", broadcast->play("hello", "en-US", "", device, nullptr), "无法创建临时文件夹（"},
        {"the test tone", broadcast->playTestTone(device), "无法写入测试音文件（"},
    };
    for (auto& c : cases) {
        std::optional<Result<void>> outcome;
        spawn(loop, std::move(c.task), [&](Result<void> r) { outcome = r; });
        loop.runUntilIdle();
        ASSERT_TRUE(outcome && !*outcome) << c.name;
        const std::string message = outcome->error().message();
        EXPECT_TRUE(message.starts_with(c.prefix)) << c.name << ": " << message;
        EXPECT_GT(message.size(), c.prefix.size() + std::string("）。").size()) << c.name;
    }
    EXPECT_TRUE(playback.paths.empty());
    if (saved) {
        ::setenv("TMPDIR", previous.c_str(), 1);
    } else {
        ::unsetenv("TMPDIR");
    }
}

// ------------------------------------------------------------------ streamed cloud voices

namespace {
std::vector<std::int16_t> ramp(std::size_t count, int from) {
    std::vector<std::int16_t> v(count);
    for (std::size_t i = 0; i < count; ++i) v[i] = static_cast<std::int16_t>(from + static_cast<int>(i % 1000));
    return v;
}
}  // namespace

TEST(StreamedAudio, HoldsTheLastTenMillisecondsBackAndFadesThemOutOnlyAtAFailure) {
    StreamedAudio finished(24000);
    auto piece = ramp(1000, 1000);
    finished.append(piece.data(), piece.size());
    EXPECT_EQ(finished.readable(), 760u);  // 240 samples (10 ms) held back
    std::vector<std::int16_t> out(2000);
    EXPECT_EQ(finished.read(out.data(), out.size()), 760u);
    EXPECT_FALSE(finished.drained());
    finished.finish();
    EXPECT_EQ(finished.read(out.data(), out.size()), 240u);
    EXPECT_EQ(out[239], piece[999]);  // unchanged
    EXPECT_TRUE(finished.drained());
    EXPECT_FALSE(finished.failure());

    StreamedAudio failed(24000);
    std::vector<std::int16_t> loud(1000, 20000);
    failed.append(loud.data(), loud.size());
    failed.fail("连接中断");
    failed.append(loud.data(), loud.size());  // nothing after the end
    EXPECT_EQ(failed.received(), 1000u);
    ASSERT_EQ(failed.read(out.data(), out.size()), 1000u);
    EXPECT_EQ(out[759], 20000);
    EXPECT_LT(out[760], 20000);
    for (std::size_t i = 761; i < 1000; ++i) EXPECT_LE(out[i], out[i - 1]) << i;
    EXPECT_EQ(out[999], 0);  // ends on silence: no click
    EXPECT_EQ(failed.failure(), "连接中断");
}

TEST(CloudSpeechFeed, RefusesFormatsThatCannotBePlayedAndAnEndWithoutAudio) {
    ManualLoop loop;
    std::vector<std::int16_t> some(480, 7);
    struct Case {
        const char* name;
        std::function<void(CloudSpeechFeed&)> events;
        std::optional<std::string> before;  // failure before audio
        std::optional<std::string> after;   // the audio's failure
    };
    const Case cases[] = {
        {"rate too low", [&](CloudSpeechFeed& f) { f.audio(some.data(), some.size(), 7999); }, SpeechBroadcast::invalidFormat, {}},
        {"rate too high", [&](CloudSpeechFeed& f) { f.audio(some.data(), some.size(), 192001); }, SpeechBroadcast::invalidFormat, {}},
        {"rate changes", [&](CloudSpeechFeed& f) { f.audio(some.data(), 480, 24000); f.audio(some.data(), 480, 16000); }, {}, SpeechBroadcast::invalidFormat},
        {"done without audio", [&](CloudSpeechFeed& f) { f.audio(some.data(), 0, 24000); f.done(); }, CloudSpeechFeed::noAudio, {}},
        {"failed first", [&](CloudSpeechFeed& f) { f.failed("额度不足"); f.audio(some.data(), 480, 24000); }, "额度不足", {}},
        {"beyond 90 s", [&](CloudSpeechFeed& f) {
             std::vector<std::int16_t> minute(8000 * 60);
             f.audio(minute.data(), minute.size(), 8000);
             f.audio(minute.data(), minute.size(), 8000);
         }, {}, "合成音频长度无效。"},
    };
    for (const auto& c : cases) {
        auto feed = std::make_shared<CloudSpeechFeed>(loop);
        c.events(*feed);
        loop.runUntilIdle();
        EXPECT_TRUE(feed->ended()) << c.name;
        EXPECT_EQ(feed->failureBeforeAudio(), c.before) << c.name;
        auto audio = feed->audio();
        EXPECT_EQ(audio ? audio->failure() : std::nullopt, c.after) << c.name;
    }
}

TEST_F(BroadcastFixture, AStreamedCloudLineIsHeardAsItArrivesAndItsFailuresFollowTheLine) {
    const auto device = SpeechOutput::device(SoundDevice{1, "vmic", "Virtual", true, true, true});
    useCloudStreamer();
    bool rendered = false;
    useCloudRenderer([&](const std::string&, const std::string&, const std::string&, const std::string&) -> Result<void> {
        rendered = true;
        return fail("不该渲染文件");
    });
    const auto first = ramp(2400, 100), second = ramp(4800, 300);
    // The original voice is ducked from the first streamed piece until the line ends.
    std::vector<bool> sounding;
    broadcast->setSoundingObserver([&](bool on) { sounding.push_back(on); });

    // Complete: synthesizing until the first piece, then playing; everything heard.
    std::optional<Result<void>> outcome;
    int startedCalls = 0;
    spawn(loop, broadcast->play("こんにちは", "ja", "minimax:female-shaonv", device, [&] { ++startedCalls; }),
          [&](Result<void> r) { outcome = r; });
    loop.runUntilIdle();
    EXPECT_TRUE(sounding.empty());
    ASSERT_EQ(streams.size(), 1u);
    EXPECT_EQ(streams[0]->voice, "female-shaonv");
    EXPECT_EQ(streams[0]->language, "ja");
    EXPECT_EQ(playback.expectedRates, std::vector<int>{24000});  // the kept stream in the voice's format
    loop.advance(250ms);
    EXPECT_EQ(startedCalls, 0);
    streams[0]->feed->audio(first.data(), first.size(), 24000);
    loop.runUntilIdle();
    EXPECT_EQ(startedCalls, 1);
    EXPECT_EQ(sounding, std::vector<bool>{true});
    EXPECT_EQ(playback.streamedRate, 24000);
    EXPECT_EQ(playback.heard.size(), first.size() - 240);  // all but the held-back tail
    streams[0]->feed->audio(second.data(), second.size(), 24000);
    streams[0]->feed->done();
    loop.runUntilIdle();
    ASSERT_TRUE(outcome && *outcome);
    EXPECT_EQ(sounding, (std::vector<bool>{true, false}));
    auto all = first;
    all.insert(all.end(), second.begin(), second.end());
    EXPECT_EQ(playback.heard, all);
    EXPECT_TRUE(streams[0]->closed);
    EXPECT_FALSE(rendered);
    EXPECT_TRUE(playback.paths.empty());
    EXPECT_FALSE(workFoldersLeft());

    // Failed before any audio: the host's reason, nothing played.
    playback.heard.clear();
    outcome.reset();
    startedCalls = 0;
    spawn(loop, broadcast->play("hi", "ja", "minimax:x", device, [&] { ++startedCalls; }),
          [&](Result<void> r) { outcome = r; });
    loop.runUntilIdle();
    streams[1]->feed->failed("MiniMax 连接失败：连接超时");
    loop.runUntilIdle();
    ASSERT_TRUE(outcome && !*outcome);
    EXPECT_EQ(outcome->error().message(), "MiniMax 连接失败：连接超时");
    EXPECT_EQ(startedCalls, 0);
    EXPECT_TRUE(playback.heard.empty());
    EXPECT_TRUE(streams[1]->closed);

    // Failed after audio began: what arrived is heard to a fade, and the line still fails.
    outcome.reset();
    spawn(loop, broadcast->play("hi", "ja", "minimax:x", device, nullptr), [&](Result<void> r) { outcome = r; });
    loop.runUntilIdle();
    std::vector<std::int16_t> loud(2400, 16000);
    streams[2]->feed->audio(loud.data(), loud.size(), 24000);
    streams[2]->feed->failed("MiniMax 连接已关闭");
    loop.runUntilIdle();
    ASSERT_TRUE(outcome && !*outcome);
    EXPECT_EQ(outcome->error().message(), "MiniMax 连接已关闭");
    ASSERT_EQ(playback.heard.size(), loud.size());
    EXPECT_EQ(playback.heard.front(), 16000);
    EXPECT_EQ(playback.heard.back(), 0);

    // Without a stream from the host, the WAV render serves.
    BroadcastHost host = broadcast->host();
    host.cloudStreamer = [](const std::string&, const std::string&, const std::string&) {
        return std::unique_ptr<CloudSpeechStream>();
    };
    broadcast->setHost(host);
    EXPECT_EQ(run(broadcast->play("hi", "ja", "minimax:x", device, nullptr))->error().message(), "不该渲染文件");
    EXPECT_TRUE(rendered);
}

TEST_F(BroadcastFixture, AWithdrawnOrStoppedStreamedLineEndsAtOnceAndClosesTheHostsStream) {
    const auto device = SpeechOutput::device(SoundDevice{1, "vmic", "Virtual", true, true, true});
    useCloudStreamer();
    for (bool whilePlaying : {false, true}) {
        std::optional<Result<void>> outcome;
        auto handle = spawn(loop, broadcast->play("hi", "ja", "minimax:x", device, nullptr),
                            [&](Result<void> r) { outcome = r; });
        loop.runUntilIdle();
        auto& stream = *streams.back();
        if (whilePlaying) {
            std::vector<std::int16_t> piece(2400, 5);
            stream.feed->audio(piece.data(), piece.size(), 24000);
            loop.runUntilIdle();
            broadcast->stop();  // as mute, "stop" and a new line do
            stream.feed->audio(piece.data(), piece.size(), 24000);  // wakes the fake device
        } else {
            handle.cancel();
        }
        loop.runUntilIdle();
        ASSERT_TRUE(outcome.has_value()) << whilePlaying;
        EXPECT_TRUE(outcome->error().isCancellation()) << whilePlaying;
        EXPECT_TRUE(stream.closed) << whilePlaying;
        // A late event of the closed stream reaches nobody.
        stream.feed->done();
        loop.runUntilIdle();
    }
}

TEST_F(BroadcastFixture, AStreamedLineGoesToObsInPacedTwentyMillisecondChunksAsItArrives) {
    useCloudStreamer();
    acceptingWriter();
    std::optional<Result<void>> outcome;
    spawn(loop, broadcast->play("hi", "ja", "minimax:x", SpeechOutput::obs(), [&] { ++started; }),
          [&](Result<void> r) { outcome = r; });
    loop.runUntilIdle();
    EXPECT_TRUE(playback.expectedRates.empty());
    loop.advance(300ms);
    const auto begin = loop.now().time_since_epoch();
    auto piece = ramp(24000 / 50 * 3 + 100 + 240, 0);  // three chunks, a bit, and the 10 ms held back
    streams[0]->feed->audio(piece.data(), piece.size(), 24000);
    loop.runUntilIdle();
    for (int i = 0; i < 10; ++i) loop.advance(10ms);
    // Three whole chunks at once and on schedule; the bit waits for more (or the end).
    ASSERT_EQ(chunks.size(), 3u);
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(chunks[i].samples.size(), 480u);
        EXPECT_EQ(chunks[i].rate, 24000u);
        EXPECT_EQ(chunks[i].at - begin, MainLoop::Duration(20ms) * static_cast<int>(i)) << i;
    }
    streams[0]->feed->failed("MiniMax 连接已关闭");
    loop.runUntilIdle();
    for (int i = 0; i < 10 && !outcome; ++i) loop.advance(10ms);
    ASSERT_TRUE(outcome && !*outcome);
    EXPECT_EQ(outcome->error().message(), "MiniMax 连接已关闭");
    ASSERT_EQ(chunks.size(), 4u);
    EXPECT_EQ(chunks[3].samples.size(), 340u);
    EXPECT_EQ(chunks[3].samples.back(), 0);  // faded
    EXPECT_EQ(started, 4);
}

// The host's C members: absent beyond the host's size (the file render serves), and
// events from the host's thread reach the line until the close.
namespace {
struct HostStreamLog {
    CorvantineSpeechEvents events = nullptr;
    void* context = nullptr;
    int closes = 0;
    std::string text;
} hostStream;
void* openHostStream(const char* text, const char*, const char*, CorvantineSpeechEvents events, void* context) {
    hostStream.text = text;
    hostStream.events = events;
    hostStream.context = context;
    return &hostStream;
}
void closeHostStream(void* task) {
    EXPECT_EQ(task, &hostStream);
    ++hostStream.closes;
}
}  // namespace

TEST(HostCloudSpeech, StreamingMembersServeOnlyWithinTheHostsSize) {
    ManualLoop loop;
    HostCloudSpeech cloud;
    CorvantineCloudSpeech callbacks{};
    callbacks.size = static_cast<std::uint32_t>(sizeof(CorvantineCloudSpeech));
    callbacks.render_stream_open = &openHostStream;
    callbacks.render_stream_close = &closeHostStream;
    CorvantineCloudSpeech older = callbacks;
    older.size = static_cast<std::uint32_t>(offsetof(CorvantineCloudSpeech, render_stream_open));
    cloud.install(&older);
    EXPECT_EQ(cloud.openSpeech(loop, "你好", "zh", "v"), nullptr);

    cloud.install(&callbacks);
    auto stream = cloud.openSpeech(loop, "你好", "zh", "v");
    ASSERT_NE(stream, nullptr);
    EXPECT_EQ(hostStream.text, "你好");
    std::vector<std::int16_t> piece(480, 9);
    std::thread host([&] {
        hostStream.events(hostStream.context, CORVANTINE_SPEECH_AUDIO, piece.data(), 480, 24000, nullptr);
        hostStream.events(hostStream.context, CORVANTINE_SPEECH_FAILED, nullptr, 0, 0, "超时");
    });
    host.join();
    loop.runUntilIdle();
    ASSERT_NE(stream->feed().audio(), nullptr);
    EXPECT_EQ(stream->feed().audio()->received(), 480u);
    EXPECT_EQ(stream->feed().audio()->failure(), "超时");
    stream.reset();
    EXPECT_EQ(hostStream.closes, 1);
}
