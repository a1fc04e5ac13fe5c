#include "adapters/net/http_client.h"

#include <algorithm>
#include <cctype>
#include <mutex>

#include <curl/curl.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include "adapters/net/test_seams.h"

namespace tavq_lib::net {
namespace {

bool iequals(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

CURLcode global_init() {
    static std::once_flag once;
    static CURLcode code = CURLE_OK;
    std::call_once(once, [] { code = curl_global_init(CURL_GLOBAL_DEFAULT); });
    return code;
}

struct CurlDeleter {
    void operator()(CURL* c) const { curl_easy_cleanup(c); }
    void operator()(curl_slist* l) const { curl_slist_free_all(l); }
    void operator()(curl_mime* m) const { curl_mime_free(m); }
    void operator()(CURLU* u) const { curl_url_cleanup(u); }
};

struct BodySink {
    std::string* body;
    std::size_t limit;
    bool too_large = false;
};

size_t on_body(char* data, size_t size, size_t count, void* user) {
    auto* sink = static_cast<BodySink*>(user);
    if (size * count > sink->limit - sink->body->size()) {
        sink->too_large = true;
        return 0;  // libcurl ends the transfer with a write error
    }
    sink->body->append(data, size * count);
    return size * count;
}

bool has_control(std::string_view value) {
    for (unsigned char c : value)
        if (c < 0x20 || c == 0x7F) return true;
    return false;
}

size_t on_header(char* data, size_t size, size_t count, void* user) {
    auto* headers = static_cast<std::vector<HttpHeader>*>(user);
    std::string_view line(data, size * count);
    // A new status line (e.g. after "100 Continue") starts a new set of headers.
    if (line.starts_with("HTTP/")) {
        headers->clear();
        return size * count;
    }
    while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.remove_suffix(1);
    auto colon = line.find(':');
    if (colon == std::string_view::npos || colon == 0) return size * count;
    std::string_view value = line.substr(colon + 1);
    while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
    while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.remove_suffix(1);
    headers->push_back({std::string(line.substr(0, colon)), std::string(value)});
    return size * count;
}

int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    auto* abort = static_cast<std::atomic<bool>*>(user);
    return abort->load() ? 1 : 0;
}

// Adds the test CA to the verification store that libcurl has already filled from the
// system's bundle, so both are trusted.
CURLcode add_test_ca(CURL*, void* ssl_ctx, void* user) {
    const auto* file = static_cast<const std::string*>(user);
    X509_STORE* store = SSL_CTX_get_cert_store(static_cast<SSL_CTX*>(ssl_ctx));
    if (store == nullptr || X509_STORE_load_file(store, file->c_str()) != 1) return CURLE_SSL_CACERT_BADFILE;
    return CURLE_OK;
}

std::optional<std::string> url_host(const std::string& url) {
    std::unique_ptr<CURLU, CurlDeleter> u(curl_url());
    if (!u || curl_url_set(u.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK) return std::nullopt;
    char* host = nullptr;
    if (curl_url_get(u.get(), CURLUPART_HOST, &host, 0) != CURLUE_OK) return std::nullopt;
    std::string out(host);
    curl_free(host);
    return out;
}

}  // namespace

// Handles between requests, each with the connections it keeps. Any thread.
struct HttpClient::Handles {
    static constexpr std::size_t kMostKept = 4;

    std::mutex mutex;
    std::vector<CURL*> idle;

    ~Handles() {
        for (CURL* c : idle) curl_easy_cleanup(c);
    }

    CURL* take() {
        {
            std::lock_guard lock(mutex);
            if (!idle.empty()) {
                CURL* c = idle.back();
                idle.pop_back();
                return c;
            }
        }
        return curl_easy_init();
    }

    // Back with its connections and nothing else: the options of the request that used
    // it point into that request.
    void give_back(CURL* c) {
        curl_easy_reset(c);
        std::lock_guard lock(mutex);
        if (idle.size() < kMostKept) {
            idle.push_back(c);
            return;
        }
        curl_easy_cleanup(c);
    }
};

std::optional<std::string> HttpResponse::header(std::string_view name) const {
    for (const auto& h : headers)
        if (iequals(h.name, name)) return h.value;
    return std::nullopt;
}

tl::expected<std::shared_ptr<HttpClient>, std::string> HttpClient::create(HttpClientOptions options) {
    if (CURLcode code = global_init(); code != CURLE_OK) return tl::unexpected(std::string(curl_easy_strerror(code)));
    return std::make_shared<HttpClient>(options);
}

HttpClient::HttpClient(HttpClientOptions options)
    : options_(options),
      handles_(options.keep_connections ? std::make_unique<Handles>() : nullptr),
      pool_(std::max<std::size_t>(1, options.blocking_threads)) {
    global_init();
}

HttpClient::~HttpClient() {
    pool_.stop();
    pool_.join();
}

HttpResult HttpClient::perform(const HttpRequest& request) const {
    auto release = [handles = handles_.get()](CURL* c) {
        if (handles != nullptr) {
            handles->give_back(c);
        } else {
            curl_easy_cleanup(c);
        }
    };
    std::unique_ptr<CURL, decltype(release)> curl(handles_ ? handles_->take() : curl_easy_init(), release);
    if (!curl) return tl::unexpected(HttpError{HttpErrorKind::Transport, "curl_easy_init failed"});
    CURL* c = curl.get();

    if (request.bearer && has_control(*request.bearer))
        return tl::unexpected(HttpError{HttpErrorKind::InvalidRequest, "bearer value holds a control character"});
    for (const auto& h : request.headers)
        if (has_control(h.name) || has_control(h.value))
            return tl::unexpected(HttpError{HttpErrorKind::InvalidRequest, "header holds a control character"});

    HttpResponse response;
    BodySink sink{&response.body, request.max_body_bytes};
    char error_buffer[CURL_ERROR_SIZE] = {};
    curl_easy_setopt(c, CURLOPT_ERRORBUFFER, error_buffer);
    curl_easy_setopt(c, CURLOPT_URL, request.url.c_str());
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L);
    // An empty proxy disables proxies given by the environment; "*" exempts every host
    // from any proxy libcurl could still pick up.
    curl_easy_setopt(c, CURLOPT_PROXY, "");
    curl_easy_setopt(c, CURLOPT_NOPROXY, "*");
    curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS,
                     static_cast<long>(request.connect_timeout.value_or(options_.connect_timeout).count()));
    curl_easy_setopt(c, CURLOPT_TIMEOUT_MS,
                     static_cast<long>(request.timeout.value_or(options_.request_timeout).count()));
    if (handles_) {
        curl_easy_setopt(c, CURLOPT_MAXAGE_CONN, static_cast<long>(options_.idle_connection_limit.count()));
        // Probes keep an idle connection known to routers between lines.
        curl_easy_setopt(c, CURLOPT_TCP_KEEPALIVE, 1L);
        curl_easy_setopt(c, CURLOPT_TCP_KEEPIDLE, 15L);
        curl_easy_setopt(c, CURLOPT_TCP_KEEPINTVL, 15L);
    }
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, on_body);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &sink);
    // An announced length over the limit ends the transfer before the body arrives.
    curl_easy_setopt(c, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(request.max_body_bytes));
    curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, on_header);
    curl_easy_setopt(c, CURLOPT_HEADERDATA, &response.headers);

    std::atomic<bool> never_abort{false};
    curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, on_progress);
    curl_easy_setopt(c, CURLOPT_XFERINFODATA, request.abort ? request.abort.get() : &never_abort);

    // Testing seams: connect an overridden host at its loopback address (the URL, Host
    // header, SNI and certificate check keep the original name), trust the test CA too.
    std::unique_ptr<curl_slist, CurlDeleter> connect_to;
    if (auto host = url_host(request.url)) {
        if (auto over = test_host_override(*host)) {
            std::string address = over->address.find(':') != std::string::npos ? "[" + over->address + "]" : over->address;
            std::string entry = *host + "::" + address + ":" + std::to_string(over->port);
            connect_to.reset(curl_slist_append(nullptr, entry.c_str()));
            curl_easy_setopt(c, CURLOPT_CONNECT_TO, connect_to.get());
        }
    }
    std::optional<std::string> test_ca = test_ca_file();
    if (test_ca) {
        curl_easy_setopt(c, CURLOPT_SSL_CTX_FUNCTION, add_test_ca);
        curl_easy_setopt(c, CURLOPT_SSL_CTX_DATA, &*test_ca);
    }

    std::unique_ptr<curl_slist, CurlDeleter> headers;
    auto add_header = [&headers](const std::string& line) {
        curl_slist* next = curl_slist_append(headers.get(), line.c_str());
        if (next != nullptr) {
            (void)headers.release();
            headers.reset(next);
        }
    };
    for (const auto& h : request.headers) add_header(h.name + ": " + h.value);
    if (request.bearer) add_header("Authorization: Bearer " + *request.bearer);
    // No "Expect: 100-continue" round trip for larger bodies.
    add_header("Expect:");

    std::unique_ptr<curl_mime, CurlDeleter> mime;
    if (!request.form.empty()) {
        mime.reset(curl_mime_init(c));
        for (const auto& part : request.form) {
            curl_mimepart* p = curl_mime_addpart(mime.get());
            curl_mime_name(p, part.name.c_str());
            if (part.file_path) {
                if (CURLcode code = curl_mime_filedata(p, part.file_path->c_str()); code != CURLE_OK)
                    return tl::unexpected(HttpError{HttpErrorKind::Transport, curl_easy_strerror(code)});
            } else {
                curl_mime_data(p, part.data.data(), part.data.size());
            }
            if (part.filename) curl_mime_filename(p, part.filename->c_str());
            if (part.content_type) curl_mime_type(p, part.content_type->c_str());
        }
        curl_easy_setopt(c, CURLOPT_MIMEPOST, mime.get());
    } else if (request.method == HttpMethod::Post) {
        const std::string empty;
        const std::string& body = request.body ? *request.body : empty;
        curl_easy_setopt(c, CURLOPT_POST, 1L);
        curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
        curl_easy_setopt(c, CURLOPT_COPYPOSTFIELDS, body.c_str());
        // Without a body, no media type (libcurl would claim a form otherwise).
        add_header(request.body ? "Content-Type: " + request.content_type : std::string("Content-Type:"));
    } else {
        curl_easy_setopt(c, CURLOPT_HTTPGET, 1L);
    }
    curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers.get());

    CURLcode code = curl_easy_perform(c);
    if (code != CURLE_OK) {
        HttpErrorKind kind = code == CURLE_OPERATION_TIMEDOUT ? HttpErrorKind::TimedOut
                             : code == CURLE_ABORTED_BY_CALLBACK ? HttpErrorKind::Aborted
                             : code == CURLE_FILESIZE_EXCEEDED || sink.too_large ? HttpErrorKind::TooLarge
                                                                  : HttpErrorKind::Transport;
        std::string detail = error_buffer[0] != '\0' ? std::string(error_buffer) : curl_easy_strerror(code);
        return tl::unexpected(HttpError{kind, std::move(detail)});
    }
    curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &response.status);
    return response;
}

}  // namespace tavq_lib::net
