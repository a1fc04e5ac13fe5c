/*
 * Runs outside programs for the tests, keeps a throwaway sound server, records from it, and makes
 * and measures audio. `runProgram` is the base: the server script and pactl both go through it,
 * and the `export` lines the script prints become the environment that later gives the server's
 * address. The recorder works by callbacks, which append samples to a `State` and signal the
 * connection, while its methods take the connection's lock to wait on or copy that state. The
 * sample functions at the end are plain computations on mono floats and share nothing.
 */
#include "PulseTestSupport.h"

#include <fcntl.h>
#include <glib.h>
#include <poll.h>
#include <signal.h>
#include <sndfile.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <numbers>
#include <sstream>

extern char** environ;

namespace corvantine::testing {
namespace {

std::filesystem::path serviceScript() {
    return std::filesystem::path(CORVANTINE_SOURCE_DIR) / "scripts" / "services" / "pulseaudio.sh";
}

}  // namespace

int runProgram(const std::vector<std::string>& argv, const Environment& extra, std::string* output,
               std::chrono::seconds limit) {
    // A map, so that a name in `extra` replaces the inherited value instead of appearing twice in
    // the child's environment.
    Environment merged;
    for (char** entry = environ; *entry; ++entry) {
        std::string text(*entry);
        const auto equals = text.find('=');
        if (equals != std::string::npos) merged[text.substr(0, equals)] = text.substr(equals + 1);
    }
    for (const auto& [name, value] : extra) merged[name] = value;
    std::vector<std::string> envText;
    for (const auto& [name, value] : merged) envText.push_back(name + "=" + value);
    // Pointers are taken only once `envText` is complete: a vector that grows moves its strings,
    // and pointers into short ones would dangle. The arguments below follow the same order.
    std::vector<char*> envp;
    for (auto& text : envText) envp.push_back(text.data());
    envp.push_back(nullptr);
    std::vector<std::string> args = argv;
    std::vector<char*> argp;
    for (auto& arg : args) argp.push_back(arg.data());
    argp.push_back(nullptr);

    int pipeFds[2];
    // Close-on-exec keeps the child from holding the pipe's own descriptors. The duplicate made as
    // its standard output does not carry the flag, so it survives the exec.
    if (pipe2(pipeFds, O_CLOEXEC) != 0) return -1;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDOUT_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    pid_t pid = -1;
    const int spawned = posix_spawnp(&pid, argp[0], &actions, nullptr, argp.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    // While this process held a write end, `read` would never report the end of the output.
    close(pipeFds[1]);
    if (spawned != 0) {
        close(pipeFds[0]);
        return -1;
    }
    std::string collected;
    const auto deadline = std::chrono::steady_clock::now() + limit;
    bool timedOut = false;
    for (;;) {
        // Recomputed on each round, so a program that keeps printing cannot stretch the limit.
        // Less than a millisecond left truncates to 0 and counts as timed out.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            timedOut = true;
            break;
        }
        pollfd fd{pipeFds[0], POLLIN, 0};
        // A timeout or an interrupted poll goes back to the deadline check above rather than
        // ending the run.
        if (poll(&fd, 1, static_cast<int>(left.count())) <= 0) continue;
        char buffer[4096];
        const ssize_t n = read(pipeFds[0], buffer, sizeof buffer);
        if (n <= 0) break;
        collected.append(buffer, static_cast<std::size_t>(n));
    }
    close(pipeFds[0]);
    // The kill comes before `waitpid`, which has no limit of its own and would otherwise wait for
    // a program that may never end.
    if (timedOut) kill(pid, SIGKILL);
    int status = 0;
    waitpid(pid, &status, 0);
    // Filled in on a timeout or a non-zero exit too, with whatever had been read by then.
    if (output) *output = collected;
    if (timedOut || !WIFEXITED(status)) return -1;
    return WEXITSTATUS(status);
}

// Splits at the first `=`, so a value may contain more of them. In `export PULSE_SERVER=unix:/x`
// the `=` is at 19 and the name is the 12 characters from 7, the length of `export `. Values are
// kept as written, quotes included; other lines are skipped and a repeated name keeps its last
// value.
Environment parseExports(const std::string& text) {
    Environment result;
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        if (line.rfind("export ", 0) != 0) continue;
        const auto equals = line.find('=');
        if (equals == std::string::npos) continue;
        result[line.substr(7, equals - 7)] = line.substr(equals + 1);
    }
    return result;
}

// An empty `directory_` means that no folder could be made, and `stop`, `signal`, `kill` and the
// destructor then do nothing. The result of `start` is not reported here: callers ask `running()`.
PrivatePulseServer::PrivatePulseServer() {
    const auto base = std::filesystem::temp_directory_path();
    std::string pattern = (base / "corvantine-pulse-test.XXXXXX").string();
    // `mkdtemp` replaces the X's in place, so `pattern` holds the real path afterwards.
    if (!mkdtemp(pattern.data())) return;
    directory_ = pattern;
    start();
}

PrivatePulseServer::~PrivatePulseServer() {
    if (directory_.empty()) return;
    // Called whatever `running_` says, and before the folder goes, because the script is given
    // that folder to find the server by.
    stop();
    std::error_code ignored;
    // The overload with an error code does not throw on a file system error, which would end the
    // process if it left a destructor.
    std::filesystem::remove_all(directory_, ignored);
}

bool PrivatePulseServer::start() {
    std::string output;
    // The run's own client settings must not leak into the private server's script.
    const int status = runProgram({"bash", serviceScript().string(), "start", directory_.string()}, {}, &output);
    running_ = status == 0;
    // A failed start keeps the earlier exports, so `server()` still gives the previous address.
    if (running_) environment_ = parseExports(output);
    return running_;
}

bool PrivatePulseServer::stop() {
    if (directory_.empty()) return false;
    const int status = runProgram({"bash", serviceScript().string(), "stop", directory_.string()}, {});
    running_ = false;
    return status == 0;
}

// Reads the pid file anew on each call instead of remembering a pid, since a restart brings
// another process.
bool PrivatePulseServer::signal(int number) {
    if (directory_.empty()) return false;
    std::ifstream pidFile(directory_ / "server.pid");
    pid_t pid = -1;
    // The pid must be positive: `kill` takes 0 or a negative number as a process group, which
    // could be the tests' own. The `::` is needed because the class has a `kill` itself.
    return (pidFile >> pid) && pid > 0 && ::kill(pid, number) == 0;
}

bool PrivatePulseServer::pause() { return signal(SIGSTOP); }
bool PrivatePulseServer::resume() { return signal(SIGCONT); }

bool PrivatePulseServer::kill() {
    if (directory_.empty()) return false;
    std::ifstream pidFile(directory_ / "server.pid");
    pid_t pid = -1;
    if (!(pidFile >> pid) || pid <= 0) return false;
    if (::kill(pid, SIGKILL) != 0) return false;
    // Set as soon as the signal is sent, so it holds even if the wait below gives up and returns
    // false.
    running_ = false;
    // The server is no child of ours: whoever inherited it reaps it, maybe never, so a
    // zombie counts as dead.
    const auto gone = [pid] {
        std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
        std::string text;
        if (!std::getline(stat, text)) return true;
        // The state letter follows the program name, which is in parentheses and may itself
        // contain spaces or `)`, hence the search from the end. For `812 (a b) Z 1` the three
        // characters after the last `)` are ` Z `.
        const auto close = text.rfind(')');
        return close == std::string::npos || text.compare(close + 1, 3, " Z ") == 0 ||
               text.compare(close + 1, 3, " X ") == 0;
    };
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!gone()) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        pollfd none{};
        // Polling no descriptors is just a sleep of 10 ms.
        poll(&none, 0, 10);
    }
    return true;
}

std::string PrivatePulseServer::server() const {
    const auto found = environment_.find("PULSE_SERVER");
    return found == environment_.end() ? "unix:" + (directory_ / "native").string() : found->second;
}

int PrivatePulseServer::pactl(const std::vector<std::string>& arguments, std::string* output) const {
    // Qualified because the member's name hides the free function.
    return testing::pactl(server(), arguments, output);
}

std::optional<std::string> sharedPulseServer(std::string* problem) {
    const char* server = std::getenv("PULSE_SERVER");
    // A variable that is set but empty counts as not set.
    if (server && *server) return std::string(server);
    if (problem) {
        *problem =
            "PULSE_SERVER is not set: these tests need the run's private sound server. Start it with "
            "eval \"$(scripts/services/pulseaudio.sh start)\" (scripts/test.sh does this).";
    }
    return std::nullopt;
}

int pactl(const std::string& server, const std::vector<std::string>& arguments, std::string* output) {
    std::vector<std::string> argv{"pactl"};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    return runProgram(argv, {{"PULSE_SERVER", server}}, output, std::chrono::seconds(10));
}

// What the stream callbacks and the recorder's methods share. The callbacks get its raw address as
// userdata, so it lives on the heap and must outlast them.
struct PulseRecorder::State {
    PulseConnection* connection = nullptr;
    pa_stream* stream = nullptr;
    bool ready = false;
    bool failed = false;
    std::size_t channels = 1;
    std::vector<float> samples;
    std::vector<std::pair<std::size_t, std::chrono::steady_clock::time_point>> arrivals;

    static void onState(pa_stream* stream, void* userdata) {
        auto* self = static_cast<State*>(userdata);
        const auto state = pa_stream_get_state(stream);
        if (state == PA_STREAM_READY) self->ready = true;
        // `ready` stays true when a running stream fails later, which is why `waitReady` looks at
        // both flags.
        if (state == PA_STREAM_FAILED || state == PA_STREAM_TERMINATED) self->failed = true;
        self->connection->signal();
    }

    static void onRead(pa_stream* stream, std::size_t, void* userdata) {
        auto* self = static_cast<State*>(userdata);
        const void* data = nullptr;
        std::size_t bytes = 0;
        // Peek can succeed with 0 bytes when the buffer is empty. That ends the loop, because
        // nothing may be dropped then.
        while (pa_stream_readable_size(stream) > 0 && pa_stream_peek(stream, &data, &bytes) == 0 && bytes > 0) {
            // Whole frames: 1920 bytes of stereo are 480 floats, so 240 frames.
            const std::size_t count = bytes / sizeof(float) / self->channels;
            // Noted before appending, so the stored number is the index of this piece's first
            // sample.
            self->arrivals.emplace_back(self->samples.size(), std::chrono::steady_clock::now());
            if (data) {
                const auto* values = static_cast<const float*>(data);
                for (std::size_t i = 0; i < count; ++i) self->samples.push_back(values[i * self->channels]);
            } else {
                // Silence of the same length keeps sample positions in step with time, which
                // `loudSpan` depends on.
                self->samples.insert(self->samples.end(), count, 0.0f);  // a hole
            }
            pa_stream_drop(stream);
        }
        self->connection->signal();
    }
};

PulseRecorder::PulseRecorder(std::shared_ptr<PulseConnection> connection, const std::string& source, int rate,
                             int channels)
    : connection_(std::move(connection)), rate_(rate), state_(std::make_unique<State>()) {
    state_->connection = connection_.get();
    // At least 1, because `onRead` divides by it.
    state_->channels = static_cast<std::size_t>(std::max(channels, 1));
    PulseConnection::Lock lock(*connection_);
    pa_context* context = connection_->awaitContext(std::chrono::seconds(5));
    if (!context) {
        // Failures in construction are only recorded; `waitReady` then returns false without
        // waiting for its limit.
        state_->failed = true;
        return;
    }
    const pa_sample_spec spec{PA_SAMPLE_FLOAT32LE, static_cast<std::uint32_t>(rate),
                              static_cast<std::uint8_t>(state_->channels)};
    state_->stream = pa_stream_new(context, "corvantine-test-recorder", &spec, nullptr);
    if (!state_->stream) {
        state_->failed = true;
        return;
    }
    // Set before connecting, so that no state change is missed.
    pa_stream_set_state_callback(state_->stream, &State::onState, state_.get());
    pa_stream_set_read_callback(state_->stream, &State::onRead, state_.get());
    pa_buffer_attr attr{};
    attr.maxlength = static_cast<std::uint32_t>(-1);
    // Asks for pieces of 5 ms, which sets how finely arrival times can be told apart: 240 frames
    // or 960 bytes for mono at 48 kHz.
    attr.fragsize = static_cast<std::uint32_t>(pa_usec_to_bytes(5'000, &spec));
    // The server may adjust the source's latency to reach that piece size, and may not move the
    // stream to another source, so a recording stays on the one the test named.
    pa_stream_connect_record(state_->stream, source.c_str(), &attr,
                             static_cast<pa_stream_flags_t>(PA_STREAM_ADJUST_LATENCY | PA_STREAM_DONT_MOVE));
}

PulseRecorder::~PulseRecorder() {
    PulseConnection::Lock lock(*connection_);
    if (!state_->stream) return;
    // Callbacks are detached first: disconnecting changes the stream's state, and `state_` is
    // freed soon after.
    pa_stream_set_state_callback(state_->stream, nullptr, nullptr);
    pa_stream_set_read_callback(state_->stream, nullptr, nullptr);
    const auto state = pa_stream_get_state(state_->stream);
    if (state == PA_STREAM_READY || state == PA_STREAM_CREATING) pa_stream_disconnect(state_->stream);
    pa_stream_unref(state_->stream);
}

bool PulseRecorder::waitReady(std::chrono::milliseconds limit) {
    PulseConnection::Lock lock(*connection_);
    connection_->wait([this] { return state_->ready || state_->failed; }, limit);
    return state_->ready && !state_->failed;
}

bool PulseRecorder::waitForMoreFrames(std::size_t frames, std::chrono::milliseconds limit) {
    PulseConnection::Lock lock(*connection_);
    // Counted from the samples held at the call, so earlier ones do not satisfy it. A stream
    // failure ends the wait early with false.
    const std::size_t target = state_->samples.size() + frames;
    return connection_->wait([&] { return state_->failed || state_->samples.size() >= target; }, limit) &&
           !state_->failed;
}

void PulseRecorder::clear() {
    PulseConnection::Lock lock(*connection_);
    // Both go together, because arrivals are indices into the samples.
    state_->samples.clear();
    state_->arrivals.clear();
}

std::vector<float> PulseRecorder::samples() const {
    PulseConnection::Lock lock(*connection_);
    return state_->samples;
}

std::optional<std::chrono::steady_clock::time_point> PulseRecorder::firstLoudArrival(float threshold) const {
    PulseConnection::Lock lock(*connection_);
    const auto& samples = state_->samples;
    const auto loud =
        std::find_if(samples.begin(), samples.end(), [threshold](float v) { return std::fabs(v) > threshold; });
    if (loud == samples.end()) return std::nullopt;
    const auto index = static_cast<std::size_t>(loud - samples.begin());
    std::optional<std::chrono::steady_clock::time_point> when;
    // Finds the last piece that starts at or before the loud sample. With pieces starting at 0,
    // 240 and 480, index 300 gives the arrival time of the one at 240.
    for (const auto& [start, time] : state_->arrivals) {
        if (start > index) break;
        when = time;
    }
    return when;
}

// `done` is checked before the first iteration and after each later one. Iterations block, so the
// timer also serves to wake a loop in which nothing else happens.
bool runGLibUntil(const std::function<bool()>& done, std::chrono::milliseconds limit) {
    bool expired = false;
    const guint timer = g_timeout_add(
        static_cast<guint>(limit.count()),
        [](gpointer flag) -> gboolean {
            *static_cast<bool*>(flag) = true;
            return G_SOURCE_REMOVE;
        },
        &expired);
    while (!done() && !expired) g_main_context_iteration(nullptr, TRUE);
    // A timer that fired has already removed itself. One that has not must go, or it would later
    // write to `expired` after this function returned.
    if (!expired) g_source_remove(timer);
    return done();
}

float peak(const std::vector<float>& samples) {
    float result = 0;
    for (float v : samples) result = std::max(result, std::fabs(v));
    return result;
}

// The result is not normalised: it grows with the square of the sample count, so compare values
// from the same recording only. At a quarter of the rate the coefficient is about 0, and the
// samples 1, 0, -1, 0 give 4.
double tonePower(const std::vector<float>& samples, int rate, double frequency) {
    const double coefficient = 2.0 * std::cos(2.0 * std::numbers::pi * frequency / rate);
    double previous = 0, beforePrevious = 0;
    for (float sample : samples) {
        const double current = sample + coefficient * previous - beforePrevious;
        beforePrevious = previous;
        previous = current;
    }
    return previous * previous + beforePrevious * beforePrevious - coefficient * previous * beforePrevious;
}

double loudSpan(const std::vector<float>& samples, int rate, float threshold) {
    const auto loud = [threshold](float v) { return std::fabs(v) > threshold; };
    const auto first = std::find_if(samples.begin(), samples.end(), loud);
    if (first == samples.end()) return 0;
    const auto last = std::find_if(samples.rbegin(), samples.rend(), loud);
    // `rend() - last` is the index of the last loud sample plus one, so both ends count: with loud
    // samples at 2 to 4 this is 5 - 2 = 3 samples.
    return static_cast<double>(samples.rend() - last - (first - samples.begin())) / rate;
}

bool writeWav(const std::filesystem::path& path, const std::vector<float>& samples, int rate) {
    SF_INFO info{};
    info.samplerate = rate;
    info.channels = 1;
    info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
    SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
    if (!file) return false;
    const auto written = sf_writef_float(file, samples.data(), static_cast<sf_count_t>(samples.size()));
    sf_close(file);
    // Frames equal samples here because the file is mono. An empty vector writes a valid file
    // without audio and returns true.
    return written == static_cast<sf_count_t>(samples.size());
}

std::vector<float> toneBursts(double seconds, int rate, float amplitude) {
    const auto frames = static_cast<std::size_t>(seconds * rate);
    std::vector<float> samples(frames);
    for (std::size_t i = 0; i < frames; ++i) {
        const double t = static_cast<double>(i) / rate;
        // The second condition makes the end loud when it falls into a gap: 4 s would be silent
        // from 3.9 s on, and this fills that last 0.1 s, so `loudSpan` can measure the full
        // length.
        const bool on = std::fmod(t, 0.4) < 0.3 || t > seconds - 0.1;
        samples[i] = on ? static_cast<float>(amplitude * std::sin(2.0 * std::numbers::pi * 440.0 * t)) : 0.0f;
    }
    return samples;
}

}  // namespace corvantine::testing
