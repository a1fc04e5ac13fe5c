#include <glib.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sndfile.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <cerrno>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "platform/linux/espeak/EspeakVoices.h"
#include "runtime/Collation.h"
#include "testing/ManualLoop.h"

using namespace corvantine;
using namespace corvantine::espeak;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

const std::string englishLine = "The quick brown fox jumps over the lazy dog near the river bank.";

/// A private folder, removed with everything in it.
class TempFolder {
public:
    TempFolder() {
        std::string pattern = (fs::temp_directory_path() / "corvantine-voices-XXXXXX").string();
        path_ = mkdtemp(pattern.data());
    }
    ~TempFolder() {
        std::error_code ignored;
        fs::remove_all(path_, ignored);
    }
    const std::string& path() const { return path_; }
    std::string operator/(const std::string& name) const { return path_ + "/" + name; }
    std::set<std::string> entries() const {
        std::set<std::string> names;
        for (const auto& e : fs::directory_iterator(path_)) names.insert(e.path().filename().string());
        return names;
    }

private:
    std::string path_;
};

struct SoundInfo {
    int rate = 0;
    int channels = 0;
    int format = 0;
    sf_count_t frames = 0;
    double seconds() const { return rate ? static_cast<double>(frames) / rate : 0; }
};

std::optional<SoundInfo> readSound(const std::string& path) {
    SF_INFO info{};
    SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
    if (!file) return std::nullopt;
    sf_close(file);
    return SoundInfo{info.samplerate, info.channels, info.format, info.frames};
}

std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

void writeScript(const std::string& path, const std::string& body) {
    std::ofstream(path) << "#!/bin/sh\n" << body;
    chmod(path.c_str(), 0755);
}

bool processGone(pid_t pid) { return kill(pid, 0) == -1 && errno == ESRCH; }

template <class T>
Result<T> runManual(corvantine::testing::ManualLoop& loop, Task<Result<T>> task) {
    std::optional<Result<T>> result;
    spawn(loop, std::move(task), [&](Result<T> r) { result = std::move(r); });
    loop.runUntilIdle();
    EXPECT_TRUE(result.has_value()) << "the task is still waiting";
    if (!result) return fail("still waiting");
    return std::move(*result);
}

template <class T>
Result<T> runGLib(MainLoop& loop, Task<Result<T>> task) {
    std::optional<Result<T>> result;
    spawn(loop, std::move(task), [&](Result<T> r) { result = std::move(r); });
    // Each iteration blocks until a source is ready; bounded by the test's time limit.
    while (!result) g_main_context_iteration(nullptr, TRUE);
    return std::move(*result);
}

// ---------------------------------------------------------------------------------------
// The voice list

TEST(EspeakVoiceList, HasTheEnglishAndChineseVoicesWithProperTags) {
    corvantine::testing::ManualLoop loop;
    EspeakVoices voices(loop);
    ASSERT_GT(voices.voices().size(), 50u);

    const SystemVoice* english = voices.find("gmw/en-US");
    ASSERT_NE(english, nullptr);
    EXPECT_EQ(english->name, "English (America)");
    EXPECT_EQ(english->language, "en-US");

    const SystemVoice* chinese = voices.find("sit/cmn-Latn-pinyin");
    ASSERT_NE(chinese, nullptr);
    EXPECT_EQ(chinese->language, "zh");
    EXPECT_EQ(voices.find("sit/cmn"), nullptr) << "plain Mandarin reads pinyin as English";

    std::set<std::string> ids;
    for (const SystemVoice& v : voices.voices()) {
        EXPECT_TRUE(ids.insert(v.id).second) << "duplicate id " << v.id;
        EXPECT_FALSE(v.name.empty());
        EXPECT_NE(v.language.find_first_of("abcdefghijklmnopqrstuvwxyz"), std::string::npos) << v.id;
    }

    EXPECT_EQ(voices.defaultVoice("en-US")->id, "gmw/en-US");
    EXPECT_EQ(voices.defaultVoice("zh")->id, "sit/cmn-Latn-pinyin");
}

TEST(EspeakVoiceList, NativeVoicesFitTheLanguageAndAreSortedByName) {
    corvantine::testing::ManualLoop loop;
    EspeakVoices voices(loop);

    auto chinese = voices.nativeVoices("zh");
    ASSERT_EQ(chinese.size(), 1u);
    EXPECT_EQ(chinese[0].id, "system:sit/cmn-Latn-pinyin");
    EXPECT_TRUE(voices.nativeVoices("zh-Hans").empty()) << "zh-Hans needs a voice tagged with the script";

    auto english = voices.nativeVoices("en");
    ASSERT_GE(english.size(), 5u);
    bool hasAmerican = false;
    for (std::size_t i = 0; i < english.size(); ++i) {
        EXPECT_EQ(english[i].id.rfind("system:gmw/en", 0), 0u) << english[i].id;
        hasAmerican = hasAmerican || english[i].id == "system:gmw/en-US";
        if (i > 0) {
            EXPECT_LE(collation::compareLocalized(english[i - 1].name, english[i].name), 0);
        }
    }
    EXPECT_TRUE(hasAmerican);

    EXPECT_TRUE(voices.nativeVoices("tlh").empty());
}

// ---------------------------------------------------------------------------------------
// Rendering with the library

struct RenderCase {
    const char* label;
    const char* voiceId;
    const char* language;
    std::string text;
    double minSeconds;
    double maxSeconds;
};

class EspeakRenderSystem : public ::testing::TestWithParam<RenderCase> {};

TEST_P(EspeakRenderSystem, WritesMonoCafAsLongAsTheSpeech) {
    const RenderCase& c = GetParam();
    corvantine::testing::ManualLoop loop;
    EspeakVoices voices(loop);
    TempFolder folder;

    auto path = runManual(loop, voices.renderSystem(c.text, c.voiceId, c.language, folder.path()));
    ASSERT_TRUE(path) << path.error().message();
    EXPECT_EQ(*path, folder / "speech.caf");

    auto sound = readSound(*path);
    ASSERT_TRUE(sound);
    EXPECT_EQ(sound->rate, 22050);
    EXPECT_EQ(sound->channels, 1);
    EXPECT_EQ(sound->format, SF_FORMAT_CAF | SF_FORMAT_PCM_16);
    EXPECT_GT(sound->seconds(), c.minSeconds);
    EXPECT_LT(sound->seconds(), c.maxSeconds);
    EXPECT_EQ(loop.pendingTimers(), 0u) << "the time limit is cancelled";
}

// About 175 words a minute for English; three to five syllables a second for Chinese.
INSTANTIATE_TEST_SUITE_P(
    Voices, EspeakRenderSystem,
    ::testing::Values(RenderCase{"English", "gmw/en-US", "en-US", englishLine, 2.5, 7.0},
                      RenderCase{"Chinese", "sit/cmn-Latn-pinyin", "zh", "今天天气很好，我们一起去公园散步吧。", 2.0, 8.0},
                      RenderCase{"ChineseByDefault", "", "zh", "你好，欢迎收听。", 1.0, 5.0},
                      RenderCase{"SpanishByDefault", "", "es", "Buenos días a todos, gracias por venir.", 1.5, 6.0}),
    [](const auto& info) { return std::string(info.param.label); });

struct RefusalCase {
    const char* label;
    const char* voiceId;
    const char* language;
    std::string text;
    const char* message;
};

class EspeakRenderSystemRefusal : public ::testing::TestWithParam<RefusalCase> {};

TEST_P(EspeakRenderSystemRefusal, FailsWithItsMessageAndLeavesNoFile) {
    const RefusalCase& c = GetParam();
    corvantine::testing::ManualLoop loop;
    EspeakVoices voices(loop);
    TempFolder folder;

    auto path = runManual(loop, voices.renderSystem(c.text, c.voiceId, c.language, folder.path()));
    ASSERT_FALSE(path);
    EXPECT_EQ(path.error().message(), c.message);
    EXPECT_FALSE(path.error().isCancellation());
    EXPECT_TRUE(folder.entries().empty());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, EspeakRenderSystemRefusal,
    ::testing::Values(
        RefusalCase{"MissingVoice", "nosuch", "en", "Hello.", VoiceMessages::voiceUnavailable},
        RefusalCase{"PathAsVoice", "../../../../etc/passwd", "en", "Hello.", VoiceMessages::voiceUnavailable},
        RefusalCase{"PlainMandarin", "sit/cmn", "zh", "你好。", VoiceMessages::voiceUnavailable},
        RefusalCase{"OtherLanguage", "gmw/en-US", "zh", "你好。", VoiceMessages::voiceUnavailable},
        RefusalCase{"ScriptMismatch", "sit/cmn-Latn-pinyin", "zh-Hans", "你好。", VoiceMessages::voiceUnavailable},
        RefusalCase{"NoDefaultVoice", "", "tlh", "Qapla'", VoiceMessages::voiceUnavailable},
        RefusalCase{"CommandMarks", "gmw/en-US", "en", "Say [[slnc 100]] this.", VoiceMessages::textRefused},
        RefusalCase{"TooLong", "gmw/en-US", "en", std::string(1201, 'a'), VoiceMessages::textRefused},
        RefusalCase{"EmptyText", "gmw/en-US", "en", "", VoiceMessages::emptyAudio},
        RefusalCase{"OnlySpaces", "gmw/en-US", "en", "   \n ", VoiceMessages::emptyAudio}),
    [](const auto& info) { return std::string(info.param.label); });

// Cancelling while the synthesizer is writing: the render ends with the cancellation
// error at once, the file is closed where it stood, the synthesizer's later buffers
// neither grow nor reopen it, and the synthesizer is free for the next render.
TEST(EspeakRenderSystemCancel, MidRenderStopsAndIgnoresLateBuffers) {
    auto loop = makeGLibMainLoop();
    TempFolder folder;
    TempFolder second;
    const std::string speech = folder / "speech.caf";

    std::mutex mutex;
    std::condition_variable changed;
    bool writing = false;
    bool release = false;
    int buffersAfterRelease = 0;
    EspeakVoices::Options options;
    options.afterBuffer = [&] {
        std::unique_lock lock(mutex);
        if (release) {
            ++buffersAfterRelease;
            return;
        }
        if (!writing && fs::exists(speech)) {
            // Hold the synthesizer here, with sound already in the file.
            writing = true;
            changed.notify_all();
            changed.wait(lock, [&] { return release; });
        }
    };
    EspeakVoices voices(*loop, options);

    std::string longText;
    for (int i = 0; i < 15; ++i) longText += englishLine + " ";
    std::optional<Result<std::string>> result;
    TaskHandle handle = spawn(*loop, voices.renderSystem(longText, "gmw/en-US", "en-US", folder.path()),
                              [&](Result<std::string> r) { result = std::move(r); });
    g_main_context_iteration(nullptr, TRUE);  // the task starts and hands the text to a worker
    {
        std::unique_lock lock(mutex);
        ASSERT_TRUE(changed.wait_for(lock, 60s, [&] { return writing; }));
    }

    handle.cancel();
    while (!result) g_main_context_iteration(nullptr, TRUE);
    ASSERT_FALSE(*result);
    EXPECT_TRUE(result->error().isCancellation());
    auto atCancel = readSound(speech);
    ASSERT_TRUE(atCancel) << "the file is complete and readable";
    EXPECT_GT(atCancel->frames, 0);

    {
        std::lock_guard lock(mutex);
        release = true;
    }
    changed.notify_all();

    // The next render (of another instance: the library is shared) waits for the
    // library; when it is done, the first has ended.
    EspeakVoices other(*loop);
    auto next = runGLib(*loop, other.renderSystem("Next line.", "gmw/en-US", "en-US", second.path()));
    ASSERT_TRUE(next) << next.error().message();

    auto afterwards = readSound(speech);
    ASSERT_TRUE(afterwards);
    EXPECT_EQ(afterwards->frames, atCancel->frames) << "late buffers were written";
    EXPECT_LE(buffersAfterRelease, 1) << "the synthesizer was not stopped";
    EXPECT_LT(atCancel->seconds(), 30.0);
}

// ---------------------------------------------------------------------------------------
// The default English voice through the command line

TEST(EspeakDefaultEnglish, WritesWavAndKeepsTheTextOffTheCommandLine) {
    auto loop = makeGLibMainLoop();
    TempFolder tools;
    TempFolder folder;
    // A wrapper that records its arguments, then runs the real command line.
    const std::string recorded = tools / "argv";
    writeScript(tools / "espeak-ng", "printf '%s\\n' \"$@\" > '" + recorded + "'\nexec /usr/bin/espeak-ng \"$@\"\n");
    EspeakVoices::Options options;
    options.toolPath = tools / "espeak-ng";
    EspeakVoices voices(*loop, options);

    const std::string text = "Please read the confidential sentence aloud; $(touch pwned) `id` -x --help";
    auto path = runGLib(*loop, voices.renderDefaultEnglish(text, folder.path()));
    ASSERT_TRUE(path) << path.error().message();
    EXPECT_EQ(*path, folder / "speech.wav");

    auto sound = readSound(*path);
    ASSERT_TRUE(sound);
    EXPECT_EQ(sound->rate, 22050);
    EXPECT_EQ(sound->channels, 1);
    EXPECT_GT(sound->seconds(), 2.0);

    EXPECT_EQ(readFile(folder / "utterance.txt"), text);
    std::string argv = readFile(recorded);
    EXPECT_EQ(argv, "-v\nen-us\n-b\n1\n-w\n" + folder / "speech.wav" + "\n-f\n" + folder / "utterance.txt" + "\n");
    EXPECT_EQ(argv.find("confidential"), std::string::npos);
    EXPECT_EQ(folder.entries(), (std::set<std::string>{"speech.wav", "utterance.txt"}));
}

TEST(EspeakDefaultEnglish, RealCommandLineSpeaksEnglish) {
    auto loop = makeGLibMainLoop();
    EspeakVoices voices(*loop);
    TempFolder folder;
    auto path = runGLib(*loop, voices.renderDefaultEnglish(englishLine, folder.path()));
    ASSERT_TRUE(path) << path.error().message();
    auto sound = readSound(*path);
    ASSERT_TRUE(sound);
    EXPECT_GT(sound->seconds(), 2.5);
    EXPECT_LT(sound->seconds(), 7.0);
}

TEST(EspeakDefaultEnglish, FailuresOfTheToolAndTheText) {
    auto loop = makeGLibMainLoop();
    struct Case {
        const char* tool;
        std::string text;
        std::string messageStart;
        bool writesText;
    };
    const Case cases[] = {
        {"/bin/false", "Hello.", VoiceMessages::englishUnavailable, true},
        {"/nonexistent/espeak-ng", "Hello.", "无法启动语音合成程序（", true},
        {"/usr/bin/espeak-ng", "Hello [[h@l'oU]]", VoiceMessages::textRefused, false},
        {"/usr/bin/espeak-ng", std::string(1201, 'a'), VoiceMessages::textRefused, false},
    };
    for (const Case& c : cases) {
        EspeakVoices::Options options;
        options.toolPath = c.tool;
        EspeakVoices voices(*loop, options);
        TempFolder folder;
        auto path = runGLib(*loop, voices.renderDefaultEnglish(c.text, folder.path()));
        ASSERT_FALSE(path) << c.tool;
        EXPECT_EQ(path.error().message().rfind(c.messageStart, 0), 0u) << path.error().message();
        EXPECT_EQ(folder.entries(), c.writesText ? std::set<std::string>{"utterance.txt"} : std::set<std::string>{});
    }
}

// A tool that never finishes: the time limit, cancellation and `stopSpeaking` each end
// the render with their error and leave no process behind. Virtual time: the handshake
// through a FIFO tells the test the tool runs.
TEST(EspeakDefaultEnglish, HangingToolIsEndedByTimeLimitCancelAndStop) {
    enum class Ending { timeLimit, cancel, stop };
    for (Ending ending : {Ending::timeLimit, Ending::cancel, Ending::stop}) {
        SCOPED_TRACE(static_cast<int>(ending));
        corvantine::testing::ManualLoop loop;
        TempFolder tools;
        TempFolder folder;
        const std::string fifo = tools / "started";
        ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
        writeScript(tools / "espeak-ng", "echo $$ > '" + fifo + "'\nexec sleep 300\n");
        EspeakVoices::Options options;
        options.toolPath = tools / "espeak-ng";
        EspeakVoices voices(loop, options);

        std::optional<Result<std::string>> result;
        TaskHandle handle = spawn(loop, voices.renderDefaultEnglish("Hello.", folder.path()),
                                  [&](Result<std::string> r) { result = std::move(r); });
        loop.runUntilIdle();
        pid_t pid = 0;
        std::ifstream(fifo) >> pid;  // blocks until the tool has started
        ASSERT_GT(pid, 0);

        loop.advance(14s);
        ASSERT_FALSE(result) << "still within the time limit";
        ASSERT_FALSE(processGone(pid));

        switch (ending) {
        case Ending::timeLimit:
            loop.advance(1s);
            break;
        case Ending::cancel:
            handle.cancel();
            loop.runUntilIdle();
            break;
        case Ending::stop:
            voices.stopSpeaking();
            loop.advance(40ms);
            break;
        }
        ASSERT_TRUE(result);
        ASSERT_FALSE(*result);
        if (ending == Ending::timeLimit) {
            EXPECT_EQ(result->error().message(), VoiceMessages::englishTimeout);
        } else {
            EXPECT_TRUE(result->error().isCancellation());
        }
        loop.runUntilIdle();  // the reaping job
        EXPECT_TRUE(processGone(pid)) << "the tool still runs or was not reaped";
        voices.stopSpeaking();  // nothing left to stop
    }
}

}  // namespace
