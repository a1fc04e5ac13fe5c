// The HTTP client against real loopback servers: what goes on the wire, what it refuses
// to do (proxies, redirects), its time limits, and the testing seams for TLS.
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <ostream>
#include <utility>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <gtest/gtest.h>

#include "adapters/net/http_client.h"
#include "loopback_http_server.h"
#include "test_pki.h"

namespace {

using namespace tavq_lib::net;
using tavq_lib::testing::CannedResponse;
using tavq_lib::testing::LoopbackHttpServer;
using tavq_lib::testing::RecordedRequest;
using tavq_lib::testing::TlsIdentity;

// Sets environment variables for one test and restores them afterwards.
class ScopedEnv {
public:
    void set(const char* name, const std::string& value) {
        const char* old = std::getenv(name);
        saved_.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
        ::setenv(name, value.c_str(), 1);
    }
    ~ScopedEnv() {
        for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
            if (it->second) ::setenv(it->first.c_str(), it->second->c_str(), 1);
            else ::unsetenv(it->first.c_str());
        }
    }

private:
    std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

CannedResponse ok(std::string body = "fine") { return {200, "OK", {}, std::move(body)}; }

std::shared_ptr<HttpClient> client(HttpClientOptions options = {}) {
    auto created = HttpClient::create(options);
    EXPECT_TRUE(created.has_value());
    return *created;
}

TEST(HttpClient, SendsBearerAndJsonBodyAndReadsTheAnswer) {
    LoopbackHttpServer server([](const RecordedRequest&) {
        return CannedResponse{201, "Created", {{"X-Answer", "yes"}}, R"({"ok":true})"};
    });
    HttpRequest request;
    request.method = HttpMethod::Post;
    request.url = server.base_url() + "v1/thing?x=1";
    request.bearer = "secret-token";
    request.body = R"({"a":1})";
    auto result = client()->perform(request);
    ASSERT_TRUE(result.has_value()) << result.error().detail;
    EXPECT_EQ(result->status, 201);
    EXPECT_EQ(result->body, R"({"ok":true})");
    EXPECT_EQ(result->header("x-answer"), "yes");

    auto seen = server.requests();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].method, "POST");
    EXPECT_EQ(seen[0].target, "/v1/thing?x=1");
    EXPECT_EQ(seen[0].header("Authorization"), "Bearer secret-token");
    EXPECT_EQ(seen[0].header("Content-Type"), "application/json");
    EXPECT_EQ(seen[0].body, R"({"a":1})");
}

// Nothing is sent for a header value that could end its line; an answer over the
// request's limit fails.
TEST(HttpClient, RefusesControlCharactersInHeadersAndOverlongAnswers) {
    LoopbackHttpServer server([](const RecordedRequest&) { return ok(std::string(5000, 'x')); });
    for (const char* bearer : {"key\r\nX-Injected: 1", "key\n", "key\x7f"}) {
        HttpRequest request;
        request.url = server.base_url() + "x";
        request.bearer = bearer;
        auto result = client()->perform(request);
        ASSERT_FALSE(result.has_value());
        EXPECT_EQ(result.error().kind, HttpErrorKind::InvalidRequest);
    }
    EXPECT_TRUE(server.requests().empty()) << "nothing reached the server";

    HttpRequest request;
    request.url = server.base_url() + "x";
    request.max_body_bytes = 4999;
    auto result = client()->perform(request);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().kind, HttpErrorKind::TooLarge);
    request.max_body_bytes = 5000;
    EXPECT_TRUE(client()->perform(request).has_value());
}

TEST(HttpClient, PostWithoutBodySendsAnEmptyOne) {
    LoopbackHttpServer server([](const RecordedRequest&) { return CannedResponse{204, "No Content"}; });
    HttpRequest request;
    request.method = HttpMethod::Post;
    request.url = server.base_url() + "logout";
    auto result = client()->perform(request);
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(result->status, 204);
    auto seen = server.requests();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].header("Content-Length"), "0");
    EXPECT_FALSE(seen[0].header("Content-Type").has_value());
    EXPECT_FALSE(seen[0].header("Authorization").has_value());
}

TEST(HttpClient, SendsAMultipartForm) {
    LoopbackHttpServer server([](const RecordedRequest&) { return ok(); });
    auto dir = std::filesystem::temp_directory_path() / ("http-client-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    std::ofstream(dir / "sample.wav") << "RIFFDATA";
    HttpRequest request;
    request.method = HttpMethod::Post;
    request.url = server.base_url() + "upload";
    request.form = {{"purpose", "voice_clone"},
                    {"file", "", (dir / "sample.wav").string(), "sample.wav", "audio/wav"}};
    auto result = client()->perform(request);
    std::filesystem::remove_all(dir);
    ASSERT_TRUE(result.has_value());
    auto seen = server.requests();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_TRUE(seen[0].header("Content-Type")->starts_with("multipart/form-data; boundary="));
    const std::string& body = seen[0].body;
    EXPECT_NE(body.find("Content-Disposition: form-data; name=\"purpose\"\r\n\r\nvoice_clone"), std::string::npos);
    EXPECT_NE(body.find("name=\"file\"; filename=\"sample.wav\"\r\nContent-Type: audio/wav\r\n\r\nRIFFDATA"),
              std::string::npos);
}

TEST(HttpClient, IgnoresProxiesFromTheEnvironment) {
    LoopbackHttpServer server([](const RecordedRequest&) { return ok(); });
    // A proxy that would refuse every connection: were it used, the request would fail.
    ScopedEnv env;
    for (const char* name : {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"})
        env.set(name, "http://127.0.0.1:9");
    env.set("no_proxy", "");
    HttpRequest request;
    request.url = server.base_url() + "direct";
    auto result = client()->perform(request);
    ASSERT_TRUE(result.has_value()) << result.error().detail;
    EXPECT_EQ(result->status, 200);
    ASSERT_EQ(server.requests().size(), 1u);
    EXPECT_EQ(server.requests()[0].target, "/direct");  // origin form: no proxy in between
}

TEST(HttpClient, DoesNotFollowRedirects) {
    LoopbackHttpServer server([](const RecordedRequest&) {
        return CannedResponse{302, "Found", {{"Location", "/elsewhere"}}, ""};
    });
    HttpRequest request;
    request.url = server.base_url() + "moved";
    auto result = client()->perform(request);
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(result->status, 302);
    EXPECT_EQ(result->header("Location"), "/elsewhere");
    EXPECT_EQ(server.requests().size(), 1u);
}

TEST(HttpClient, RequestTimeLimitAndAbortEndASilentExchange) {
    LoopbackHttpServer server([](const RecordedRequest&) { return CannedResponse{.hang = true}; });
    HttpRequest request;
    request.url = server.base_url() + "silent";
    request.timeout = std::chrono::milliseconds(150);
    auto timed_out = client()->perform(request);
    ASSERT_FALSE(timed_out.has_value());
    EXPECT_EQ(timed_out.error().kind, HttpErrorKind::TimedOut);

    request.timeout.reset();
    request.abort = std::make_shared<std::atomic<bool>>(true);
    auto aborted = client()->perform(request);
    ASSERT_FALSE(aborted.has_value());
    EXPECT_EQ(aborted.error().kind, HttpErrorKind::Aborted);
}

TEST(HttpClient, RefusedConnectionIsATransportError) {
    std::string url;
    {
        LoopbackHttpServer gone([](const RecordedRequest&) { return ok(); });
        url = gone.base_url();
    }
    HttpRequest request;
    request.url = url;
    auto result = client()->perform(request);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().kind, HttpErrorKind::Transport);
}

TEST(HttpClient, AsyncSendAnswersOnTheCallersExecutor) {
    LoopbackHttpServer server([](const RecordedRequest&) { return ok("async"); });
    auto http = client();
    boost::asio::thread_pool runtime(1);
    std::promise<std::pair<HttpResult, bool>> done;
    auto task = [&]() -> boost::asio::awaitable<void> {
        HttpRequest request;
        request.url = server.base_url();
        HttpResult result = co_await http->async_send(std::move(request), boost::asio::use_awaitable);
        bool on_runtime = runtime.get_executor().running_in_this_thread();
        done.set_value({std::move(result), on_runtime});
    };
    boost::asio::co_spawn(runtime, task, boost::asio::detached);
    auto [result, on_runtime] = done.get_future().get();
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(result->body, "async");
    EXPECT_TRUE(on_runtime);
    runtime.join();
}

// TLS through the testing seams: the name is sent to the loopback server, the certificate
// is checked against the original name and the test CA is trusted besides the system's.
struct TlsCase {
    const char* name;
    const char* host;  // the host named in the URL
    bool trust_test_ca;
    bool succeeds;
};
void PrintTo(const TlsCase& c, std::ostream* os) { *os << c.name; }

class HttpClientTls : public ::testing::TestWithParam<TlsCase> {};

TEST_P(HttpClientTls, ChecksTheOriginalNameAgainstTheTestCa) {
    const TlsCase& c = GetParam();
    const tavq_lib::testing::TestPki pki({"account.corvantine.test"});
    LoopbackHttpServer server([](const RecordedRequest&) { return ok("tls"); },
                              TlsIdentity{pki.cert_pem(), pki.key_pem()});

    ScopedEnv env;
    env.set("CORVANTINE_TEST_HOSTS", std::string(c.host) + "=127.0.0.1:" + std::to_string(server.port()));
    if (c.trust_test_ca) env.set("CORVANTINE_TEST_CA_FILE", pki.ca_file().string());
    else ::unsetenv("CORVANTINE_TEST_CA_FILE");

    HttpRequest request;
    request.url = std::string("https://") + c.host + "/v1/ping";
    auto result = client()->perform(request);
    if (c.succeeds) {
        ASSERT_TRUE(result.has_value()) << result.error().detail;
        EXPECT_EQ(result->body, "tls");
        ASSERT_EQ(server.requests().size(), 1u);
        EXPECT_EQ(server.requests()[0].header("Host"), c.host);
    } else {
        ASSERT_FALSE(result.has_value());
        EXPECT_EQ(result.error().kind, HttpErrorKind::Transport);
        EXPECT_TRUE(server.requests().empty());
    }
}

INSTANTIATE_TEST_SUITE_P(
    Seams, HttpClientTls,
    ::testing::Values(TlsCase{"TrustedNameMatches", "account.corvantine.test", true, true},
                      TlsCase{"TestCaNotTrusted", "account.corvantine.test", false, false},
                      TlsCase{"NameDiffersFromCertificate", "other.corvantine.test", true, false}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
