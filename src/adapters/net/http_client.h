// A small HTTP(S) client over libcurl for the program's calls to outside services.
//
// Every request: no proxy, whatever the environment or the system says; no redirects
// followed (a 3xx comes back as the answer); a connection time-out and a whole-request
// time-out; http and https only. In testing builds the network seams apply: a host named
// in CORVANTINE_TEST_HOSTS is reached at its loopback address while TLS still checks the
// original name, and the CA of CORVANTINE_TEST_CA_FILE is trusted in addition to the
// system's store.
//
// Threads: `perform` blocks its calling thread; `async_send` runs the blocking call on the
// client's own small blocking pool and delivers the answer on the caller's executor, so
// the async runtime's threads never wait on the network. The client may be used from any
// thread; it owns its pool, and destroying it abandons queued requests (their completion
// handlers are destroyed without being called) and waits for the running ones.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/thread_pool.hpp>
#include <tl/expected.hpp>

namespace tavq_lib::net {

enum class HttpMethod { Get, Post };

struct HttpHeader {
    std::string name;
    std::string value;
};

// One part of a multipart/form-data body.
struct FormPart {
    std::string name;
    std::string data;                       // the content, unless `file_path` is set
    std::optional<std::string> file_path;   // read from this file instead of `data`
    std::optional<std::string> filename;    // the part's file name, when it is a file
    std::optional<std::string> content_type;
};

struct HttpRequest {
    HttpMethod method = HttpMethod::Get;
    std::string url;  // absolute http or https URL
    std::vector<HttpHeader> headers;
    // Sent as "Authorization: Bearer {bearer}". Never logged, never part of an error. A
    // value with a control character (CR, LF …) fails the request unsent
    // (HttpErrorKind::InvalidRequest): it could end the header and start another.
    std::optional<std::string> bearer;
    // A body with its media type (e.g. "application/json"); a POST without a body sends
    // an empty one. Ignored when `form` is not empty.
    std::optional<std::string> body;
    std::string content_type = "application/json";
    std::vector<FormPart> form;  // multipart/form-data body when not empty
    // Whole-request limit for this request; the client's default when absent.
    std::optional<std::chrono::milliseconds> timeout;
    // Connection limit for this request; the client's default when absent.
    std::optional<std::chrono::milliseconds> connect_timeout;
    // Set to true from any thread to abort the request within about a second; it then
    // fails with HttpErrorKind::Aborted.
    std::shared_ptr<std::atomic<bool>> abort;
    // The largest answer body accepted, in bytes; a longer one (announced or received)
    // fails with HttpErrorKind::TooLarge. Callers set their own, smaller limits.
    std::size_t max_body_bytes = 16 * 1024 * 1024;
};

struct HttpResponse {
    long status = 0;
    std::vector<HttpHeader> headers;  // in arrival order, names as sent
    std::string body;

    // The first header with this name (ASCII case-insensitive).
    std::optional<std::string> header(std::string_view name) const;
    bool success() const { return status >= 200 && status < 300; }
};

// TooLarge: the answer's body exceeded max_body_bytes; InvalidRequest: the request could
// not be sent as given (a header value with a control character).
enum class HttpErrorKind { Transport, TimedOut, Aborted, TooLarge, InvalidRequest };

// A failed exchange (no HTTP answer). `detail` is libcurl's text for diagnostics: callers
// show their own user message, never this.
struct HttpError {
    HttpErrorKind kind = HttpErrorKind::Transport;
    std::string detail;
};

using HttpResult = tl::expected<HttpResponse, HttpError>;

struct HttpClientOptions {
    std::chrono::milliseconds connect_timeout{5000};
    std::chrono::milliseconds request_timeout{20000};
    std::size_t blocking_threads = 2;
    // Keep connections open between requests and send the next request to the same host
    // on one of them (no new TCP and TLS handshake). A connection idle for longer than
    // `idle_connection_limit` is not used again. A kept connection that the server has
    // closed, or that dies before any answer, costs nothing visible: the request is sent
    // once more on a fresh connection, within the same time limit.
    bool keep_connections = false;
    std::chrono::seconds idle_connection_limit{30};
};

class HttpClient {
public:
    // Fails (with libcurl's text) when libcurl cannot be initialised.
    static tl::expected<std::shared_ptr<HttpClient>, std::string> create(HttpClientOptions options = {});

    explicit HttpClient(HttpClientOptions options);
    ~HttpClient();
    HttpClient(const HttpClient&) = delete;
    HttpClient& operator=(const HttpClient&) = delete;

    // Blocks the calling thread until the answer, a failure or the time limit.
    HttpResult perform(const HttpRequest& request) const;

    // Runs `perform` on the client's blocking pool; the handler, void(HttpResult), runs on
    // its associated executor (for use_awaitable: the awaiting coroutine's executor).
    template <typename CompletionToken>
    auto async_send(HttpRequest request, CompletionToken&& token) {
        return boost::asio::async_initiate<CompletionToken, void(HttpResult)>(
            [this](auto handler, HttpRequest req) {
                auto work = boost::asio::make_work_guard(boost::asio::get_associated_executor(handler));
                auto job = [this, req = std::move(req), handler = std::move(handler),
                            work = std::move(work)]() mutable {
                    HttpResult result = perform(req);
                    auto ex = work.get_executor();
                    auto deliver = [handler = std::move(handler), result = std::move(result)]() mutable {
                        std::move(handler)(std::move(result));
                    };
                    boost::asio::post(ex, std::move(deliver));
                    work.reset();
                };
                boost::asio::post(pool_, std::move(job));
            },
            token, std::move(request));
    }

    const HttpClientOptions& options() const { return options_; }

private:
    struct Handles;

    HttpClientOptions options_;
    // Idle libcurl handles with their open connections (keep_connections only).
    std::unique_ptr<Handles> handles_;
    boost::asio::thread_pool pool_;
};

}  // namespace tavq_lib::net
