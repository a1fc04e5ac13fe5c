#include "voice.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include "adapters/audio/wav.h"
#include "adapters/tts/engine_registry.h"
#include "adapters/tts/minimax_service.h"
#include "adapters/tts/tts_factory.h"
#include "config/config_location.h"
#include "credential/credential.h"
#include "credential/local_key_provider.h"
#include "domain/language.h"
#include "util/text.h"

namespace desktop::voice {
namespace {

namespace fs = std::filesystem;
namespace tts = tavq_lib::tts;
using Samples = std::vector<std::int16_t>;

tl::expected<std::string, std::string> fail(std::string text) {
    return tl::unexpected(std::move(text));
}

// The temporary file beside the target, deleted unless it was moved into place.
class TempFile {
public:
    static tl::expected<TempFile, std::string> create(const fs::path& folder) {
        static constexpr char kAlphabet[] =
            "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
        for (int attempt = 0; attempt < 100; ++attempt) {
            unsigned char random[6];
            if (getrandom(random, sizeof random, 0) != static_cast<ssize_t>(sizeof random))
                return tl::unexpected(std::string(std::strerror(errno)));
            std::string name = ".tmp";
            for (unsigned char r : random) name += kAlphabet[r % 62];
            fs::path path = folder / name;
            int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
            if (fd >= 0) {
                ::close(fd);
                return TempFile(path);
            }
            if (errno != EEXIST) return tl::unexpected(std::string(std::strerror(errno)));
        }
        return tl::unexpected(std::string(std::strerror(EEXIST)));
    }
    TempFile(TempFile&& other) noexcept : path_(std::move(other.path_)) { other.path_.clear(); }
    TempFile& operator=(TempFile&&) = delete;
    ~TempFile() {
        if (!path_.empty()) ::unlink(path_.c_str());
    }
    const fs::path& path() const { return path_; }
    void release() { path_.clear(); }

private:
    explicit TempFile(fs::path path) : path_(std::move(path)) {}
    fs::path path_;
};

// Moves `from` to `to` unless something exists at `to`; never replaces.
Status persist(const fs::path& from, const fs::path& to) {
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return {};
    int error = errno;
    if (error == EINVAL || error == ENOSYS || error == ENOTSUP) {
        // File systems without RENAME_NOREPLACE: link refuses an existing target too.
        if (::link(from.c_str(), to.c_str()) == 0) {
            ::unlink(from.c_str());
            return {};
        }
        error = errno;
    }
    return Status(tl::unexpect, std::string("failed to persist temporary file: ") + std::strerror(error));
}

tavq_lib::credential::KeyStore& store_or_default(tavq_lib::credential::KeyStore* store,
                                                  std::unique_ptr<tavq_lib::credential::KeyStore>& owned) {
    if (store != nullptr) return *store;
    owned = std::make_unique<tavq_lib::credential::LocalKeyProvider>();
    return *owned;
}

// connect, one sentence, chunks until the final one, finish. Each non-empty piece goes to
// `sink` as it arrives; over kMaxSamples in all is "合成音频过长", a final chunk with no
// audio before it "MiniMax 返回了空音频". The session is owned here so that it ends with
// the runtime whatever happens.
boost::asio::awaitable<void> run_session(std::unique_ptr<tts::TtsSession> session, tts::TtsConfig request,
                                         const AudioSink& sink, std::optional<Status>& outcome) {
    auto end = [&](Status result) { outcome = std::move(result); };
    if (auto connected = co_await session->connect(); !connected) co_return end(Status(tl::unexpect, connected.error()));
    if (auto sent = co_await session->synthesize(std::move(request)); !sent)
        co_return end(Status(tl::unexpect, sent.error()));
    const auto rate = session->sample_rate();
    std::size_t total = 0;
    for (;;) {
        auto chunk = co_await session->next_chunk();
        if (!chunk) co_return end(Status(tl::unexpect, chunk.error()));
        if (!*chunk) continue;
        if (total + (*chunk)->samples.size() > kMaxSamples) co_return end(Status(tl::unexpect, "合成音频过长"));
        total += (*chunk)->samples.size();
        if (!(*chunk)->samples.empty()) sink((*chunk)->samples, rate);
        if ((*chunk)->is_final) {
            co_await session->finish();
            if (total == 0) co_return end(Status(tl::unexpect, "MiniMax 返回了空音频"));
            co_return end(Status{});
        }
    }
}

// The text and voice of a line, checked: the first two steps of every cloud render.
struct Line {
    std::string voice;
    std::string text;
};
tl::expected<Line, std::string> check_line(std::string_view text, std::string_view voice_id) {
    auto voice = provider_id(voice_id);
    if (!voice) return tl::unexpected(voice.error());
    auto trimmed = tavq_lib::util::trim(text);
    if (trimmed.empty() || tavq_lib::util::count_scalars(trimmed) > kMaxTextScalars)
        return tl::unexpected(std::string("合成文本长度无效"));
    return Line{std::move(*voice), std::string(trimmed)};
}

// The steps after the line's own checks: hint, configuration, session, then the session
// driven on a runtime of this thread alone within the overall limit.
Status speak(const Line& line, std::string_view language, const AudioSink& sink, const RenderOptions& options,
             RenderStop* stop) {
    auto hint = language_hint(language);
    auto config = tavq_lib::config::config_snapshot();
    if (!config) return Status(tl::unexpect, config.error());
    auto session = speech_session(*config, line.voice, hint, options);
    if (!session) return Status(tl::unexpect, session.error());

    std::optional<Status> outcome;
    {
        boost::asio::io_context runtime(1);
        boost::asio::co_spawn(runtime,
                              run_session(std::move(*session), tts::TtsConfig::sentence(line.text, line.voice, hint),
                                          sink, outcome),
                              boost::asio::detached);
        if (stop != nullptr && !stop->bind(&runtime)) return Status(tl::unexpect, std::string(kStopped));
        runtime.run_for(options.overall);
        if (stop != nullptr) stop->unbind();
    }
    if (stop != nullptr && stop->stopped()) return Status(tl::unexpect, std::string(kStopped));
    if (!outcome) return Status(tl::unexpect, "MiniMax 合成超时");
    return *outcome;
}

Status render(std::string_view text, std::string_view language, std::string_view voice_id,
              std::string_view output_path, const RenderOptions& options) {
    auto line = check_line(text, voice_id);
    if (!line) return Status(tl::unexpect, line.error());

    const fs::path output(output_path);
    struct stat existing;
    if (!output.is_absolute() || output.extension() != ".wav" ||
        ::lstat(output.c_str(), &existing) == 0)
        return Status(tl::unexpect, "合成结果需要新的 WAV 文件路径");
    if (!output.has_parent_path() || output.parent_path() == output)
        return Status(tl::unexpect, "合成结果路径无效");

    auto temp = TempFile::create(output.parent_path());
    if (!temp) return Status(tl::unexpect, temp.error());

    Samples buffer;
    std::uint32_t rate = 0;
    auto collect = [&](const std::vector<std::int16_t>& samples, std::uint32_t r) {
        rate = r;
        buffer.insert(buffer.end(), samples.begin(), samples.end());
    };
    if (auto spoken = speak(*line, language, collect, options, nullptr); !spoken) return spoken;

    if (auto written = tavq_lib::audio::write_pcm_wav(temp->path(), rate, buffer); !written)
        return written;
    if (auto moved = persist(temp->path(), output); !moved) return moved;
    temp->release();
    return {};
}

}  // namespace

tl::expected<std::string, std::string> provider_id(std::string_view voice_id) {
    constexpr std::string_view kPrefix = "minimax:";
    if (voice_id.size() >= kPrefix.size() && voice_id.substr(0, kPrefix.size()) == kPrefix)
        voice_id.remove_prefix(kPrefix.size());
    bool valid = !voice_id.empty() && voice_id.size() <= 256 && voice_id.front() != ' ' &&
                 voice_id.back() != ' ';
    for (char c : voice_id)
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
              c == ' ' || c == '(' || c == ')' || c == '-' || c == '_'))
            valid = false;
    if (!valid) return fail("MiniMax 音色 ID 无效");
    return std::string(voice_id);
}

tl::expected<std::string, std::string> provider_host(const AppConfig& config) {
    auto host = config.extra(tts::kMiniMaxSpeechEngine, "host")
                    .value_or(std::string(tts::minimax::kMainlandHost));
    if (!tts::minimax::is_official_host(host)) return fail("MiniMax host 必须是官方 API 域名");
    return host;
}

std::string language_hint(std::string_view language) {
    auto head = language.substr(0, language.find_first_of("-_"));
    if (head == "yue") return "Chinese,Yue";
    if (tavq_lib::domain::by_code(head)) return std::string(head);
    return "auto";
}

tl::expected<std::string, std::string> credential(const AppConfig& config,
                                                  tavq_lib::credential::Purpose purpose,
                                                  tavq_lib::credential::KeyStore* store) {
    std::unique_ptr<tavq_lib::credential::KeyStore> owned;
    return tavq_lib::credential::credential(config, purpose, store_or_default(store, owned));
}

Status voice_save_key(std::string_view key, tavq_lib::credential::Purpose purpose,
                      tavq_lib::credential::KeyStore* store) {
    std::unique_ptr<tavq_lib::credential::KeyStore> owned;
    return tavq_lib::credential::save_key(key, purpose, store_or_default(store, owned));
}

tl::expected<std::unique_ptr<tts::TtsSession>, std::string> speech_session(
    const AppConfig& config, std::string_view voice_id, std::string_view language_hint,
    const RenderOptions& options) {
    using Result = tl::expected<std::unique_ptr<tts::TtsSession>, std::string>;
    auto voice = provider_id(voice_id);
    if (!voice) return Result(tl::unexpect, voice.error());
    tts::TtsBuildOptions build_options{*voice, std::string(language_hint), std::nullopt, std::nullopt};
    auto host = provider_host(config);
    if (!host) return Result(tl::unexpect, host.error());
    build_options = build_options.with_host(*host).with_group_id(
        config.extra(tts::kMiniMaxSpeechEngine, "GroupId"));
    auto key = credential(config, tavq_lib::credential::Purpose::speech, options.store);
    if (!key) return Result(tl::unexpect, key.error());
    return tts::build(tts::kMiniMaxSpeechEngine, *key, build_options, options.session);
}

bool RenderStop::bind(boost::asio::io_context* runtime) {
    std::lock_guard lock(mutex_);
    runtime_ = runtime;
    return !stopped_;
}

void RenderStop::unbind() {
    std::lock_guard lock(mutex_);
    runtime_ = nullptr;
}

void RenderStop::stop() {
    std::lock_guard lock(mutex_);
    stopped_ = true;
    if (runtime_ != nullptr) runtime_->stop();
}

bool RenderStop::stopped() const {
    std::lock_guard lock(mutex_);
    return stopped_;
}

Status stream_speech(std::string_view text, std::string_view language, std::string_view voice_id,
                     const AudioSink& sink, const RenderOptions& options, RenderStop* stop) {
    try {
        auto line = check_line(text, voice_id);
        if (!line) return Status(tl::unexpect, line.error());
        return speak(*line, language, sink, options, stop);
    } catch (const std::exception& e) {
        return Status(tl::unexpect, std::string("合成失败：") + e.what());
    }
}

Status render_wav(std::string_view text, std::string_view language, std::string_view voice_id,
                  std::string_view output_path) {
    return render_wav(text, language, voice_id, output_path, RenderOptions{});
}

Status render_wav(std::string_view text, std::string_view language, std::string_view voice_id,
                  std::string_view output_path, const RenderOptions& options) {
    try {
        return render(text, language, voice_id, output_path, options);
    } catch (const std::exception& e) {
        // Nothing here is expected to throw but allocation; the caller still gets a text.
        return Status(tl::unexpect, std::string("合成失败：") + e.what());
    }
}

}  // namespace desktop::voice
