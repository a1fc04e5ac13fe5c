// corvantine-fake-dashscope: the Model Studio fake (Fun-ASR realtime and Qwen-MT) as a
// program of its own, for end-to-end tests of the real desktop program.
//
//   corvantine-fake-dashscope [--key KEY] [--sentence TEXT]... [--transcript FILE]
//       [--translations FILE] [--audio-per-sentence BYTES]
//       [--asr normal|fail|drop|reject|silent] [--mt normal|stall|error]
//
// --transcript names a UTF-8 file with one sentence a line (blank lines skipped);
// --translations a JSON object of text → translation. It makes a throw-away certificate
// authority, listens on a loopback port and prints one line of JSON:
//   {"port":N,"ca_file":"…","test_hosts":"dashscope.aliyuncs.com=127.0.0.1:N,…"}
// which gives CORVANTINE_TEST_CA_FILE and CORVANTINE_TEST_HOSTS for the program. It runs
// until SIGTERM or SIGINT, or until its standard input ends, then removes the authority.
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

#include "dashscope_fake.h"
#include "test_pki.h"
#include "ws_test_server.h"

namespace {

using tavq_lib::testing::DashScopeBehaviour;

[[noreturn]] void usage(const std::string& problem) {
    std::fprintf(stderr, "corvantine-fake-dashscope: %s\n", problem.c_str());
    std::exit(2);
}

std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) usage("cannot read " + path);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

DashScopeBehaviour parse(int argc, char** argv) {
    DashScopeBehaviour b;
    bool sentences_given = false;
    auto add_sentence = [&](const std::string& text) {
        if (!sentences_given) b.sentences.clear();
        sentences_given = true;
        if (!text.empty()) b.sentences.push_back(text);
    };
    for (int i = 1; i < argc; ++i) {
        std::string option = argv[i];
        if (i + 1 >= argc) usage(option + " needs a value");
        std::string value = argv[++i];
        if (option == "--key") {
            b.key = value;
        } else if (option == "--sentence") {
            add_sentence(value);
        } else if (option == "--transcript") {
            std::istringstream lines(read_file(value));
            for (std::string line; std::getline(lines, line);) {
                if (!line.empty() && line.back() == '\r') line.pop_back();
                add_sentence(line);
            }
        } else if (option == "--translations") {
            auto map = nlohmann::json::parse(read_file(value), nullptr, false);
            if (!map.is_object()) usage("--translations needs a JSON object");
            for (const auto& [from, to] : map.items()) {
                if (!to.is_string()) usage("--translations: every value must be a string");
                b.translations[from] = to.get<std::string>();
            }
        } else if (option == "--audio-per-sentence") {
            b.audio_per_sentence = std::stoul(value);
        } else if (option == "--asr") {
            if (value == "normal") b.asr = DashScopeBehaviour::Asr::normal;
            else if (value == "fail") b.asr = DashScopeBehaviour::Asr::fail;
            else if (value == "drop") b.asr = DashScopeBehaviour::Asr::drop_mid_sentence;
            else if (value == "reject") b.asr = DashScopeBehaviour::Asr::reject_403;
            else if (value == "silent") b.asr = DashScopeBehaviour::Asr::silent;
            else usage("unknown --asr " + value);
        } else if (option == "--mt") {
            if (value == "normal") b.mt = DashScopeBehaviour::Mt::normal;
            else if (value == "stall") b.mt = DashScopeBehaviour::Mt::stall;
            else if (value == "error") b.mt = DashScopeBehaviour::Mt::server_error;
            else usage("unknown --mt " + value);
        } else {
            usage("unknown option " + option);
        }
    }
    return b;
}

}  // namespace

int main(int argc, char** argv) {
    DashScopeBehaviour behaviour = parse(argc, argv);
    sigset_t stop;
    sigemptyset(&stop);
    sigaddset(&stop, SIGTERM);
    sigaddset(&stop, SIGINT);
    pthread_sigmask(SIG_BLOCK, &stop, nullptr);  // every thread made from here on too
    signal(SIGPIPE, SIG_IGN);

    int code = 0;
    {
        tavq_lib::testing::TestPki pki(tavq_lib::testing::dashscope_hosts());
        tavq_lib::testing::DashScopeFake fake(behaviour);
        tavq_lib::testing::WsTestServer server(pki, fake.script());
        std::string hosts;
        for (const auto& host : tavq_lib::testing::dashscope_hosts())
            hosts += (hosts.empty() ? "" : ",") + server.rule(host);
        nlohmann::json line = {{"port", server.port()}, {"ca_file", pki.ca_file().string()}, {"test_hosts", hosts}};
        std::cout << line.dump() << std::endl;

        // Standard input ending also stops the fake, so a test that dies takes it along.
        std::thread stdin_watch([] {
            char buffer[256];
            while (::read(STDIN_FILENO, buffer, sizeof buffer) > 0) {
            }
            ::kill(::getpid(), SIGTERM);
        });
        stdin_watch.detach();
        int received = 0;
        sigwait(&stop, &received);
        auto record = fake.record();
        std::fprintf(stderr, "corvantine-fake-dashscope: %zu tasks, %zu audio bytes, %zu translations, %zu problems\n",
                     record.tasks, record.audio_bytes, record.mt_bodies.size(), record.problems.size());
        for (const auto& problem : record.problems) std::fprintf(stderr, "  problem: %s\n", problem.c_str());
    }
    std::fflush(stdout);
    return code;
}
