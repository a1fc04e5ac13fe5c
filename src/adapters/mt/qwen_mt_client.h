// Translation with Qwen-MT (Alibaba Cloud Model Studio) through its OpenAI-compatible
// chat completions endpoint: one user message holding the text, the languages and the
// glossary in `translation_options`; the answer's choices[0].message.content is the
// translation.
//
// `translate` blocks its calling thread (a worker) for at most the request limit. Error
// texts are the user-facing Chinese messages; none ever contains the key or a request
// header.
#pragma once

#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include <tl/expected.hpp>

#include "adapters/net/http_client.h"

namespace tavq_lib::mt {

inline constexpr std::string_view kDefaultModel = "qwen-mt-plus";
inline constexpr std::string_view kPath = "/compatible-mode/v1/chat/completions";

struct Term {
    std::string source;
    std::string target;
};

struct QwenMtRequest {
    std::string text;
    std::string source_lang;  // Qwen-MT's language name, e.g. "Chinese"
    std::string target_lang;  // e.g. "English"
    std::vector<Term> terms;  // sent as translation_options.terms when not empty
    std::string model = std::string(kDefaultModel);
};

struct QwenMtOptions {
    std::string host;  // "dashscope.aliyuncs.com" or "dashscope-intl.aliyuncs.com"
    std::string api_key;
    std::chrono::milliseconds connect{5000};
    std::chrono::milliseconds request{10000};
    std::size_t max_reply_bytes = 1 << 20;
};

// The request body: compact JSON {"model","messages":[{"role":"user","content"}],
// "translation_options":{"source_lang","target_lang"[,"terms"]}}.
std::string request_body(const QwenMtRequest& request);

// The translation in an answer of status `status` with `body`, or the message for the
// user: 401/403 → the key text; another failure → "云端翻译失败：{service message}" or,
// without one, "云端翻译失败（HTTP {status}）。"; an answer without text → "云端翻译返回了无法识别的结果。".
tl::expected<std::string, std::string> read_reply(long status, std::string_view body);

// Sends the request and reads the answer. Fails with the text of read_reply, or
// "云端翻译超时，请稍后重试。", "无法连接云端翻译服务，请检查网络后重试。",
// "云端翻译的回复过大。".
tl::expected<std::string, std::string> translate(const net::HttpClient& client, const QwenMtRequest& request,
                                                 const QwenMtOptions& options);

}  // namespace tavq_lib::mt
