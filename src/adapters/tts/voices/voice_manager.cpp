#include "adapters/tts/voices/voice_manager.h"

// The HTTP client and MiniMax's host table come with the network and cloud-voice modules;
// until both are part of the build every call fails with a plain message.
#if __has_include("adapters/net/http_client.h") && __has_include("adapters/tts/minimax_service.h")

#include <algorithm>
#include <optional>
#include <utility>

#include <nlohmann/json.hpp>

#include "adapters/net/http_client.h"
#include "adapters/tts/minimax_service.h"
#include "adapters/tts/voices/base_resp.h"
#include "util/text.h"

namespace tavq_lib::tts::voices {
namespace {

using minimax::Call;

// A request timed out this close to the deadline is taken as the deadline itself: the
// request's own limit was the time that was left.
constexpr auto kDeadlineSlack = std::chrono::milliseconds(100);

// MiniMax's answers: a voice list of some thousand voices, or a clone's demo address, is
// well below this.
constexpr std::size_t kMaxAnswerBytes = 8 * 1024 * 1024;

bool valid_mime(std::string_view mime) {
    // type "/" subtype, both RFC 7230 tokens; nothing else (no parameters).
    auto token_char = [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
               std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
    };
    auto slash = mime.find('/');
    if (slash == std::string_view::npos || slash == 0 || slash + 1 == mime.size()) return false;
    for (std::size_t i = 0; i < mime.size(); ++i)
        if (i != slash && !token_char(mime[i])) return false;
    return true;
}

}  // namespace

VoiceManager::VoiceManager(std::string api_key, std::vector<std::string> hosts)
    : api_key_(std::move(api_key)), hosts_(std::move(hosts)) {
    if (hosts_.empty())
        for (auto host : minimax::kOfficialHosts) hosts_.emplace_back(host);
    net::HttpClientOptions options;
    options.blocking_threads = 1;  // calls block their own thread; the pool stays idle
    auto client = net::HttpClient::create(options);
    if (client)
        client_ = std::move(*client);
    else
        client_error_ = client.error();
}

VoiceManager VoiceManager::with_hosts(std::string api_key, std::vector<std::string> hosts) {
    return VoiceManager(std::move(api_key), std::move(hosts));
}

namespace {

// One call over the manager's hosts. `build` fills in the request's body for a host;
// `accept` turns a checked answer into the result.
template <typename T, typename Accept>
VoiceResult<T> over_hosts(const net::HttpClient* client, const std::string& client_error,
                          const std::vector<std::string>& hosts, const std::string& api_key,
                          Call call, const net::HttpRequest& body, Clock::time_point deadline,
                          Accept accept) {
    std::string last_failure;
    for (const auto& host : hosts) {
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
        if (left <= std::chrono::milliseconds::zero())
            return tl::unexpected(VoiceError{ErrorKind::timed_out, {}});
        if (!client) {
            last_failure = host + " 连接失败：" + client_error;
            continue;
        }
        net::HttpRequest request = body;
        request.method = net::HttpMethod::Post;
        request.url = "https://" + host + std::string(minimax::call_spec(call).path);
        request.bearer = api_key;
        request.timeout = left;
        request.max_body_bytes = kMaxAnswerBytes;
        auto answer = client->perform(request);
        if (!answer) {
            if (answer.error().kind == net::HttpErrorKind::TimedOut &&
                Clock::now() + kDeadlineSlack >= deadline)
                return tl::unexpected(VoiceError{ErrorKind::timed_out, {}});
            // libcurl's text is for diagnostics only (it may name addresses and files).
            last_failure = host + (answer.error().kind == net::HttpErrorKind::TimedOut ? " 请求超时" : " 连接失败");
            if (answer.error().kind == net::HttpErrorKind::TooLarge) last_failure = host + " 的回答过大，已放弃";
            continue;
        }
        // A body that is not JSON counts as null, which has no status code.
        auto document = nlohmann::json::parse(answer->body, nullptr, false);
        if (document.is_discarded()) document = nullptr;
        if (auto checked = check_base_resp(document); !checked)
            return tl::unexpected(VoiceError{ErrorKind::failed, checked.error()});
        if (!answer->success()) {
            // The status only: the body is the service's text, which is never shown.
            last_failure = host + " 返回 HTTP " + std::to_string(answer->status);
            continue;
        }
        return accept(document);
    }
    return tl::unexpected(VoiceError{ErrorKind::failed, last_failure});
}

}  // namespace

VoiceResult<std::vector<VoiceInfo>> VoiceManager::list_voices(Clock::time_point deadline) const {
    net::HttpRequest request;
    request.body = nlohmann::json{{"voice_type", "all"}}.dump();
    request.content_type = "application/json";
    auto accept = [](const nlohmann::json& document) -> VoiceResult<std::vector<VoiceInfo>> {
        return parse_voice_list(document);
    };
    return over_hosts<std::vector<VoiceInfo>>(client_.get(), client_error_, hosts_, api_key_,
                                              Call::voice_list, request, deadline, accept);
}

VoiceResult<std::int64_t> VoiceManager::upload_sample(std::string_view bytes, std::string_view file_name,
                                                      std::string_view mime,
                                                      Clock::time_point deadline) const {
    if (bytes.size() > kMaxUploadBytes)
        return tl::unexpected(VoiceError{
            ErrorKind::failed,
            "音频文件过大（" + std::to_string(bytes.size() / (1024 * 1024)) + " MB），上限 20 MB"});
    if (!valid_mime(mime))
        return tl::unexpected(
            VoiceError{ErrorKind::failed, "构造上传分片失败：无效的 MIME 类型 " + std::string(mime)});
    net::HttpRequest request;
    request.form.push_back(net::FormPart{"purpose", "voice_clone", std::nullopt, std::nullopt, std::nullopt});
    request.form.push_back(net::FormPart{"file", std::string(bytes), std::nullopt, std::string(file_name),
                                         std::string(mime)});
    auto accept = [](const nlohmann::json& document) -> VoiceResult<std::int64_t> {
        const auto* file = document.contains("file") ? &document["file"] : nullptr;
        if (file && file->is_object()) {
            auto id = file->find("file_id");
            if (id != file->end() && id->is_number_integer() &&
                !(id->is_number_unsigned() && id->get<std::uint64_t>() > static_cast<std::uint64_t>(INT64_MAX)))
                return id->get<std::int64_t>();
        }
        return tl::unexpected(VoiceError{ErrorKind::failed, "上传成功但响应里没有 file_id"});
    };
    return over_hosts<std::int64_t>(client_.get(), client_error_, hosts_, api_key_, Call::sample_upload,
                                    request, deadline, accept);
}

VoiceResult<CloneResult> VoiceManager::clone_voice(const CloneRequest& clone, Clock::time_point deadline) const {
    nlohmann::ordered_json body;
    body["file_id"] = clone.file_id;
    body["voice_id"] = clone.voice_id;
    body["need_noise_reduction"] = clone.noise_reduction;
    body["need_volume_normalization"] = clone.volume_normalization;
    if (!clone.preview_text.empty()) {
        body["text"] = clone.preview_text;
        body["model"] = clone.model;
    }
    if (!clone.validation_text.empty()) {
        body["text_validation"] = clone.validation_text;
        body["accuracy"] = clone.accuracy;
    }
    net::HttpRequest request;
    request.body = body.dump();
    request.content_type = "application/json";
    auto accept = [&clone](const nlohmann::json& document) -> VoiceResult<CloneResult> {
        CloneResult result;
        result.voice_id = clone.voice_id;
        if (auto demo = document.find("demo_audio");
            demo != document.end() && demo->is_string() && !demo->get<std::string>().empty())
            result.demo_audio = demo->get<std::string>();
        if (auto sensitive = document.find("input_sensitive");
            sensitive != document.end() && sensitive->is_boolean())
            result.input_sensitive = sensitive->get<bool>();
        return result;
    };
    return over_hosts<CloneResult>(client_.get(), client_error_, hosts_, api_key_, Call::voice_clone, request,
                                   deadline, accept);
}

}  // namespace tavq_lib::tts::voices

#else

namespace tavq_lib::tts::voices {
namespace {
constexpr std::string_view kUnwired = "MiniMax 网络客户端尚未接入";
VoiceError unwired() { return VoiceError{ErrorKind::failed, std::string(kUnwired)}; }
}  // namespace

VoiceManager::VoiceManager(std::string api_key, std::vector<std::string> hosts)
    : api_key_(std::move(api_key)), hosts_(std::move(hosts)), client_error_(kUnwired) {}
VoiceManager VoiceManager::with_hosts(std::string api_key, std::vector<std::string> hosts) {
    return VoiceManager(std::move(api_key), std::move(hosts));
}
VoiceResult<std::vector<VoiceInfo>> VoiceManager::list_voices(Clock::time_point) const {
    return tl::unexpected(unwired());
}
VoiceResult<std::int64_t> VoiceManager::upload_sample(std::string_view, std::string_view, std::string_view,
                                                      Clock::time_point) const {
    return tl::unexpected(unwired());
}
VoiceResult<CloneResult> VoiceManager::clone_voice(const CloneRequest&, Clock::time_point) const {
    return tl::unexpected(unwired());
}

}  // namespace tavq_lib::tts::voices

#endif
