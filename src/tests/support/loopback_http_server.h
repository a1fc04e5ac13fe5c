// A small HTTP/1.1 server on the loopback interface for tests of the network clients:
// plain or TLS, one thread per connection, one request per connection ("Connection:
// close"), answers from a handler the test gives. Requests are recorded.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace tavq_lib::testing {

struct RecordedRequest {
    std::string method;
    std::string target;  // as sent: origin form "/path?query", or absolute form via a proxy
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;

    std::optional<std::string> header(std::string_view name) const;  // case-insensitive
    std::string path() const;                                        // target without the query
};

struct CannedResponse {
    int status = 200;
    std::string reason = "OK";
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
    bool hang = false;  // never answer; the connection stays open until the server stops
};

struct TlsIdentity {
    std::string cert_pem;
    std::string key_pem;
};

class LoopbackHttpServer {
public:
    using Handler = std::function<CannedResponse(const RecordedRequest&)>;

    // Listens on 127.0.0.1 with a system-chosen port; TLS when `tls` is given.
    explicit LoopbackHttpServer(Handler handler, std::optional<TlsIdentity> tls = std::nullopt);
    ~LoopbackHttpServer();  // stops: closes the listener and every connection, joins
    LoopbackHttpServer(const LoopbackHttpServer&) = delete;
    LoopbackHttpServer& operator=(const LoopbackHttpServer&) = delete;

    std::uint16_t port() const { return port_; }
    std::string base_url() const;  // "http://127.0.0.1:{port}/" (https for TLS)
    std::vector<RecordedRequest> requests() const;
    void stop();

private:
    void accept_loop();
    void serve(int fd);

    Handler handler_;
    void* ssl_ctx_ = nullptr;
    int listen_fd_ = -1;
    std::uint16_t port_ = 0;
    std::thread acceptor_;
    mutable std::mutex mutex_;
    std::condition_variable stopped_cv_;
    bool stopped_ = false;
    std::vector<int> open_fds_;
    std::vector<std::thread> connections_;
    std::vector<RecordedRequest> requests_;
};

}  // namespace tavq_lib::testing
