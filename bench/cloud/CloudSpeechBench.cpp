// The program's own time in cloud recognition and translation, against the zero-delay
// Model Studio fake on loopback TLS.
//
//   CloudSpeechBench [runs]     (default 30)
//
// Per recognition event: from the moment the fake wrote its last frame (task-finished)
// to the DONE event reaching the sink — reading the frame through TLS and WebSocket,
// parsing it and handing it on. Per utterance: open to the first partial (handshake,
// run-task, task-started, first audio frame, first result). Per translation: the whole
// blocking call, with a new TLS connection each time and, as the program does, on a kept
// connection (request and answer). Also the pure steps alone: parsing one result event,
// writing one Qwen-MT request and reading its answer.
#include <algorithm>
#include <utility>  // before Boost.Asio 1.74, whose awaitable.hpp uses std::exchange without it
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <mutex>
#include <thread>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>

#include "adapters/mt/qwen_mt_client.h"
#include "adapters/stt/fun_asr_events.h"
#include "adapters/stt/fun_asr_session.h"
#include "support/dashscope_fake.h"

using namespace tavq_lib::testing;
using Clock = std::chrono::steady_clock;
namespace stt = tavq_lib::stt;

namespace {

double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

struct Stats {
    double median, p90, max;
};
Stats stats(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return {v[v.size() / 2], v[std::min(v.size() - 1, v.size() * 9 / 10)], v.back()};
}
void print(const char* what, const Stats& s, const char* unit = "ms") {
    std::printf("%-46s median %9.3f %s   p90 %9.3f %s   max %9.3f %s\n", what, s.median, unit, s.p90, unit, s.max,
                unit);
}

struct Utterance {
    double first_partial_ms = 0;
    double done_after_last_frame_ms = 0;
};

Utterance recognise_once(WsTestServer& server, boost::asio::io_context& io) {
    std::mutex mutex;
    std::condition_variable changed;
    std::optional<Clock::time_point> first_partial;
    std::optional<Clock::time_point> done;
    auto session = stt::FunAsrSession::create(io.get_executor(), [&](stt::RecognitionEvent event) {
        std::lock_guard lock(mutex);
        auto now = Clock::now();
        if (event.kind == stt::RecognitionEventKind::partial && !first_partial) first_partial = now;
        if (event.final()) done = now;
        changed.notify_all();
    });
    auto start = Clock::now();
    boost::asio::co_spawn(io, session->run({"dashscope.aliyuncs.com", "sk-test-dashscope", std::string("zh")}),
                          boost::asio::detached);
    std::vector<std::int16_t> audio(16000, 100);  // 1 s: both scripted sentences
    for (std::size_t at = 0; at < audio.size(); at += 320) session->push_audio(std::span(audio).subspan(at, 320));
    session->finish();
    std::unique_lock lock(mutex);
    changed.wait_for(lock, std::chrono::seconds(30), [&] { return done.has_value(); });
    Utterance out;
    if (!done || !first_partial) return out;
    out.first_partial_ms = ms(*first_partial - start);
    auto records = server.records();
    out.done_after_last_frame_ms = ms(*done - records.back().last_sent_at);
    return out;
}

}  // namespace

int main(int argc, char** argv) {
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 30;
    std::signal(SIGPIPE, SIG_IGN);
    TestPki pki(dashscope_hosts());
    DashScopeBehaviour behaviour;
    behaviour.start_delay = std::chrono::milliseconds(0);
    behaviour.audio_per_sentence = 16000;
    DashScopeFake fake(behaviour);
    WsTestServer server(pki, fake.script());
    std::string hosts;
    for (const auto& host : dashscope_hosts()) hosts += (hosts.empty() ? "" : ",") + server.rule(host);
    ScopedEnv env({{"CORVANTINE_TEST_HOSTS", hosts}, {"CORVANTINE_TEST_CA_FILE", pki.ca_file().string()}});

    boost::asio::io_context io;
    auto work = boost::asio::make_work_guard(io);
    std::thread network([&io] { io.run(); });

    std::vector<double> first_partial, per_event;
    for (int i = 0; i < runs; ++i) {
        auto u = recognise_once(server, io);
        first_partial.push_back(u.first_partial_ms);
        per_event.push_back(u.done_after_last_frame_ms);
    }
    work.reset();
    io.stop();
    network.join();

    auto client = *tavq_lib::net::HttpClient::create();
    tavq_lib::mt::QwenMtOptions options{"dashscope.aliyuncs.com", "sk-test-dashscope"};
    tavq_lib::mt::QwenMtRequest request{"我们明天上午十点在会议室见 ZQ1234ABCDT0X", "Chinese", "English",
                                        {{"会议室", "meeting room"}}, "qwen-mt-plus"};
    // As the program translates: one client keeping its connection between lines.
    tavq_lib::net::HttpClientOptions keeping;
    keeping.keep_connections = true;
    auto kept_client = *tavq_lib::net::HttpClient::create(keeping);
    std::vector<double> translations, kept;
    for (int i = 0; i < runs; ++i) {
        auto start = Clock::now();
        auto out = tavq_lib::mt::translate(*client, request, options);
        translations.push_back(ms(Clock::now() - start));
        if (!out) std::fprintf(stderr, "translation failed: %s\n", out.error().c_str());
        start = Clock::now();
        out = tavq_lib::mt::translate(*kept_client, request, options);
        // The first call opens the connection the others keep.
        if (i > 0) kept.push_back(ms(Clock::now() - start));
        if (!out) std::fprintf(stderr, "translation failed: %s\n", out.error().c_str());
    }

    const std::string result =
        R"({"header":{"task_id":"2bf83b9a","event":"result-generated","attributes":{}},"payload":{"output":)"
        R"({"sentence":{"begin_time":170,"end_time":null,"text":"我们明天上午十点在会议室见","sentence_end":false,)"
        R"("words":[]}},"usage":null}})";
    std::vector<double> parse_us, mt_us;
    const std::string reply = R"({"choices":[{"message":{"role":"assistant","content":"See you tomorrow"}}]})";
    for (int i = 0; i < 200; ++i) {
        auto start = Clock::now();
        auto event = tavq_lib::stt::fun_asr::parse_server_event(result);
        parse_us.push_back(ms(Clock::now() - start) * 1000);
        (void)event;
        start = Clock::now();
        auto body = tavq_lib::mt::request_body(request);
        auto read = tavq_lib::mt::read_reply(200, reply);
        mt_us.push_back(ms(Clock::now() - start) * 1000);
        (void)body;
        (void)read;
    }

    std::printf("CloudSpeechBench: %d utterances (1 s of audio, 2 sentences, 7 events each), %d translations\n",
                runs, runs);
    print("recognition: last frame written -> DONE", stats(per_event));
    print("recognition: open -> first partial", stats(first_partial));
    print("translation: whole call (new TLS connection)", stats(translations));
    if (!kept.empty()) print("translation: whole call (kept connection)", stats(kept));
    print("parse one result event", stats(parse_us), "us");
    print("Qwen-MT request body + answer read", stats(mt_us), "us");
    auto record = fake.record();
    std::printf("fake: %zu tasks, %zu audio bytes, %zu translations, %zu problems\n", record.tasks, record.audio_bytes,
                record.mt_bodies.size(), record.problems.size());
    return 0;
}
