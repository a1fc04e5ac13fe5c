#include "native_bridge.h"

#include <glib.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>

#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "CorvantineNative.h"

namespace desktop::native_bridge {
namespace {

HostServices services;

using nlohmann::json;

CommandResult parse_reply(const char* text) {
    try {
        return json::parse(text, text + std::strlen(text));
    } catch (const json::exception& error) {
        return command_error(error.what());
    }
}

#ifdef CORVANTINE_TESTING
/// Testing builds: every command text handed to the library is appended as one line to
/// the file named by CORVANTINE_TEST_COMMAND_LOG, so black-box tests see what reached it.
void log_command(const std::string& text) {
    const char* path = std::getenv("CORVANTINE_TEST_COMMAND_LOG");
    if (path == nullptr || *path == '\0') return;
    std::ofstream(path, std::ios::app) << text << '\n';
}
#else
void log_command(const std::string&) {}
#endif

/// The receiving end of one language-list request; the library's completion callback
/// sends into it exactly once and frees it.
struct OptionsChannel {
    virtual ~OptionsChannel() = default;
    virtual void send(CommandResult outcome) = 0;
};

template <typename Handler>
struct OptionsChannelFor final : OptionsChannel {
    explicit OptionsChannelFor(Handler h) : handler(std::move(h)) {}
    void send(CommandResult outcome) override {
        auto executor = boost::asio::get_associated_executor(handler);
        boost::asio::post(executor, [handler = std::move(handler), outcome = std::move(outcome)]() mutable {
            std::move(handler)(std::move(outcome));
        });
    }
    Handler handler;
};

void received_options(void* context, const char* json_text) noexcept {
    std::unique_ptr<OptionsChannel> channel(static_cast<OptionsChannel*>(context));
    channel->send(json_text == nullptr ? command_error(no_languages) : parse_reply(json_text));
}

/// A byte position where `text` stops being UTF-8, if it does.
std::optional<std::size_t> invalid_utf8_at(const char* text) {
    const gchar* end = nullptr;
    if (g_utf8_validate(text, -1, &end)) return std::nullopt;
    return static_cast<std::size_t>(end - text);
}

}  // namespace

void set_host_services(HostServices s) { services = std::move(s); }

/// The first invalid argument, as the render callback words it.
static std::optional<std::string> argument_problem(const char* const (&values)[4]) {
    static const char* const names[] = {"text", "language", "voice", "output_path"};
    for (int i = 0; i < 4; ++i) {
        if (values[i] == nullptr) return std::string("参数 ") + names[i] + " 缺失。";
        if (auto at = invalid_utf8_at(values[i])) {
            return std::string("参数 ") + names[i] + " 不是有效的 UTF-8 文本（第 " + std::to_string(*at) + " 字节）。";
        }
    }
    return std::nullopt;
}

void attach(void* window) {
    // Before the attach, so that the first language list already holds the cloud's. The
    // library copies the value.
    CorvantineCloudSpeech cloud{};
    if (services.cloud_speech != nullptr) {
        std::memcpy(&cloud, services.cloud_speech,
                    std::min<std::size_t>(services.cloud_speech->size, sizeof(CorvantineCloudSpeech)));
    }
    cloud.size = static_cast<std::uint32_t>(sizeof(CorvantineCloudSpeech));
    if (services.open_stream && services.close_stream) {
        cloud.render_stream_open = &render_stream_open;
        cloud.render_stream_close = &render_stream_close;
    }
    if (services.cloud_speech != nullptr || cloud.render_stream_open != nullptr) corvantine_attach_cloud(&cloud);
    corvantine_attach(window, &render_cloud, services.connected_sink ? &write_obs : nullptr,
                      services.release_obs ? &release_obs : nullptr);
}

CommandResult execute(const json& command) {
    std::string text = command.dump(-1, ' ', false, json::error_handler_t::replace);
    log_command(text);
    std::unique_ptr<char, void (*)(char*)> reply(corvantine_command(text.c_str()), &corvantine_free);
    if (!reply) return command_error(no_reply);
    return parse_reply(reply.get());
}

StudioResult execute_text(const json& command) {
    std::string text = command.dump(-1, ' ', false, json::error_handler_t::replace);
    log_command(text);
    std::unique_ptr<char, void (*)(char*)> reply(corvantine_command(text.c_str()), &corvantine_free);
    if (!reply) return tl::unexpected(std::string(no_reply));
    static StudioReplyReader reader;  // main thread only, as every library call
    return reader.read(std::string(reply.get()));
}

boost::asio::awaitable<CommandResult> language_options() {
    auto initiate = [](auto handler) {
        using Handler = decltype(handler);
        corvantine_language_options(new OptionsChannelFor<Handler>(std::move(handler)), &received_options);
    };
    co_return co_await boost::asio::async_initiate<const boost::asio::use_awaitable_t<>&, void(CommandResult)>(
        std::move(initiate), boost::asio::use_awaitable);
}

void copy_error_message(std::string_view message, char* buffer, std::int64_t capacity) {
    if (buffer == nullptr || capacity <= 0) return;
    std::size_t length = std::min<std::size_t>(message.size(), static_cast<std::size_t>(capacity - 1));
    // A cut before a continuation byte falls inside a character: back to its start.
    while (length > 0 && length < message.size() && (static_cast<unsigned char>(message[length]) & 0xC0) == 0x80) {
        --length;
    }
    std::memcpy(buffer, message.data(), length);
    buffer[length] = '\0';
}

std::int32_t render_cloud(const char* text, const char* language, const char* voice, const char* output_path,
                          char* error_buffer, std::int64_t error_capacity) noexcept {
    try {
        const char* const values[4] = {text, language, voice, output_path};
        if (auto problem = argument_problem(values)) {
            copy_error_message(*problem, error_buffer, error_capacity);
            return 1;
        }
        if (!services.render_wav) {
            copy_error_message("此版本的枢澜没有云端音色。", error_buffer, error_capacity);
            return 1;
        }
        auto rendered = services.render_wav(text, language, voice, output_path);
        if (rendered) return 0;
        copy_error_message(rendered.error(), error_buffer, error_capacity);
        return 1;
    } catch (const std::exception& error) {
        copy_error_message(error.what(), error_buffer, error_capacity);
        return 1;
    } catch (...) {
        copy_error_message("云端合成失败。", error_buffer, error_capacity);
        return 1;
    }
}

void* render_stream_open(const char* text, const char* language, const char* voice, CorvantineSpeechEvents events,
                         void* context) noexcept {
    try {
        if (!services.open_stream || events == nullptr) return nullptr;
        const char* const values[4] = {text, language, voice, ""};
        auto refusal = argument_problem(values);
        auto copy = [&](const char* value) { return refusal ? std::string() : std::string(value); };
        return services.open_stream(copy(text), copy(language), copy(voice), std::move(refusal), events, context);
    } catch (...) {
        return nullptr;  // the library renders the line with render_cloud instead
    }
}

void render_stream_close(void* task) noexcept {
    try {
        if (services.close_stream) services.close_stream(task);
    } catch (...) {
        // Nothing the library could do with it.
    }
}

std::int32_t write_obs(const std::int16_t* samples, std::int64_t count, std::uint32_t sample_rate) noexcept {
    try {
        if (!services.connected_sink) return -1;
        ObsSink sink = services.connected_sink(sample_rate);
        switch (sink.status) {
            case ObsSink::Status::unusable:
                return -1;
            case ObsSink::Status::no_client:
                return 0;
            case ObsSink::Status::connected:
                break;
        }
        if (count == 0) return 1;
        if (samples == nullptr || count < 0 || !sink.write) return -1;
        return sink.write(samples, static_cast<std::size_t>(count)) ? 1 : 0;
    } catch (...) {
        return -1;
    }
}

void release_obs() noexcept {
    try {
        if (services.release_obs) services.release_obs();
    } catch (...) {
        // Nothing the library could do with it.
    }
}

}  // namespace desktop::native_bridge
