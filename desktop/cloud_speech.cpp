#include "cloud_speech.h"

#include <cstring>
#include <span>
#include <utility>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>
#include <nlohmann/json.hpp>

#include "adapters/mt/qwen_mt_client.h"
#include "config/config_location.h"
#include "config/model_studio.h"
#include "credential/credential.h"
#include "credential/local_key_provider.h"
#include "domain/cloud_languages.h"
#include "native_bridge.h"
#include "runtime.h"
#include "util/text.h"

namespace desktop::cloud_speech {
namespace {

namespace stt = tavq_lib::stt;
using tavq_lib::config::ModelStudioEngine;

constexpr std::chrono::seconds kFileCheckInterval{1};
constexpr std::size_t kMaxTextBytes = 20000;  // one utterance's text, well beyond a sentence

std::shared_ptr<CloudSpeech> service;

std::int32_t kind_code(stt::RecognitionEventKind kind) {
    switch (kind) {
        case stt::RecognitionEventKind::partial:
            return CORVANTINE_RECOGNITION_PARTIAL;
        case stt::RecognitionEventKind::sentence:
            return CORVANTINE_RECOGNITION_SENTENCE;
        case stt::RecognitionEventKind::done:
            return CORVANTINE_RECOGNITION_DONE;
        case stt::RecognitionEventKind::failed:
            return CORVANTINE_RECOGNITION_FAILED;
        case stt::RecognitionEventKind::unauthorized:
            return CORVANTINE_RECOGNITION_UNAUTHORIZED;
    }
    return CORVANTINE_RECOGNITION_FAILED;
}

tl::expected<std::vector<tavq_lib::mt::Term>, std::string> parse_terms(std::string_view text) {
    std::vector<tavq_lib::mt::Term> terms;
    if (tavq_lib::util::trim(text).empty()) return terms;
    auto list = nlohmann::json::parse(text.begin(), text.end(), nullptr, false);
    if (list.is_discarded() || !list.is_array()) return tl::unexpected(std::string("术语库格式无效。"));
    for (const auto& entry : list) {
        if (!entry.is_object()) return tl::unexpected(std::string("术语库格式无效。"));
        auto source = entry.find("source");
        auto target = entry.find("target");
        if (source == entry.end() || target == entry.end() || !source->is_string() || !target->is_string())
            return tl::unexpected(std::string("术语库格式无效。"));
        std::string from = source->get<std::string>();
        std::string to = target->get<std::string>();
        if (tavq_lib::util::trim(from).empty()) continue;
        terms.push_back({std::move(from), std::move(to)});
    }
    return terms;
}

}  // namespace

// The library's end of a task: its callback, and whether it may still be called. The
// lock is recursive so that a library that closes the task from inside an event does
// not wait for itself.
struct RecognitionTask::Delivery {
    std::recursive_mutex mutex;
    bool closed = false;
    bool ended = false;  // the final event went out
    CorvantineRecognitionEvents events = nullptr;
    void* context = nullptr;

    void deliver(const stt::RecognitionEvent& event) {
        std::lock_guard lock(mutex);
        if (closed || ended || events == nullptr) return;
        if (event.final()) ended = true;
        try {
            events(context, kind_code(event.kind),
                   event.kind == stt::RecognitionEventKind::done ? nullptr : event.text.c_str());
        } catch (...) {
            // The library's callback is C; nothing is expected, nothing may pass.
        }
    }
};

// What a task needs before it connects, read on the blocking pool.
struct CloudSpeech::Lookup {
    std::string host;
    std::string key;
};

CloudSpeech::CloudSpeech(boost::asio::any_io_executor executor, boost::asio::thread_pool& blocking,
                         CloudSpeechOptions options)
    : executor_(std::move(executor)), blocking_(blocking), options_(std::move(options)) {
    if (options_.store == nullptr) own_store_ = std::make_unique<tavq_lib::credential::LocalKeyProvider>();
    // Lines come every few seconds: one kept connection saves each a TCP and TLS handshake.
    tavq_lib::net::HttpClientOptions http_options{options_.translation_connect, options_.translation_request, 1};
    http_options.keep_connections = true;
    auto http = tavq_lib::net::HttpClient::create(http_options);
    if (http) http_ = std::move(*http);
}

CloudSpeech::~CloudSpeech() = default;

const char* CloudSpeech::languages() {
    static const std::string text = tavq_lib::domain::cloud_languages_json();
    return text.c_str();
}

tl::expected<AppConfig, std::string> CloudSpeech::config() const {
    if (options_.config) return options_.config();
    return tavq_lib::config::config_snapshot();
}

tavq_lib::credential::KeyStore& CloudSpeech::store() {
    return options_.store != nullptr ? *options_.store : *own_store_;
}

bool CloudSpeech::key_available() {
    if (store_has_key_.load()) return true;
    std::lock_guard lock(file_mutex_);
    auto now = std::chrono::steady_clock::now();
    if (!file_checked_at_ || now - *file_checked_at_ >= kFileCheckInterval) {
        file_checked_at_ = now;
        auto read = config();
        file_has_key_ = read && tavq_lib::credential::config_has_model_studio_key(*read);
    }
    return file_has_key_;
}

void CloudSpeech::refresh_key_presence(std::function<void()> done) {
    std::weak_ptr<CloudSpeech> weak = weak_from_this();
    boost::asio::post(blocking_, [weak, done = std::move(done)] {
        if (auto self = weak.lock()) {
            auto stored = self->store().read_key(tavq_lib::credential::account_for(
                tavq_lib::credential::Purpose::recognition));
            self->remember_store_presence(stored && stored->has_value());
        }
        if (done) done();
    });
}

RecognitionTask* CloudSpeech::open(std::string_view language, CorvantineRecognitionEvents events, void* context) {
    auto row = tavq_lib::domain::cloud_language(language);
    if (!row || events == nullptr || !key_available()) return nullptr;

    auto task = std::make_unique<RecognitionTask>();
    task->delivery = std::make_shared<RecognitionTask::Delivery>();
    task->delivery->events = events;
    task->delivery->context = context;
    auto delivery = task->delivery;
    auto strand = boost::asio::make_strand(executor_);
    task->session = stt::FunAsrSession::create(
        strand, [delivery](stt::RecognitionEvent event) { delivery->deliver(event); }, options_.recognition);

    // The key and the host are read anew for every task, away from the main thread.
    auto self = shared_from_this();
    auto lookup = [self]() -> tl::expected<Lookup, std::string> {
        auto read = self->config();
        if (!read) return tl::unexpected(read.error());
        auto host = tavq_lib::config::model_studio_host(*read, ModelStudioEngine::recognition);
        if (!host) return tl::unexpected(host.error());
        bool in_store = false;
        auto key = tavq_lib::credential::model_studio_key(*read, ModelStudioEngine::recognition, self->store(),
                                                          &in_store);
        self->remember_store_presence(in_store);
        if (!key) return tl::unexpected(key.error());
        return Lookup{std::move(*host), std::move(*key)};
    };
    auto run = [](std::shared_ptr<CloudSpeech> owner, std::shared_ptr<stt::FunAsrSession> session,
                  decltype(lookup) job, std::string hint) -> boost::asio::awaitable<void> {
        auto found = co_await runtime::run_blocking(owner->blocking_, std::move(job));
        if (!found) {
            session->end(stt::RecognitionEvent{stt::RecognitionEventKind::failed, found.error()});
            co_return;
        }
        // (The request is named first: GCC 12 destroys a temporary built inside co_await twice.)
        stt::FunAsrRequest request{std::move(found->host), std::move(found->key), std::move(hint)};
        auto running = session->run(std::move(request));
        co_await std::move(running);
    };
    boost::asio::co_spawn(strand, run(self, task->session, std::move(lookup), std::string(row->asr_hint)),
                          boost::asio::detached);
    return task.release();
}

tl::expected<std::string, std::string> CloudSpeech::translate(std::string_view text, std::string_view source,
                                                              std::string_view target,
                                                              std::string_view terms_json) {
    auto source_name = tavq_lib::domain::qwen_mt_language(source);
    auto target_name = tavq_lib::domain::qwen_mt_language(target);
    if (!source_name || !target_name) return tl::unexpected(std::string("云端翻译不支持所选的语言。"));
    if (tavq_lib::util::trim(text).empty()) return std::string();
    if (text.size() > kMaxTextBytes) return tl::unexpected(std::string("要翻译的文本过长。"));
    auto terms = parse_terms(terms_json);
    if (!terms) return tl::unexpected(terms.error());
    if (!http_) return tl::unexpected(std::string("无法连接云端翻译服务，请检查网络后重试。"));

    auto read = config();
    if (!read) return tl::unexpected(read.error());
    auto host = tavq_lib::config::model_studio_host(*read, ModelStudioEngine::translation);
    if (!host) return tl::unexpected(host.error());
    bool in_store = false;
    auto key = tavq_lib::credential::model_studio_key(*read, ModelStudioEngine::translation, store(), &in_store);
    remember_store_presence(in_store);
    if (!key) return tl::unexpected(key.error());

    tavq_lib::mt::QwenMtRequest request;
    request.text = std::string(text);
    request.source_lang = *source_name;
    request.target_lang = *target_name;
    request.terms = std::move(*terms);
    request.model = tavq_lib::config::qwen_mt_model(*read);
    tavq_lib::mt::QwenMtOptions options;
    options.host = std::move(*host);
    options.api_key = std::move(*key);
    options.connect = options_.translation_connect;
    options.request = options_.translation_request;
    return tavq_lib::mt::translate(*http_, request, options);
}

void RecognitionTask::audio(const std::int16_t* samples, std::int64_t count) {
    if (samples == nullptr || count <= 0) return;
    session->push_audio(std::span<const std::int16_t>(samples, static_cast<std::size_t>(count)));
}

void RecognitionTask::finish() { session->finish(); }

void RecognitionTask::close() {
    {
        std::lock_guard lock(delivery->mutex);
        delivery->closed = true;
    }
    session->cancel();
}

void install(std::shared_ptr<CloudSpeech> s) { service = std::move(s); }

namespace {
// Set once at start-up, before anything reads it.
std::shared_ptr<CloudPreference> chosen_preference;
}  // namespace

void install_preference(std::shared_ptr<CloudPreference> p) { chosen_preference = std::move(p); }

std::shared_ptr<CloudPreference> preference() { return chosen_preference; }

bool key_available() noexcept {
    try {
        return service && service->key_available();
    } catch (...) {
        return false;
    }
}

std::int32_t cloud_first() noexcept { return chosen_preference && chosen_preference->cloud_first() ? 1 : 0; }

const CorvantineCloudSpeech* callbacks() {
    static const CorvantineCloudSpeech value = {
        static_cast<std::uint32_t>(sizeof(CorvantineCloudSpeech)),
        &languages,
        &key_state,
        &recognition_open,
        &recognition_audio,
        &recognition_finish,
        &recognition_close,
        &translate,
        &cloud_first,
    };
    return &value;
}

const char* languages() noexcept { return CloudSpeech::languages(); }

std::int32_t key_state() noexcept {
    try {
        return service && service->key_available() ? 1 : 0;
    } catch (...) {
        return 0;
    }
}

void* recognition_open(const char* language, CorvantineRecognitionEvents events, void* context) noexcept {
    try {
        if (!service || language == nullptr) return nullptr;
        return service->open(language, events, context);
    } catch (...) {
        return nullptr;
    }
}

void recognition_audio(void* task, const std::int16_t* samples, std::int64_t count) noexcept {
    try {
        if (task != nullptr) static_cast<RecognitionTask*>(task)->audio(samples, count);
    } catch (...) {
        // Out of memory while copying: the audio is dropped; the session goes on.
    }
}

void recognition_finish(void* task) noexcept {
    try {
        if (task != nullptr) static_cast<RecognitionTask*>(task)->finish();
    } catch (...) {
    }
}

void recognition_close(void* task) noexcept {
    if (task == nullptr) return;
    std::unique_ptr<RecognitionTask> owned(static_cast<RecognitionTask*>(task));
    try {
        owned->close();
    } catch (...) {
    }
}

std::int32_t translate(const char* text, const char* source, const char* target, const char* terms_json,
                       char* output, std::int64_t output_capacity, char* error_buffer,
                       std::int64_t error_capacity) noexcept {
    try {
        if (text == nullptr || source == nullptr || target == nullptr) {
            native_bridge::copy_error_message("翻译参数缺失。", error_buffer, error_capacity);
            return 1;
        }
        if (!tavq_lib::util::valid_utf8(text)) {
            native_bridge::copy_error_message("要翻译的文本不是有效的 UTF-8 文本。", error_buffer, error_capacity);
            return 1;
        }
        if (!service) {
            native_bridge::copy_error_message("此版本的枢澜没有云端翻译。", error_buffer, error_capacity);
            return 1;
        }
        auto translated = service->translate(text, source, target, terms_json != nullptr ? terms_json : "");
        if (!translated) {
            native_bridge::copy_error_message(translated.error(), error_buffer, error_capacity);
            return translated.error() == tavq_lib::stt::kUnauthorizedText ? CORVANTINE_TRANSLATION_UNAUTHORIZED
                                                                          : CORVANTINE_TRANSLATION_FAILED;
        }
        if (output == nullptr || output_capacity <= 0 ||
            translated->size() >= static_cast<std::uint64_t>(output_capacity)) {
            native_bridge::copy_error_message("译文过长。", error_buffer, error_capacity);
            return 1;
        }
        std::memcpy(output, translated->data(), translated->size());
        output[translated->size()] = '\0';
        return 0;
    } catch (...) {
        native_bridge::copy_error_message("云端翻译失败。", error_buffer, error_capacity);
        return 1;
    }
}

}  // namespace desktop::cloud_speech
