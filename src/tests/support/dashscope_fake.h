// A fake of the two Alibaba Cloud Model Studio services Corvantine uses, on one
// WsTestServer (both share the host name, so one port serves both, as the real host
// does):
//   - Fun-ASR realtime: the WebSocket upgrade on /api-ws/v1/inference. Checks
//     "Authorization: bearer <key>" (else HTTP 401 at the handshake) and run-task's shape
//     (else task-failed), answers task-started, counts the binary audio and notes audio
//     that came before task-started; after every `audio_per_sentence` bytes of audio it
//     sends the next scripted sentence as interim results and then a sentence_end result;
//     on finish-task it sends the sentences left and task-finished.
//   - Qwen-MT: POST /compatible-mode/v1/chat/completions. Checks "Authorization: Bearer
//     <key>" (else 401), the JSON body (one user message, translation_options with
//     source_lang and target_lang, optional terms), answers with a scripted translation
//     or "[{target_lang}] {text}", then applies the terms; placeholders pass unchanged.
//     The connection stays open for further requests (HTTP keep-alive).
// Runs on the server's thread; the record is readable from any thread.
#pragma once

#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "ws_test_server.h"

namespace tavq_lib::testing {

struct DashScopeBehaviour {
    std::string key = "sk-test-dashscope";
    // Fun-ASR
    std::vector<std::string> sentences = {"今天天气很好。", "我们去公园吧。"};
    std::size_t audio_per_sentence = 16000;  // bytes of audio per scripted sentence (0.5 s)
    // False: only audible samples (above about -40 dBFS) count toward a sentence, as a real
    // recogniser hears nothing in silence.
    bool hears_silence = true;
    enum class Asr { normal, fail, drop_mid_sentence, reject_403, silent } asr = Asr::normal;
    std::string fail_code = "InvalidParameter";
    std::string fail_message = "fake failure";
    std::chrono::milliseconds start_delay{150};  // task-started this long after run-task
    // Qwen-MT
    std::map<std::string, std::string> translations;  // text → translation
    enum class Mt { normal, stall, server_error, huge } mt = Mt::normal;
    // Every Qwen-MT connection stays open after an answer; with this set, a request that
    // comes on a connection already used finds it dropped, unanswered.
    bool mt_drop_kept = false;
    // Closes each Qwen-MT connection right after its answer (which says nothing of it).
    bool mt_close_idle = false;
};

struct DashScopeRecord {
    std::size_t tasks = 0;                  // run-task commands accepted
    std::size_t audio_before_start = 0;     // binary messages before task-started
    std::size_t audio_bytes = 0;            // binary bytes after task-started
    std::size_t finish_tasks = 0;
    std::vector<std::string> run_tasks;     // run-task texts, as received
    std::vector<std::string> problems;      // shape errors found in requests
    std::vector<std::string> mt_bodies;     // Qwen-MT request bodies, as received
    std::vector<std::string> mt_authorizations;  // their Authorization headers
    std::size_t mt_connections = 0;  // connections that carried a Qwen-MT request
    std::size_t mt_dropped = 0;      // requests dropped unanswered (mt_drop_kept)
};

class DashScopeFake {
public:
    explicit DashScopeFake(DashScopeBehaviour behaviour);
    // The script for a WsTestServer; the fake must outlive the server.
    WsTestServer::Script script();
    DashScopeRecord record() const;
    const DashScopeBehaviour& behaviour() const { return behaviour_; }

    struct State;

private:
    DashScopeBehaviour behaviour_;
    std::shared_ptr<State> state_;
};

// The Model Studio host names, for test certificates and CORVANTINE_TEST_HOSTS.
std::vector<std::string> dashscope_hosts();

// The Qwen-MT fake's answer to one request (also the standalone server's): status and
// body. Pure; any thread.
struct MtAnswer {
    unsigned status = 200;
    std::string body;
};
MtAnswer qwen_mt_answer(const DashScopeBehaviour& behaviour, const std::string& authorization,
                        const std::string& body, std::string* problem = nullptr);

}  // namespace tavq_lib::testing
