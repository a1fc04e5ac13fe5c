#pragma once

#include <utility>  // before Boost.Asio 1.74, whose awaitable.hpp uses std::exchange without it
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>
#include <nlohmann/json.hpp>
#include <tl/expected.hpp>

#include "command_result.h"

#include "CorvantineNative.h"
#include "studio_reply.h"

// The program's side of the native library's C boundary: commands, the language list and
// the three host callbacks.
namespace desktop::native_bridge {

inline constexpr const char* no_reply = "无法读取本机音频服务状态。";
inline constexpr const char* no_languages = "无法读取系统翻译语言。";

/// An OBS sink as the OBS output reports it for one sample rate.
struct ObsSink {
    enum class Status { unusable, no_client, connected };
    Status status = Status::unusable;
    /// Writes samples to the connected client; true when written. Set when connected.
    std::function<bool(const std::int16_t* samples, std::size_t count)> write;
};

/// The services behind the host callbacks, set once before the attach and read from any
/// thread after it. Empty members are services this build does not carry.
struct HostServices {
    /// Renders one line into a WAV file at `output_path`; blocks until it is written.
    std::function<tl::expected<void, std::string>(const std::string& text, const std::string& language,
                                                  const std::string& voice, const std::string& output_path)>
        render_wav;
    /// Starts streaming one line (as render_wav would render it) to `events`/`context`;
    /// `refusal` is the failure to report instead, for arguments that are not UTF-8.
    /// Returns the task, or null. Set together with close_stream.
    std::function<void*(std::string text, std::string language, std::string voice,
                        std::optional<std::string> refusal, CorvantineSpeechEvents events, void* context)>
        open_stream;
    /// Stops and frees a task of open_stream; no event of it follows.
    std::function<void(void*)> close_stream;
    /// The OBS sink for `sample_rate`, starting the link server on first use.
    std::function<ObsSink(std::uint32_t sample_rate)> connected_sink;
    /// Takes the link server out of its slot and shuts it down.
    std::function<void()> release_obs;
    /// Cloud recognition and translation, handed to the library before it is attached;
    /// a static value. Null: this build has none.
    const CorvantineCloudSpeech* cloud_speech = nullptr;
};
void set_host_services(HostServices services);

/// Attaches the studio to `window` (a GtkWindow*) with the host callbacks: the OBS ones
/// only when the services carry an OBS output; the cloud speech services first, when the
/// services carry them or a streamed render (its two members join theirs). Main thread.
void attach(void* window);

/// One studio command, synchronously. Main thread only. The reply is a snapshot or an
/// array; an error is the message to show.
CommandResult execute(const nlohmann::json& command);

/// The same, with the reply kept as the library wrote it (checked to be JSON). Main
/// thread only.
StudioResult execute_text(const nlohmann::json& command);

/// The language list through the library's asynchronous entry point. Any executor.
boost::asio::awaitable<CommandResult> language_options();

/// Copies `message` into `buffer` of `capacity` bytes, NUL-terminated, cut to at most
/// capacity − 1 bytes and never inside a UTF-8 character. Nothing is written when the
/// capacity is 0 or less.
void copy_error_message(std::string_view message, char* buffer, std::int64_t capacity);

// The host callbacks handed to corvantine_attach (C boundary: nothing unwinds out).
std::int32_t render_cloud(const char* text, const char* language, const char* voice, const char* output_path,
                          char* error_buffer, std::int64_t error_capacity) noexcept;
std::int32_t write_obs(const std::int16_t* samples, std::int64_t count, std::uint32_t sample_rate) noexcept;
void release_obs() noexcept;
void* render_stream_open(const char* text, const char* language, const char* voice, CorvantineSpeechEvents events,
                         void* context) noexcept;
void render_stream_close(void* task) noexcept;

}  // namespace desktop::native_bridge
