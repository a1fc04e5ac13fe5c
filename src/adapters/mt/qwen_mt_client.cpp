#include "adapters/mt/qwen_mt_client.h"

#include <nlohmann/json.hpp>

#include "adapters/stt/recognition_event.h"
#include "util/text.h"
#include "util/json_member.h"

namespace tavq_lib::mt {
namespace {

using json = nlohmann::json;
using ordered = nlohmann::ordered_json;


// The service's own error text: {"error":{"message"}} (OpenAI-compatible) or {"message"}.
std::string service_message(const json& root) {
    if (const json* error = util::json_member(root, "error")) {
        if (const json* message = util::json_member(*error, "message"); message && message->is_string())
            return message->get<std::string>();
        if (error->is_string()) return error->get<std::string>();
    }
    if (const json* message = util::json_member(root, "message"); message && message->is_string())
        return message->get<std::string>();
    return {};
}

}  // namespace

std::string request_body(const QwenMtRequest& request) {
    ordered options;
    options["source_lang"] = request.source_lang;
    options["target_lang"] = request.target_lang;
    if (!request.terms.empty()) {
        ordered terms = ordered::array();
        for (const auto& term : request.terms) terms.push_back({{"source", term.source}, {"target", term.target}});
        options["terms"] = std::move(terms);
    }
    ordered body;
    body["model"] = request.model;
    body["messages"] = ordered::array({ordered{{"role", "user"}, {"content", request.text}}});
    body["translation_options"] = std::move(options);
    return body.dump(-1, ' ', false, ordered::error_handler_t::replace);
}

tl::expected<std::string, std::string> read_reply(long status, std::string_view body) {
    if (status == 401 || status == 403) return tl::unexpected(std::string(stt::kUnauthorizedText));
    json root = json::parse(body.begin(), body.end(), nullptr, false);
    if (status < 200 || status >= 300) {
        std::string message = root.is_discarded() ? std::string() : service_message(root);
        message = std::string(util::trim(message));
        if (!message.empty() && util::valid_utf8(message))
            return tl::unexpected("云端翻译失败：" + util::utf8_prefix(message, 200));
        return tl::unexpected("云端翻译失败（HTTP " + std::to_string(status) + "）。");
    }
    const json* choices = root.is_discarded() ? nullptr : util::json_member(root, "choices");
    if (choices != nullptr && choices->is_array() && !choices->empty()) {
        const json* message = util::json_member(choices->front(), "message");
        const json* content = message != nullptr ? util::json_member(*message, "content") : nullptr;
        if (content != nullptr && content->is_string()) return content->get<std::string>();
    }
    if (!root.is_discarded()) {
        std::string message = std::string(util::trim(service_message(root)));
        if (!message.empty() && util::valid_utf8(message))
            return tl::unexpected("云端翻译失败：" + util::utf8_prefix(message, 200));
    }
    return tl::unexpected(std::string("云端翻译返回了无法识别的结果。"));
}

tl::expected<std::string, std::string> translate(const net::HttpClient& client, const QwenMtRequest& request,
                                                 const QwenMtOptions& options) {
    for (char c : options.api_key)
        if (static_cast<unsigned char>(c) < 0x21 || static_cast<unsigned char>(c) > 0x7E)
            return tl::unexpected(std::string("百炼 API Key 含有无法使用的字符，请在设置中重新保存。"));
    net::HttpRequest http;
    http.method = net::HttpMethod::Post;
    http.url = "https://" + options.host + std::string(kPath);
    http.bearer = options.api_key;
    http.body = request_body(request);
    http.content_type = "application/json";
    http.connect_timeout = options.connect;
    http.timeout = options.request;
    http.max_body_bytes = options.max_reply_bytes;
    auto answer = client.perform(http);
    if (!answer) {
        switch (answer.error().kind) {
            case net::HttpErrorKind::TimedOut:
                return tl::unexpected(std::string("云端翻译超时，请稍后重试。"));
            case net::HttpErrorKind::TooLarge:
                return tl::unexpected(std::string("云端翻译的回复过大。"));
            case net::HttpErrorKind::InvalidRequest:
                // A key holding a control character cannot even be sent.
                return tl::unexpected(std::string("百炼 API Key 无效或无权使用，请在设置中检查。"));
            case net::HttpErrorKind::Aborted:
            case net::HttpErrorKind::Transport:
                break;
        }
        return tl::unexpected(std::string("无法连接云端翻译服务，请检查网络后重试。"));
    }
    return read_reply(answer->status, answer->body);
}

}  // namespace tavq_lib::mt
