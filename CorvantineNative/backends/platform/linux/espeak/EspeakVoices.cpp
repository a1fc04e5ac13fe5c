#include "platform/linux/espeak/EspeakVoices.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <system_error>

#include "platform/linux/espeak/EspeakEngine.h"
#include "platform/linux/espeak/RenderState.h"
#include "platform/linux/espeak/ToolProcess.h"
#include "runtime/Text.h"

namespace corvantine::espeak {
namespace {

using namespace std::chrono_literals;

// How often a running command-line tool is checked. The tool renders a line in about
// 10 ms: a longer interval would be most of the line's synthesis time.
constexpr auto toolPollInterval = 5ms;

std::string errorText(int error) { return std::error_code(error, std::generic_category()).message(); }

// Writes `data` to `path` through a temporary file beside it and a rename, so the tool
// never reads a half-written text.
Result<void> writeFileAtomically(const std::string& path, std::string_view data) {
    std::string temporary = path + ".XXXXXX";
    int fd = mkostemp(temporary.data(), O_CLOEXEC);
    auto failure = [](int error) { return fail("无法写入待朗读的文本（" + errorText(error) + "）。"); };
    if (fd < 0) return failure(errno);
    std::size_t done = 0;
    while (done < data.size()) {
        ssize_t n = write(fd, data.data() + done, data.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            int error = errno;
            close(fd);
            unlink(temporary.c_str());
            return failure(error);
        }
        done += static_cast<std::size_t>(n);
    }
    if (close(fd) != 0 || rename(temporary.c_str(), path.c_str()) != 0) {
        int error = errno;
        unlink(temporary.c_str());
        return failure(error);
    }
    return {};
}

}  // namespace

EspeakVoices::EspeakVoices(MainLoop& loop) : EspeakVoices(loop, Options{}) {}

EspeakVoices::EspeakVoices(MainLoop& loop, Options options)
    : loop_(loop), options_(std::move(options)), catalog_(Engine::listVoices()) {}

EspeakVoices::~EspeakVoices() = default;

const SystemVoice* EspeakVoices::defaultVoice(std::string_view language) const { return catalog_.defaultVoice(language); }

Task<Result<std::string>> EspeakVoices::renderSystem(std::string text, std::string voiceId, std::string language,
                                                     std::string folder) {
    text = text::toValidUtf8(text);
    if (!speakable(text)) co_return fail(VoiceMessages::textRefused);
    const SystemVoice* voice = voiceId.empty() ? defaultVoice(language) : find(voiceId);
    if (!voice || !matches(*voice, language)) co_return fail(VoiceMessages::voiceUnavailable);

    auto state = std::make_shared<RenderState>(folder + "/speech.caf");
    auto deadline = std::make_shared<MainLoop::Timer>();
    std::string identifier = voice->id;
    std::function<void()> afterBuffer = options_.afterBuffer;

    // Named, not a temporary of the co_await expression: GCC 12 destroys such
    // temporaries holding non-trivial captures twice.
    auto rendering = awaitCallback<void>(
        [state, deadline, identifier, text, afterBuffer](MainLoop& loop, Completion<void> done) -> std::function<void()> {
            *deadline = loop.postDelayed(renderLimit, [state, done] {
                if (state->settle(fail(VoiceMessages::systemTimeout))) done(fail(VoiceMessages::systemTimeout));
            });
            loop.runOnWorker([state, identifier, text, afterBuffer, done] {
                // A render that ended while it waited for the library never starts.
                if (!state->settled()) {
                    Engine::Outcome outcome = Engine::synthesize(identifier, text, [&](const short* samples, int count, int rate) {
                        bool more = state->append(samples, count, rate);
                        if (afterBuffer) afterBuffer();
                        return more;
                    });
                    state->finish(outcome);
                }
                done(state->outcome());
            });
            // Cancelled: from now on the synthesizer's buffers stop it.
            return [state] { state->settle(cancelledError()); };
        });
    Result<void> rendered = co_await rendering;

    // Clean-up on every way out: late buffers find the result set and stop the synthesis.
    deadline->cancel();
    state->settle(cancelledError());
    if (!rendered) co_return fail(rendered.error());
    co_return state->path();
}

Task<Result<std::string>> EspeakVoices::renderDefaultEnglish(std::string text, std::string folder) {
    text = text::toValidUtf8(text);
    if (!speakable(text)) co_return fail(VoiceMessages::textRefused);
    const std::string textPath = folder + "/utterance.txt";
    const std::string wavPath = folder + "/speech.wav";
    if (auto written = writeFileAtomically(textPath, text); !written) co_return fail(written.error());

    // The text reaches the tool only through the file; -b 1: the file is UTF-8.
    auto started = ToolProcess::start(
        {options_.toolPath, "-v", defaultEnglishVoice, "-b", "1", "-w", wavPath, "-f", textPath});
    if (!started) co_return fail(started.error());
    std::shared_ptr<ToolProcess> process = std::move(*started);
    speaker_ = process;

    const auto deadline = loop_.now() + renderLimit;
    std::optional<int> status;
    for (;;) {
        if (process->terminated()) break;  // stopSpeaking
        status = process->poll();
        if (status) break;
        if (loop_.now() >= deadline) {
            process->terminate(loop_);
            release(process);
            co_return fail(VoiceMessages::englishTimeout);
        }
        Result<void> slept = co_await sleepFor(toolPollInterval);
        if (!slept) {
            // Cancelled: the tool's output is abandoned, so the tool is ended as well.
            process->terminate(loop_);
            release(process);
            co_return fail(slept.error());
        }
    }
    release(process);
    if (process->terminated()) co_return fail(StudioError::cancelled());
    if (WIFEXITED(*status) && WEXITSTATUS(*status) == 0) co_return wavPath;
    co_return fail(VoiceMessages::englishUnavailable);
}

void EspeakVoices::stopSpeaking() {
    if (!speaker_) return;
    speaker_->terminate(loop_);
    speaker_.reset();
}

void EspeakVoices::release(const std::shared_ptr<ToolProcess>& process) {
    if (speaker_ == process) speaker_.reset();
}

std::unique_ptr<SystemVoices> makeEspeakVoices(MainLoop& loop) { return std::make_unique<EspeakVoices>(loop); }

}  // namespace corvantine::espeak
