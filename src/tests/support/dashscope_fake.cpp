#include "dashscope_fake.h"
#include "util/json_member.h"

#include <deque>
#include <optional>
#include <utility>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <nlohmann/json.hpp>

namespace tavq_lib::testing {

namespace asio = boost::asio;
using json = nlohmann::json;
using ordered = nlohmann::ordered_json;

struct DashScopeFake::State {
    std::mutex mutex;
    DashScopeRecord record;

    template <typename F>
    void update(F&& change) {
        std::lock_guard lock(mutex);
        change(record);
    }
};

namespace {

// Messages of one connection, read by a coroutine of their own so that the script can
// wait for them with a time limit.
struct Inbox {
    explicit Inbox(const asio::any_io_executor& executor) : wake(executor) {}
    struct Item {
        bool binary = false;
        std::string data;
    };
    std::deque<Item> items;
    bool closed = false;
    bool reader_done = false;
    asio::steady_timer wake;

    // The next message within `wait`; nothing on time-out or once the client left.
    asio::awaitable<std::optional<Item>> next(std::chrono::milliseconds wait) {
        if (items.empty() && !closed) {
            wake.expires_after(wait);
            boost::system::error_code ec;
            co_await wake.async_wait(asio::redirect_error(asio::use_awaitable, ec));
        }
        if (items.empty()) co_return std::nullopt;
        Item item = std::move(items.front());
        items.pop_front();
        co_return item;
    }
};

// How a script leaves a connection whose messages an Inbox reads: the reader must be done
// before the peer goes away.
enum class Leave { wait_gone, close, drop };

asio::awaitable<void> leave(WsPeer& peer, std::shared_ptr<Inbox> inbox, Leave how) {
    if (how == Leave::close) co_await peer.close();
    if (how == Leave::drop) peer.drop();
    while (!inbox->reader_done) co_await inbox->next(std::chrono::hours(1));
}

asio::awaitable<void> read_into(WsPeer& peer, std::shared_ptr<Inbox> inbox) {
    for (;;) {
        auto message = co_await peer.receive();
        if (!message) break;
        inbox->items.push_back({peer.last_binary, std::move(*message)});
        inbox->wake.cancel();
    }
    inbox->closed = true;
    inbox->reader_done = true;
    inbox->wake.cancel();
}


bool is_string(const json* value, const char* expected = nullptr) {
    if (value == nullptr || !value->is_string()) return false;
    return expected == nullptr || value->get<std::string>() == expected;
}

// run-task as the service documents it; the problem, or empty. Sets `task_id`.
std::string run_task_problem(const std::string& text, std::string& task_id) {
    json root = json::parse(text, nullptr, false);
    if (root.is_discarded() || !root.is_object()) return "run-task is not a JSON object";
    const json* header = util::json_member(root, "header");
    const json* payload = util::json_member(root, "payload");
    if (header == nullptr || payload == nullptr) return "header or payload missing";
    if (!is_string(util::json_member(*header, "action"), "run-task")) return "header.action is not run-task";
    if (!is_string(util::json_member(*header, "streaming"), "duplex")) return "header.streaming is not duplex";
    const json* id = util::json_member(*header, "task_id");
    if (!is_string(id)) return "header.task_id missing";
    task_id = id->get<std::string>();
    if (task_id.size() != 32) return "task_id is not 32 characters";
    for (char c : task_id)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return "task_id is not lower-case hex";
    if (!is_string(util::json_member(*payload, "task_group"), "audio")) return "payload.task_group";
    if (!is_string(util::json_member(*payload, "task"), "asr")) return "payload.task";
    if (!is_string(util::json_member(*payload, "function"), "recognition")) return "payload.function";
    if (!is_string(util::json_member(*payload, "model"), "fun-asr-realtime")) return "payload.model";
    const json* input = util::json_member(*payload, "input");
    if (input == nullptr || !input->is_object() || !input->empty()) return "payload.input is not {}";
    const json* parameters = util::json_member(*payload, "parameters");
    if (parameters == nullptr || !parameters->is_object()) return "payload.parameters missing";
    if (!is_string(util::json_member(*parameters, "format"), "pcm")) return "parameters.format is not pcm";
    const json* rate = util::json_member(*parameters, "sample_rate");
    if (rate == nullptr || !rate->is_number_integer() || rate->get<int>() != 16000) return "parameters.sample_rate";
    if (const json* hints = util::json_member(*parameters, "language_hints")) {
        if (!hints->is_array() || hints->size() != 1 || !hints->front().is_string())
            return "parameters.language_hints is not one code";
    }
    return {};
}

std::string event_header(const std::string& task_id, const char* event) {
    ordered message;
    message["header"] = {{"task_id", task_id}, {"event", event}, {"attributes", ordered::object()}};
    message["payload"] = ordered::object();
    return message.dump();
}

std::string failed_event(const std::string& task_id, const std::string& code, const std::string& text) {
    ordered message;
    message["header"] = {{"task_id", task_id},
                         {"event", "task-failed"},
                         {"error_code", code},
                         {"error_message", text},
                         {"attributes", ordered::object()}};
    message["payload"] = ordered::object();
    return message.dump();
}

std::string result_event(const std::string& task_id, const std::string& text, bool end, std::int64_t begin_ms,
                         std::int64_t end_ms) {
    ordered sentence;
    sentence["begin_time"] = begin_ms;
    sentence["end_time"] = end ? ordered(end_ms) : ordered(nullptr);
    sentence["text"] = text;
    sentence["words"] = ordered::array();
    sentence["sentence_end"] = end;
    ordered message;
    message["header"] = {{"task_id", task_id}, {"event", "result-generated"}, {"attributes", ordered::object()}};
    message["payload"] = {{"output", {{"sentence", sentence}}}, {"usage", nullptr}};
    return message.dump();
}

// The first `count` of `parts` scalars of a UTF-8 text (count of parts, rounded down).
std::string part_of(const std::string& text, std::size_t count, std::size_t parts) {
    std::vector<std::size_t> starts;
    for (std::size_t i = 0; i < text.size(); ++i)
        if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) starts.push_back(i);
    std::size_t scalars = starts.size() * count / parts;
    if (scalars == 0) scalars = 1;
    if (scalars >= starts.size()) return text;
    return text.substr(0, starts[scalars]);
}

std::string replace_all(std::string text, const std::string& from, const std::string& to) {
    if (from.empty()) return text;
    for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

std::string error_body(const char* message, const char* type, const char* code) {
    return ordered{{"error", {{"message", message}, {"type", type}, {"param", nullptr}, {"code", code}}}}.dump();
}

asio::awaitable<void> recognise(WsPeer& peer, const DashScopeBehaviour& b, std::shared_ptr<DashScopeFake::State> state) {
    if (peer.headers["authorization"] != "bearer " + b.key && peer.headers["authorization"] != "Bearer " + b.key) {
        co_await peer.reject(401);
        co_return;
    }
    if (b.asr == DashScopeBehaviour::Asr::reject_403) {
        co_await peer.reject(403);
        co_return;
    }
    bool accepted = co_await peer.accept();
    if (!accepted) co_return;
    auto executor = co_await asio::this_coro::executor;
    auto inbox = std::make_shared<Inbox>(executor);
    asio::co_spawn(executor, read_into(peer, inbox), asio::detached);

    auto first = co_await inbox->next(std::chrono::seconds(10));
    if (!first) {
        co_await leave(peer, inbox, Leave::drop);
        co_return;
    }
    std::string task_id;
    std::string problem = !first ? "no run-task" : first->binary ? "audio before run-task"
                                                                 : run_task_problem(first->data, task_id);
    if (first && !first->binary) {
        auto text = first->data;
        state->update([&](DashScopeRecord& r) { r.run_tasks.push_back(text); });
    }
    if (!problem.empty()) {
        state->update([&](DashScopeRecord& r) { r.problems.push_back(problem); });
        co_await peer.send_text(failed_event(task_id, "InvalidParameter", problem));
        co_await leave(peer, inbox, Leave::close);
        co_return;
    }
    if (b.asr == DashScopeBehaviour::Asr::fail) {
        co_await peer.send_text(failed_event(task_id, b.fail_code, b.fail_message));
        co_await leave(peer, inbox, Leave::wait_gone);
        co_return;
    }
    state->update([](DashScopeRecord& r) { ++r.tasks; });
    // Audio that arrives before task-started breaks the protocol; it is counted.
    const auto start_at = std::chrono::steady_clock::now() + b.start_delay;
    for (;;) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(start_at - std::chrono::steady_clock::now());
        if (left.count() <= 0) break;
        auto early = co_await inbox->next(left);
        if (early && early->binary) state->update([](DashScopeRecord& r) { ++r.audio_before_start; });
        if (inbox->closed) co_return;
    }
    if (b.asr == DashScopeBehaviour::Asr::silent) {
        co_await leave(peer, inbox, Leave::wait_gone);
        co_return;
    }
    co_await peer.send_text(event_header(task_id, "task-started"));

    std::size_t next_sentence = 0;
    std::size_t audio = 0;
    std::int64_t begin_ms = 0;
    auto speak = [&](std::size_t index, bool interim_only) -> asio::awaitable<void> {
        const std::string& text = b.sentences[index];
        std::int64_t end_ms = static_cast<std::int64_t>(audio / 32);
        co_await peer.send_text(result_event(task_id, part_of(text, 1, 3), false, begin_ms, 0));
        if (interim_only) co_return;
        co_await peer.send_text(result_event(task_id, part_of(text, 2, 3), false, begin_ms, 0));
        co_await peer.send_text(result_event(task_id, text, true, begin_ms, end_ms));
        begin_ms = end_ms;
    };
    for (;;) {
        auto message = co_await inbox->next(std::chrono::seconds(30));
        if (!message) {  // the client left (or stayed silent too long)
            co_await leave(peer, inbox, Leave::drop);
            co_return;
        }
        if (message->binary) {
            if (b.hears_silence) {
                audio += message->data.size();
            } else {
                for (std::size_t at = 0; at + 1 < message->data.size(); at += 2) {
                    auto low = static_cast<unsigned char>(message->data[at]);
                    auto high = static_cast<unsigned char>(message->data[at + 1]);
                    auto sample = static_cast<std::int16_t>(static_cast<std::uint16_t>(low | (high << 8)));
                    if (sample > 300 || sample < -300) audio += 2;
                }
            }
            auto size = message->data.size();
            state->update([size](DashScopeRecord& r) { r.audio_bytes += size; });
            while (next_sentence < b.sentences.size() && audio >= (next_sentence + 1) * b.audio_per_sentence) {
                if (b.asr == DashScopeBehaviour::Asr::drop_mid_sentence) {
                    co_await speak(next_sentence, true);
                    co_await leave(peer, inbox, Leave::drop);
                    co_return;
                }
                co_await speak(next_sentence++, false);
            }
            continue;
        }
        json command = json::parse(message->data, nullptr, false);
        const json* header = command.is_object() ? util::json_member(command, "header") : nullptr;
        if (header == nullptr || !is_string(util::json_member(*header, "action"), "finish-task") ||
            !is_string(util::json_member(*header, "task_id"), task_id.c_str())) {
            state->update([&](DashScopeRecord& r) { r.problems.push_back("unexpected command: " + message->data); });
            continue;
        }
        state->update([](DashScopeRecord& r) { ++r.finish_tasks; });
        if (b.asr == DashScopeBehaviour::Asr::drop_mid_sentence && next_sentence < b.sentences.size()) {
            co_await speak(next_sentence, true);
            co_await leave(peer, inbox, Leave::drop);
            co_return;
        }
        while (next_sentence < b.sentences.size()) co_await speak(next_sentence++, false);
        co_await peer.send_text(event_header(task_id, "task-finished"));
        co_await leave(peer, inbox, Leave::close);
        co_return;
    }
}

asio::awaitable<void> play(WsPeer& peer, const DashScopeBehaviour& b, std::shared_ptr<DashScopeFake::State> state) {
    bool read = co_await peer.read_upgrade();
    if (!read) co_return;
    const std::string path = peer.target.substr(0, peer.target.find('?'));
    if (peer.upgrade && (path == "/api-ws/v1/inference" || path == "/api-ws/v1/inference/")) {
        co_await recognise(peer, b, state);
        co_return;
    }
    if (!peer.upgrade && peer.method == "POST" && path == "/compatible-mode/v1/chat/completions") {
        state->update([](DashScopeRecord& r) { ++r.mt_connections; });
        // Like the real host, the connection stays open for the next request.
        for (std::size_t on_connection = 1;; ++on_connection) {
            if (b.mt == DashScopeBehaviour::Mt::stall) {
                co_await peer.stall();
                co_return;
            }
            if (on_connection > 1 && b.mt_drop_kept) {
                // Gone at the moment the request came, without a word.
                state->update([](DashScopeRecord& r) { ++r.mt_dropped; });
                peer.drop();
                co_return;
            }
            auto authorization = peer.headers["authorization"];
            auto body = peer.body;
            state->update([&](DashScopeRecord& r) {
                r.mt_bodies.push_back(body);
                r.mt_authorizations.push_back(authorization);
            });
            if (peer.headers["content-type"].rfind("application/json", 0) != 0) {
                co_await peer.respond(400, "application/json",
                                      error_body("content type must be application/json", "invalid_request_error",
                                                 "invalid_parameter_error"));
                co_return;
            }
            std::string problem;
            auto answer = qwen_mt_answer(b, authorization, body, &problem);
            if (!problem.empty()) state->update([&](DashScopeRecord& r) { r.problems.push_back(problem); });
            co_await peer.respond_kept(answer.status, "application/json", answer.body);
            if (b.mt_close_idle) {
                peer.drop();
                co_return;
            }
            bool next = co_await peer.read_request();
            if (!next) co_return;
            const std::string next_path = peer.target.substr(0, peer.target.find('?'));
            if (peer.upgrade || peer.method != "POST" || next_path != "/compatible-mode/v1/chat/completions") {
                co_await peer.respond(404, "application/json",
                                      error_body("not found", "invalid_request_error", "not_found"));
                co_return;
            }
        }
    }
    co_await peer.respond(404, "application/json", error_body("not found", "invalid_request_error", "not_found"));
}

}  // namespace

DashScopeFake::DashScopeFake(DashScopeBehaviour behaviour)
    : behaviour_(std::move(behaviour)), state_(std::make_shared<State>()) {}

WsTestServer::Script DashScopeFake::script() {
    auto state = state_;
    auto behaviour = std::make_shared<const DashScopeBehaviour>(behaviour_);
    return [state, behaviour](WsPeer& peer) -> asio::awaitable<void> { return play(peer, *behaviour, state); };
}

DashScopeRecord DashScopeFake::record() const {
    std::lock_guard lock(state_->mutex);
    return state_->record;
}

std::vector<std::string> dashscope_hosts() { return {"dashscope.aliyuncs.com", "dashscope-intl.aliyuncs.com"}; }

MtAnswer qwen_mt_answer(const DashScopeBehaviour& b, const std::string& authorization, const std::string& body,
                        std::string* problem) {
    if (authorization != "Bearer " + b.key)
        return {401, error_body("Incorrect API key provided.", "invalid_request_error", "invalid_api_key")};
    if (b.mt == DashScopeBehaviour::Mt::server_error)
        return {500, error_body("The server had an error while processing your request.", "internal_error",
                                "internal_error")};
    auto bad = [&](const std::string& text) {
        if (problem != nullptr) *problem = text;
        return MtAnswer{400, error_body(text.c_str(), "invalid_request_error", "invalid_parameter_error")};
    };
    json root = json::parse(body, nullptr, false);
    if (root.is_discarded() || !root.is_object()) return bad("body is not a JSON object");
    const json* model = util::json_member(root, "model");
    if (!is_string(model) || model->get<std::string>().empty()) return bad("model missing");
    const json* messages = util::json_member(root, "messages");
    if (messages == nullptr || !messages->is_array() || messages->size() != 1)
        return bad("messages must hold exactly one message");
    const json& message = messages->front();
    if (!is_string(util::json_member(message, "role"), "user")) return bad("the message's role must be user");
    const json* content = util::json_member(message, "content");
    if (!is_string(content)) return bad("the message's content must be a string");
    const json* options = util::json_member(root, "translation_options");
    if (options == nullptr || !options->is_object()) return bad("translation_options missing");
    const json* source = util::json_member(*options, "source_lang");
    const json* target = util::json_member(*options, "target_lang");
    if (!is_string(source) || !is_string(target)) return bad("source_lang and target_lang must be strings");
    std::vector<std::pair<std::string, std::string>> terms;
    if (const json* list = util::json_member(*options, "terms")) {
        if (!list->is_array() || list->empty()) return bad("terms must be a non-empty array");
        for (const auto& term : *list) {
            if (!is_string(util::json_member(term, "source")) || !is_string(util::json_member(term, "target")))
                return bad("every term needs source and target strings");
            terms.emplace_back(term["source"].get<std::string>(), term["target"].get<std::string>());
        }
    }
    const std::string text = content->get<std::string>();
    auto scripted = b.translations.find(text);
    std::string translation =
        scripted != b.translations.end() ? scripted->second : "[" + target->get<std::string>() + "] " + text;
    for (const auto& [from, to] : terms) translation = replace_all(translation, from, to);
    if (b.mt == DashScopeBehaviour::Mt::huge) translation = std::string(2 << 20, 'x');
    ordered reply;
    reply["choices"] = ordered::array({ordered{{"message", {{"role", "assistant"}, {"content", translation}}},
                                               {"finish_reason", "stop"},
                                               {"index", 0},
                                               {"logprobs", nullptr}}});
    reply["object"] = "chat.completion";
    reply["usage"] = {{"prompt_tokens", 10}, {"completion_tokens", 10}, {"total_tokens", 20}};
    reply["created"] = 1765000000;
    reply["system_fingerprint"] = nullptr;
    reply["model"] = model->get<std::string>();
    reply["id"] = "chatcmpl-fake";
    return {200, reply.dump()};
}

}  // namespace tavq_lib::testing
