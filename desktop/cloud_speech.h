// The program's side of the native library's cloud speech: recognition with Fun-ASR
// realtime and translation with Qwen-MT (Alibaba Cloud Model Studio) for the languages and
// pairs the device cannot serve, behind the C callbacks of CorvantineCloudSpeech.
//
// Recognition tasks run on the program's async runtime (one strand each); their key and
// settings are read anew for every task on the blocking pool, never on the main thread.
// Translation runs on the library's worker thread that calls it and blocks it. Events of a
// task go to the library from a runtime thread, under the task's lock, so that none
// arrives once recognition_close has returned. No key appears in any event or message.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/thread_pool.hpp>
#include <tl/expected.hpp>

#include "CorvantineNative.h"
#include "cloud_preference.h"
#include "adapters/net/http_client.h"
#include "adapters/stt/fun_asr_session.h"
#include "config/app_config.h"
#include "credential/key_store.h"

namespace desktop::cloud_speech {

using tavq_lib::config::AppConfig;

struct CloudSpeechOptions {
    tavq_lib::stt::FunAsrLimits recognition;
    std::chrono::milliseconds translation_connect{5000};
    std::chrono::milliseconds translation_request{10000};
    // Where keys are read; nullptr: the Secret Service. Must outlive the service.
    tavq_lib::credential::KeyStore* store = nullptr;
    // The configuration for one operation; config_snapshot() when empty.
    std::function<tl::expected<AppConfig, std::string>()> config;
};

class RecognitionTask;

class CloudSpeech : public std::enable_shared_from_this<CloudSpeech> {
public:
    // `executor` runs the recognition tasks (each on a strand of its own); `blocking` the
    // key and file reads. Both must outlive every task.
    CloudSpeech(boost::asio::any_io_executor executor, boost::asio::thread_pool& blocking,
                CloudSpeechOptions options = {});
    ~CloudSpeech();

    // {"recognition":[…],"translation":[…]}; valid for the life of the process. Any thread.
    static const char* languages();

    // Whether a key is available: the last known presence of the keyring item, or a key
    // in config.json (read at most once a second). Never waits for the keyring. Any
    // thread (the main thread in the product).
    bool key_available();

    // Reads the keyring item in the background and remembers whether it holds a key;
    // then calls `done` (on the blocking pool), when given. Any thread.
    void refresh_key_presence(std::function<void()> done = {});

    // Starts recognising one utterance in `language` (a BCP-47 tag); events go to
    // `events` with `context` until close. Nothing when the language is not served or no
    // key is known to exist. Main thread.
    RecognitionTask* open(std::string_view language, CorvantineRecognitionEvents events, void* context);

    // Translates `text` keeping the glossary `terms_json` (a JSON array of
    // {"source","target"}; empty or absent: none). Blocks the calling worker.
    tl::expected<std::string, std::string> translate(std::string_view text, std::string_view source,
                                                     std::string_view target, std::string_view terms_json);

    struct Lookup;

private:
    tl::expected<AppConfig, std::string> config() const;
    tavq_lib::credential::KeyStore& store();
    void remember_store_presence(bool present) { store_has_key_.store(present); }

    boost::asio::any_io_executor executor_;
    boost::asio::thread_pool& blocking_;
    CloudSpeechOptions options_;
    std::unique_ptr<tavq_lib::credential::KeyStore> own_store_;
    std::shared_ptr<tavq_lib::net::HttpClient> http_;
    std::atomic<bool> store_has_key_{false};

    std::mutex file_mutex_;  // the config.json check below
    std::optional<std::chrono::steady_clock::time_point> file_checked_at_;
    bool file_has_key_ = false;
};

// One recognition task as the library holds it (an opaque pointer across the boundary).
class RecognitionTask {
public:
    void audio(const std::int16_t* samples, std::int64_t count);
    void finish();
    // Marks the task closed (no event after this returns) and stops its session.
    void close();

    struct Delivery;
    std::shared_ptr<Delivery> delivery;
    std::shared_ptr<tavq_lib::stt::FunAsrSession> session;
};

// The service behind the C callbacks; set once before the library is attached.
void install(std::shared_ptr<CloudSpeech> service);

// The user's choice of the cloud first, read by the `cloud_first` callback; set once at
// start-up, before the library is attached (none: the device first).
void install_preference(std::shared_ptr<CloudPreference> preference);
// The installed choice (null before `install_preference`). Any thread.
std::shared_ptr<CloudPreference> preference();
// Whether the installed service knows of a key. Any thread; never waits.
bool key_available() noexcept;

// The callbacks to hand to corvantine_attach_cloud (a static value).
const CorvantineCloudSpeech* callbacks();

// The C callbacks (nothing unwinds out of them).
const char* languages() noexcept;
std::int32_t key_state() noexcept;
void* recognition_open(const char* language, CorvantineRecognitionEvents events, void* context) noexcept;
void recognition_audio(void* task, const std::int16_t* samples, std::int64_t count) noexcept;
void recognition_finish(void* task) noexcept;
void recognition_close(void* task) noexcept;
std::int32_t translate(const char* text, const char* source, const char* target, const char* terms_json,
                       char* output, std::int64_t output_capacity, char* error_buffer,
                       std::int64_t error_capacity) noexcept;
std::int32_t cloud_first() noexcept;

}  // namespace desktop::cloud_speech
