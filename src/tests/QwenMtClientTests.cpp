// The Qwen-MT client through the real HTTP client against the loopback Model Studio fake.
#include <gtest/gtest.h>

#include <csignal>

#include <nlohmann/json.hpp>

#include "adapters/mt/qwen_mt_client.h"
#include "support/dashscope_fake.h"

namespace tavq_lib::testing {
namespace {

using namespace std::chrono_literals;
using json = nlohmann::json;

struct QwenMtTest : ::testing::Test {
    static inline std::unique_ptr<TestPki> pki;
    static void SetUpTestSuite() {
        std::signal(SIGPIPE, SIG_IGN);
        pki = std::make_unique<TestPki>(dashscope_hosts());
    }
    static void TearDownTestSuite() { pki.reset(); }

    std::unique_ptr<DashScopeFake> fake;
    std::unique_ptr<WsTestServer> server;
    std::unique_ptr<ScopedEnv> env;
    std::shared_ptr<net::HttpClient> client = *net::HttpClient::create();

    void serve(DashScopeBehaviour behaviour) {
        env.reset();
        server.reset();
        fake = std::make_unique<DashScopeFake>(std::move(behaviour));
        server = std::make_unique<WsTestServer>(*pki, fake->script());
        std::string hosts;
        for (const auto& host : dashscope_hosts()) hosts += (hosts.empty() ? "" : ",") + server->rule(host);
        env = std::make_unique<ScopedEnv>(std::initializer_list<std::pair<const char*, std::optional<std::string>>>{
            {"CORVANTINE_TEST_HOSTS", hosts}, {"CORVANTINE_TEST_CA_FILE", pki->ca_file().string()}});
    }

    mt::QwenMtOptions options(std::string key = "sk-test-dashscope") {
        mt::QwenMtOptions o;
        o.host = "dashscope.aliyuncs.com";
        o.api_key = std::move(key);
        o.request = 3s;
        return o;
    }
};

TEST_F(QwenMtTest, SendsTheDocumentedRequestAndReadsTheTranslation) {
    DashScopeBehaviour behaviour;
    behaviour.translations = {{"我爱枢澜 ZQ1234ABCDT0X", "I love 枢澜 ZQ1234ABCDT0X"}};
    serve(behaviour);
    mt::QwenMtRequest request{"我爱枢澜 ZQ1234ABCDT0X", "Chinese", "English", {{"枢澜", "Corvantine"}}, "qwen-mt-plus"};
    auto out = mt::translate(*client, request, options());
    ASSERT_TRUE(out) << out.error();
    EXPECT_EQ(*out, "I love Corvantine ZQ1234ABCDT0X");

    auto record = fake->record();
    EXPECT_EQ(record.problems, std::vector<std::string>{});
    ASSERT_EQ(record.mt_bodies.size(), 1u);
    EXPECT_EQ(record.mt_authorizations[0], "Bearer sk-test-dashscope");
    EXPECT_EQ(json::parse(record.mt_bodies[0]),
              json::parse(R"({"model":"qwen-mt-plus","messages":[{"role":"user","content":"我爱枢澜 ZQ1234ABCDT0X"}],)"
                          R"("translation_options":{"source_lang":"Chinese","target_lang":"English",)"
                          R"("terms":[{"source":"枢澜","target":"Corvantine"}]}})"));
    auto records = server->records();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].target, "/compatible-mode/v1/chat/completions");
    EXPECT_EQ(records[0].headers["host"], "dashscope.aliyuncs.com");
}

TEST_F(QwenMtTest, WithoutTermsTheOptionsCarryNone) {
    serve({});
    mt::QwenMtRequest request{"Hola", "Spanish", "Chinese", {}, "qwen-mt-flash"};
    auto out = mt::translate(*client, request, options());
    ASSERT_TRUE(out) << out.error();
    EXPECT_EQ(*out, "[Chinese] Hola");
    auto body = json::parse(fake->record().mt_bodies.at(0));
    EXPECT_FALSE(body["translation_options"].contains("terms"));
    EXPECT_EQ(body["model"], "qwen-mt-flash");
}

TEST_F(QwenMtTest, FailuresBecomeClearMessages) {
    struct Case {
        const char* name;
        DashScopeBehaviour::Mt mt;
        std::string key;
        std::string expected;
    };
    const Case cases[] = {
        {"wrong key", DashScopeBehaviour::Mt::normal, "sk-wrong", "百炼 API Key 无效或无权使用，请在设置中检查。"},
        {"server error", DashScopeBehaviour::Mt::server_error, "sk-test-dashscope",
         "云端翻译失败：The server had an error while processing your request."},
        {"answer too large", DashScopeBehaviour::Mt::huge, "sk-test-dashscope", "云端翻译的回复过大。"},
        {"stalled", DashScopeBehaviour::Mt::stall, "sk-test-dashscope", "云端翻译超时，请稍后重试。"},
        {"key unusable in a header", DashScopeBehaviour::Mt::normal, "sk\r\nX-Evil: 1",
         "百炼 API Key 含有无法使用的字符，请在设置中重新保存。"},
    };
    for (const auto& c : cases) {
        DashScopeBehaviour behaviour;
        behaviour.mt = c.mt;
        serve(behaviour);
        auto o = options(c.key);
        // The stalled case ends at its limit; the others have time for the whole exchange.
        if (c.mt == DashScopeBehaviour::Mt::stall) o.request = 400ms;
        auto out = mt::translate(*client, mt::QwenMtRequest{"你好", "Chinese", "English", {}, "qwen-mt-plus"}, o);
        ASSERT_FALSE(out) << c.name;
        EXPECT_EQ(out.error(), c.expected) << c.name;
        EXPECT_EQ(out.error().find("sk-"), std::string::npos) << c.name;
    }
}

// A client that keeps its connections, as the program's translator does: the next line
// goes on the same TLS connection; a kept connection that is dead when the request comes,
// or closed by the service while idle, is replaced without the caller noticing.
TEST_F(QwenMtTest, TheNextLineTakesTheKeptConnectionAndADeadOneIsReplaced) {
    net::HttpClientOptions kept;
    kept.keep_connections = true;
    struct Case {
        const char* name;
        bool drop_kept;
        bool close_idle;
        std::size_t connections;  // carrying the three requests
        std::size_t dropped;
    };
    const Case cases[] = {
        {"kept", false, false, 1, 0},
        {"dropped at each request after the first", true, false, 3, 2},
        {"closed by the service while idle", false, true, 3, 0},
    };
    for (const auto& c : cases) {
        auto keeping = *net::HttpClient::create(kept);
        DashScopeBehaviour behaviour;
        behaviour.mt_drop_kept = c.drop_kept;
        behaviour.mt_close_idle = c.close_idle;
        serve(behaviour);
        for (int line = 0; line < 3; ++line) {
            const std::string text = "第" + std::to_string(line) + "句";
            auto out = mt::translate(*keeping, mt::QwenMtRequest{text, "Chinese", "English", {}, "qwen-mt-plus"},
                                     options());
            ASSERT_TRUE(out) << c.name << ", line " << line << ": " << out.error();
            EXPECT_EQ(*out, "[English] " + text) << c.name;
        }
        auto record = fake->record();
        EXPECT_EQ(record.mt_connections, c.connections) << c.name;
        EXPECT_EQ(record.mt_dropped, c.dropped) << c.name;
        EXPECT_EQ(record.problems, std::vector<std::string>{}) << c.name;
    }
}

TEST_F(QwenMtTest, TheInternationalHostIsReachedWhenChosen) {
    serve({});
    auto o = options();
    o.host = "dashscope-intl.aliyuncs.com";
    auto out = mt::translate(*client, mt::QwenMtRequest{"Hello", "English", "Japanese", {}, "qwen-mt-plus"}, o);
    ASSERT_TRUE(out) << out.error();
    EXPECT_EQ(server->records().at(0).headers["host"], "dashscope-intl.aliyuncs.com");
}

TEST_F(QwenMtTest, AnUnreachableServiceFailsClearly) {
    ScopedEnv unreachable({{"CORVANTINE_TEST_HOSTS",
                            "dashscope.aliyuncs.com=127.0.0.1:" + std::to_string(WsTestServer::closed_port())},
                           {"CORVANTINE_TEST_CA_FILE", pki->ca_file().string()}});
    auto out = mt::translate(*client, mt::QwenMtRequest{"你好", "Chinese", "English", {}, "qwen-mt-plus"}, options());
    ASSERT_FALSE(out);
    EXPECT_EQ(out.error(), "无法连接云端翻译服务，请检查网络后重试。");
}

}  // namespace
}  // namespace tavq_lib::testing
