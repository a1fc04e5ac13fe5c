#include "EndToEndSupport.h"

#include <functional>

#include <fcntl.h>
#include <glib.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sndfile.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <string_view>
#include <cerrno>
#include <climits>
#include <cstdlib>

#include "bridge/Platform.h"

extern char** environ;

namespace corvantine::testing {
namespace {

// A sound card's period at the latency the capture asks for (10 ms fragments). PipeWire
// plays the FIFO out into its graph at the graph's pace, so a sample reaches the
// recording no sooner than its place in the chunk after the chunk went in: a 20 ms chunk
// held the end of a sentence back by up to 20 ms, which a microphone with a short period
// does not (PulseAudio reads each chunk whole at once).
constexpr std::size_t chunkSamples = speechRate / 100;  // 10 ms
constexpr auto chunkPeriod = std::chrono::milliseconds(10);
// pipewire-pulse reads the FIFO only while the microphone is recorded, one graph cycle at
// a time, so whatever waits in the FIFO when a recording starts stays ahead of the live
// sound for as long as the reader runs: backlog is delay that never drains (PulseAudio
// reads the FIFO all the time). Queued sound is written while the FIFO holds less than
// 60 ms, which keeps the reader from running dry; the silence in between only while it
// holds less than 20 ms, so that a recording starts at most 20 ms behind (with one 10 ms
// chunk as the limit, PipeWire's pipe source heard nothing of a hold-mode utterance).
constexpr int chunkBytes = static_cast<int>(chunkSamples * sizeof(std::int16_t));
constexpr int maxBacklogBytes = 6 * chunkBytes;
constexpr int silenceBacklogBytes = 2 * chunkBytes;

bool runTool(const std::vector<std::string>& argv, const std::vector<std::string>& environmentChanges = {}) {
    ChildProgram tool(argv, environmentChanges);
    const auto status = tool.wait(std::chrono::seconds(60));
    return status && WIFEXITED(*status) && WEXITSTATUS(*status) == 0;
}

std::optional<std::string> environment(const char* name) {
    const char* value = std::getenv(name);
    if (value == nullptr) return std::nullopt;
    return std::string(value);
}

void restore(const char* name, const std::optional<std::string>& value) {
    if (value) {
        setenv(name, value->c_str(), 1);
    } else {
        unsetenv(name);
    }
}

}  // namespace

// ---------------------------------------------------------------- speech

namespace {
/// Speech that `speak` wrote to a WAV file, converted to 16 kHz mono samples.
std::vector<std::int16_t> spokenBy(const std::string& tool, const std::function<bool(const std::string&)>& speak,
                                   std::string* problem) {
    ScratchFolder folder("corvantine-e2e-speech");
    const auto voice = folder.path() / "voice.wav";
    const auto converted = folder.path() / "speech.wav";
    if (!speak(voice.string())) {
        if (problem) *problem = tool + " could not speak the test sentence (is the " + tool + " package installed?)";
        return {};
    }
    if (!runTool(
            {"sox", voice.string(), "-r", std::to_string(speechRate), "-c", "1", "-b", "16", converted.string()})) {
        if (problem) *problem = "sox could not convert " + tool + "'s speech to 16 kHz mono";
        return {};
    }
    SF_INFO info{};
    SNDFILE* file = sf_open(converted.c_str(), SFM_READ, &info);
    if (file == nullptr) {
        if (problem) *problem = "the converted speech cannot be read";
        return {};
    }
    std::vector<std::int16_t> samples(static_cast<std::size_t>(info.frames));
    samples.resize(static_cast<std::size_t>(sf_read_short(file, samples.data(), info.frames)));
    sf_close(file);
    if (samples.empty() && problem) *problem = tool + "'s speech is empty";
    return samples;
}
}  // namespace

std::vector<std::int16_t> speakEnglish(const std::string& sentence, std::string* problem) {
    return spokenBy(
        "flite", [&](const std::string& wav) { return runTool({"flite", "-voice", "slt", "-t", sentence, "-o", wav}); },
        problem);
}

std::vector<std::int16_t> speakMandarin(const std::string& sentence, std::string* problem) {
    // espeak-ng opens a playback stream on the default sink even when it only writes a
    // file. On PipeWire such a passing stream makes the graph choose its drivers anew,
    // and the FIFO-fed test microphone, if recorded meanwhile, can stop reading its FIFO
    // for good. Pointed at no sound server it writes the same file and plays nowhere.
    return spokenBy(
        "espeak-ng",
        [&](const std::string& wav) {
            return runTool({"espeak-ng", "-v", "cmn", "-w", wav, sentence}, {"PULSE_SERVER=unix:/nonexistent/no-sound-server"});
        },
        problem);
}

bool writeSpeechWav(const std::filesystem::path& path, const std::vector<std::int16_t>& samples, double leadSeconds,
                    double tailSeconds) {
    std::vector<std::int16_t> padded(static_cast<std::size_t>(leadSeconds * speechRate), 0);
    padded.insert(padded.end(), samples.begin(), samples.end());
    padded.resize(padded.size() + static_cast<std::size_t>(tailSeconds * speechRate), 0);
    SF_INFO info{};
    info.samplerate = speechRate;
    info.channels = 1;
    info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
    SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
    if (file == nullptr) return false;
    const auto written = sf_write_short(file, padded.data(), static_cast<sf_count_t>(padded.size()));
    sf_close(file);
    return written == static_cast<sf_count_t>(padded.size());
}

ScratchFolder::ScratchFolder(const std::string& prefix) {
    std::string pattern = (std::filesystem::temp_directory_path() / (prefix + ".XXXXXX")).string();
    if (mkdtemp(pattern.data()) != nullptr) path_ = pattern;
}

ScratchFolder::~ScratchFolder() {
    if (path_.empty()) return;
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

// ---------------------------------------------------------------- microphone

MicrophoneFeeder::MicrophoneFeeder(const std::string& fifo) {
    // Non-blocking: opening fails at once when the server does not read the FIFO, and a
    // stalled reader cannot hang the test (writes wait with a bound instead).
    fd_ = open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd_ < 0) return;
    // Sound an earlier feeder left in the FIFO (pipewire-pulse does not read it while
    // nothing records) would come first, before this feeder's: it is read away now.
    const int drain = open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (drain >= 0) {
        char stale[PIPE_BUF];
        while (read(drain, stale, sizeof stale) > 0) {
        }
        close(drain);
    }
    thread_ = std::thread([this] { run(); });
}

MicrophoneFeeder::~MicrophoneFeeder() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    if (thread_.joinable()) thread_.join();
    if (fd_ >= 0) close(fd_);
}

void MicrophoneFeeder::say(const std::vector<std::int16_t>& speech) {
    const auto lastLoud = std::find_if(speech.rbegin(), speech.rend(),
                                       [](std::int16_t v) { return std::abs(static_cast<int>(v)) > quietLevel; });
    std::lock_guard lock(mutex_);
    untilSpeechEnd_ = queued_.size() + static_cast<std::size_t>(speech.rend() - lastLoud);
    speechEnded_.reset();
    backlogAtSpeechEnd_.reset();
    queued_.insert(queued_.end(), speech.begin(), speech.end());
}

std::optional<SteadyTime> MicrophoneFeeder::speechEnded() const {
    std::lock_guard lock(mutex_);
    return speechEnded_;
}

std::optional<std::chrono::microseconds> MicrophoneFeeder::backlogAtSpeechEnd() const {
    std::lock_guard lock(mutex_);
    return backlogAtSpeechEnd_;
}

bool MicrophoneFeeder::drained() const {
    std::lock_guard lock(mutex_);
    return queued_.empty();
}

double MicrophoneFeeder::cpuSeconds() {
    clockid_t clock{};
    timespec used{};
    if (!thread_.joinable() || pthread_getcpuclockid(thread_.native_handle(), &clock) != 0 ||
        clock_gettime(clock, &used) != 0) {
        return 0;
    }
    return static_cast<double>(used.tv_sec) + static_cast<double>(used.tv_nsec) / 1e9;
}

void MicrophoneFeeder::run() {
    // A source that goes away (its module unloaded, its server killed) leaves the FIFO
    // without a reader: the write then fails with EPIPE, which `failed` reports, instead
    // of a SIGPIPE that would end the whole test program. Blocked for this thread only,
    // so that a SIGPIPE of the code under test still shows.
    sigset_t pipeSignal;
    sigemptyset(&pipeSignal);
    sigaddset(&pipeSignal, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipeSignal, nullptr);
    std::vector<std::int16_t> chunk(chunkSamples);
    auto next = std::chrono::steady_clock::now();
    for (;;) {
        bool endsSpeech = false;
        int backlog = 0;
        {
            std::unique_lock lock(mutex_);
            if (wake_.wait_until(lock, next, [this] { return stopping_; })) return;
            next += chunkPeriod;
            // Never blocks, as a sound card never waits for its reader. While the reader
            // lags (pipewire-pulse reads the pipe only while the source is recorded, and
            // then only at the pace of its graph, so a backlog would never drain) the
            // silence of this period is dropped and queued speech waits: the reader
            // never gets more than `maxBacklogBytes` of old sound, and never loses speech.
            const int limit = queued_.empty() ? silenceBacklogBytes : maxBacklogBytes;
            if (ioctl(fd_, FIONREAD, &backlog) == 0 && backlog >= limit) {
                dropped_.fetch_add(chunkSamples);
                continue;
            }
            const std::size_t taken = std::min(chunkSamples, queued_.size());
            std::copy_n(queued_.begin(), taken, chunk.begin());
            std::fill(chunk.begin() + static_cast<std::ptrdiff_t>(taken), chunk.end(), 0);
            queued_.erase(queued_.begin(), queued_.begin() + static_cast<std::ptrdiff_t>(taken));
            if (untilSpeechEnd_ > 0) {
                endsSpeech = untilSpeechEnd_ <= taken;
                untilSpeechEnd_ -= std::min(untilSpeechEnd_, taken);
            }
        }

        // A chunk is smaller than PIPE_BUF, so it goes in whole or not at all; one that
        // finds the pipe full all the same is dropped.
        static_assert(chunkSamples * sizeof(std::int16_t) <= PIPE_BUF);
        ssize_t written = -1;
        do {
            written = write(fd_, chunk.data(), chunk.size() * sizeof(std::int16_t));
        } while (written < 0 && errno == EINTR);
        if (written < 0 && errno == EAGAIN) {
            dropped_.fetch_add(chunk.size());
        } else if (written < 0) {
            failed_ = true;  // EPIPE: no reader any more
            return;
        }
        if (endsSpeech) {
            std::lock_guard lock(mutex_);
            speechEnded_ = std::chrono::steady_clock::now();
            backlogAtSpeechEnd_ = std::chrono::microseconds(static_cast<std::int64_t>(backlog) * 1'000'000 /
                                                            (speechRate * static_cast<int>(sizeof(std::int16_t))));
        }
    }
}

// ---------------------------------------------------------------- programs

ChildProgram::ChildProgram(const std::vector<std::string>& argv, const std::vector<std::string>& environmentChanges) {
    std::vector<std::string> args = argv;
    std::vector<char*> argp;
    for (auto& arg : args) argp.push_back(arg.data());
    argp.push_back(nullptr);
    // The own environment, with each NAME=value of `environmentChanges` in place of NAME.
    std::vector<std::string> changes = environmentChanges;
    std::vector<char*> envp;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        const std::string_view variable(*entry);
        const bool replaced = std::any_of(changes.begin(), changes.end(), [&](const std::string& change) {
            const auto name = change.substr(0, change.find('=') + 1);
            return variable.substr(0, name.size()) == name;
        });
        if (!replaced) envp.push_back(*entry);
    }
    for (auto& change : changes) envp.push_back(change.data());
    envp.push_back(nullptr);
    if (posix_spawnp(&pid_, argp[0], nullptr, nullptr, argp.data(), envp.data()) != 0) pid_ = -1;
}

ChildProgram::~ChildProgram() {
    if (pid_ <= 0 || reaped_) return;
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
}

bool ChildProgram::ended() { return wait(std::chrono::milliseconds(0)).has_value(); }

std::optional<int> ChildProgram::wait(std::chrono::milliseconds limit) {
    if (pid_ <= 0) return std::nullopt;
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!reaped_) {
        int status = 0;
        const pid_t done = waitpid(pid_, &status, WNOHANG);
        if (done == pid_) {
            reaped_ = true;
            status_ = status;
        } else if (done < 0 || std::chrono::steady_clock::now() >= deadline) {
            return std::nullopt;
        } else {
            pollfd none{};
            poll(&none, 0, 10);
        }
    }
    return status_;
}

// ---------------------------------------------------------------- studio

LiveStudio::LiveStudio() : folder_("corvantine-e2e-studio") {
    // Before the platform is made: the defaults store reads its folder at construction.
    savedConfig_ = environment("XDG_CONFIG_HOME");
    std::filesystem::create_directories(folder_.path() / "config");
    setenv("XDG_CONFIG_HOME", (folder_.path() / "config").c_str(), 1);
    savedRuntime_ = environment("XDG_RUNTIME_DIR");
    if (!savedRuntime_ || savedRuntime_->empty()) {
        // The speech output's working folders live there.
        const auto runtime = folder_.path() / "runtime";
        std::filesystem::create_directories(runtime);
        chmod(runtime.c_str(), 0700);
        setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
        setRuntime_ = true;
    }
    loop_ = makeGLibMainLoop();
    bridge_ = std::make_unique<DesktopStudio>(*loop_, makeLinuxPlatform(*loop_));
    // Any window serves: it only has to be there for the translation host.
    bridge_->attach(&window_, HostCallbacks{});
    // The devices reach the studio with the sound server's first reading, a moment after
    // the start; tests begin with them listed.
    runUntil([this] { return !bridge_->studio().devices().empty(); }, std::chrono::seconds(5));
}

LiveStudio::~LiveStudio() {
    if (bridge_) {
        command({{"action", "stop"}});
        // Let stopped streams and posted clean-ups finish before everything goes.
        runUntil([] { return false; }, std::chrono::milliseconds(200));
    }
    bridge_.reset();
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
    loop_.reset();
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
    restore("XDG_CONFIG_HOME", savedConfig_);
    if (setRuntime_) restore("XDG_RUNTIME_DIR", savedRuntime_);
}

nlohmann::json LiveStudio::command(const nlohmann::json& command) {
    auto reply = bridge_->command(command.dump());
    if (!reply) return nullptr;
    return nlohmann::json::parse(*reply, nullptr, false);
}

bool LiveStudio::runUntil(const std::function<bool()>& done, std::chrono::milliseconds limit,
                          std::chrono::milliseconds tick) {
    bool expired = false;
    const guint timer = g_timeout_add(
        static_cast<guint>(limit.count()),
        [](gpointer flag) -> gboolean {
            *static_cast<bool*>(flag) = true;
            return G_SOURCE_REMOVE;
        },
        &expired);
    guint ticker = 0;
    if (tick.count() > 0) {
        ticker = g_timeout_add(
            static_cast<guint>(tick.count()), [](gpointer) -> gboolean { return G_SOURCE_CONTINUE; }, nullptr);
    }
    while (!done() && !expired) g_main_context_iteration(nullptr, TRUE);
    if (ticker != 0) g_source_remove(ticker);
    if (!expired) g_source_remove(timer);
    return done();
}

bool LiveStudio::loadLanguages(std::chrono::milliseconds limit) {
    bool answered = false;
    bridge_->languageOptions([&answered](std::optional<std::string>) { answered = true; });
    runUntil([&] { return answered; }, limit);
    return !bridge_->cachedLanguageOptions().empty();
}

bool LiveStudio::setUp(const std::string& input, const std::string& output, const std::string& source,
                       const std::string& target, const std::string& talkMode, std::string* problem) {
    auto fail = [&](const std::string& what, const nlohmann::json& reply) {
        if (problem) *problem = what + ": " + (reply.is_object() ? reply.value("notice", std::string()) : "no reply");
        return false;
    };
    nlohmann::json reply = command({{"action", "preferences"},
                                    {"preferences",
                                     {{"sourceLanguage", source},
                                      {"targetLanguage", target},
                                      {"voiceId", ""},
                                      {"glossary", nlohmann::json::array()},
                                      {"talkMode", talkMode}}}});
    if (!reply.is_object() || !reply.value("accepted", false)) return fail("preferences refused", reply);
    reply = command({{"action", "input"}, {"id", input}});
    if (!reply.is_object() || reply.value("inputId", std::string()) != input) return fail("input not chosen", reply);
    reply = command({{"action", "output"}, {"id", output}});
    if (!reply.is_object() || reply.value("outputId", std::string()) != output) {
        return fail("output not chosen", reply);
    }
    return true;
}

std::vector<nlohmann::json> linesOf(const nlohmann::json& snapshot, const std::string& speaker) {
    std::vector<nlohmann::json> lines;
    if (!snapshot.is_object() || !snapshot.contains("lines")) return lines;
    for (const auto& line : snapshot["lines"]) {
        if (line.value("speaker", std::string()) == speaker) lines.push_back(line);
    }
    return lines;
}

}  // namespace corvantine::testing
