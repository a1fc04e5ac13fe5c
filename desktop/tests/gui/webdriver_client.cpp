/*
 * Starts a WebKitWebDriver process on a free loopback port and talks WebDriver's JSON over HTTP to
 * it through libcurl. The constructor spawns the driver, polls its status and opens a session; the
 * other calls build a path from the session id and go through the blocking request(). Work inside
 * the page, as in wait_for() and command(), is JavaScript text handed to execute_async(). The
 * session id is shared state that end() clears, so element, script and window calls belong before
 * it.
 */
#include "webdriver_client.h"

#include <curl/curl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <stdexcept>
#include <vector>

extern char** environ;

namespace desktop::testing {

using nlohmann::json;

namespace {

int free_port() {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The port in the address is still 0 here, which lets the kernel pick an unused one;
    // getsockname() then reads back which.
    bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    socklen_t length = sizeof address;
    getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    close(fd);
    return ntohs(address.sin_port);
}

// libcurl may deliver one reply in several chunks, so each is appended. Returning anything but the
// full byte count would make libcurl abort the transfer.
size_t collect(char* data, size_t size, size_t count, void* out) {
    static_cast<std::string*>(out)->append(data, size * count);
    return size * count;
}

}  // namespace

WebDriverSession::WebDriverSession(const std::string& program, const std::map<std::string, std::string>& environment) {
    port_ = free_port();
    std::vector<std::string> env_strings;
    for (char** e = environ; *e != nullptr; ++e) {
        std::string entry = *e;
        // An inherited entry is dropped when the caller sets the same name, so the child never
        // sees two values for it. With DISPLAY in `environment`, "DISPLAY=:1" is cut at '=' to
        // "DISPLAY", found and skipped.
        if (environment.count(entry.substr(0, entry.find('='))) == 0) env_strings.push_back(entry);
    }
    for (const auto& [name, value] : environment) env_strings.push_back(name + "=" + value);
    // These pointers refer into env_strings, which must not grow or change until the spawn is
    // done. The array ends with a null pointer, as the spawn call requires.
    std::vector<char*> envp;
    for (auto& entry : env_strings) envp.push_back(entry.data());
    envp.push_back(nullptr);
    std::string port_arg = "--port=" + std::to_string(port_);
    char* argv[] = {const_cast<char*>("WebKitWebDriver"), port_arg.data(), nullptr};
    if (posix_spawnp(&driver_, "WebKitWebDriver", nullptr, nullptr, argv, envp.data()) != 0) {
        throw std::runtime_error("WebKitWebDriver did not start");
    }
    // The driver is ready once its status answers (bounded).
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    for (;;) {
        try {
            // A refused connection throws from request() and a reply that is not JSON throws from
            // value(); both only mean "try again". Missing keys count as not ready.
            if (request("GET", "/status", nullptr).value("value", json::object()).value("ready", false)) break;
        } catch (const std::exception&) {
        }
        if (std::chrono::steady_clock::now() > deadline) throw std::runtime_error("WebKitWebDriver is not ready");
        usleep(20000);
    }
    // nlohmann::json turns a brace list into an object when every entry is a pair starting with a
    // string, and into an array otherwise. The inner braces around "--automation" therefore make
    // "args" a one-element array.
    json capabilities = {
        {"capabilities",
         {{"alwaysMatch", {{"webkitgtk:browserOptions", {{"binary", program}, {"args", {"--automation"}}}}}}}}};
    json created = request("POST", "/session", &capabilities);
    // An error reply carries an object without "sessionId", which gives an empty id and the
    // exception below with the whole reply in it.
    session_ = created["value"].value("sessionId", "");
    if (session_.empty()) throw std::runtime_error("no WebDriver session: " + created.dump());
    // In milliseconds. It must exceed the longest wait_for() in use (20000 by default), or the
    // driver would give up on the script before its own timer answers.
    json timeouts = {{"script", 60000}};
    request("POST", "/session/" + session_ + "/timeouts", &timeouts);
}

WebDriverSession::~WebDriverSession() {
    try {
        // An exception leaving a destructor would terminate the test program, so a failing end()
        // is swallowed and the driver is still stopped.
        end();
    } catch (...) {
    }
    // The check matters because kill() with -1 would signal every process we may signal. waitpid()
    // then reaps the driver, so no zombie stays behind.
    if (driver_ > 0) {
        kill(driver_, SIGTERM);
        waitpid(driver_, nullptr, 0);
    }
}

void WebDriverSession::end() {
    if (session_.empty()) return;
    std::string path = "/session/" + session_;
    // Cleared before the request, so a DELETE that throws is not sent again when the destructor
    // calls end().
    session_.clear();
    request("DELETE", path, nullptr);
}

json WebDriverSession::execute_async(const std::string& body) {
    // WebDriver appends its completion callback after the given arguments. With no arguments it is
    // arguments[0], and taking the last one holds for any number.
    json script = {{"script", "const done = arguments[arguments.length - 1];\n" + body}, {"args", json::array()}};
    json reply = request("POST", "/session/" + session_ + "/execute/async", &script);
    return reply["value"];
}

std::string WebDriverSession::find_element(const std::string& xpath) {
    json query = {{"using", "xpath"}, {"value", xpath}};
    json reply = request("POST", "/session/" + session_ + "/element", &query);
    const json& value = reply["value"];
    // W3C's element reference key.
    constexpr const char* key = "element-6066-11e4-a52e-4f735466cecf";
    // When nothing matches, "value" is an error object without the reference key, which becomes
    // the empty string.
    if (!value.is_object() || !value.contains(key)) return {};
    return value[key].get<std::string>();
}

void WebDriverSession::click(const std::string& element) {
    json none = json::object();
    request("POST", "/session/" + session_ + "/element/" + element + "/click", &none);
}

void WebDriverSession::send_keys(const std::string& element, const std::string& keys) {
    json body = {{"text", keys}};
    request("POST", "/session/" + session_ + "/element/" + element + "/value", &body);
}

std::string WebDriverSession::text(const std::string& element) {
    json reply = request("GET", "/session/" + session_ + "/element/" + element + "/text", nullptr);
    return reply["value"].is_string() ? reply["value"].get<std::string>() : std::string();
}

// Dumping `xpath` as JSON makes it a valid JavaScript literal even when it contains quotes. The
// script looks once before observing, because an observer reports only later changes, and once
// more when the timer fires.
bool WebDriverSession::wait_for(const std::string& xpath, int milliseconds) {
    // A MutationObserver re-checks at every change of the page; the timer is the bound.
    std::string body =
        "const xpath = " + json(xpath).dump() +
        ";\n"
        "const found = () => document.evaluate(xpath, document, null, XPathResult.FIRST_ORDERED_NODE_TYPE, null)"
        ".singleNodeValue !== null;\n"
        "if (found()) { done(true); } else {\n"
        "  let timer = 0;\n"
        "  const observer = new MutationObserver(() => {\n"
        "    if (found()) { observer.disconnect(); clearTimeout(timer); done(true); } });\n"
        "  observer.observe(document, {subtree: true, childList: true, attributes: true, characterData: true});\n"
        "  timer = setTimeout(() => { observer.disconnect(); done(found()); }, " +
        std::to_string(milliseconds) + ");\n}";
    json reply = execute_async(body);
    // A script error or timeout arrives as an object instead of a boolean and counts as not found.
    return reply.is_boolean() && reply.get<bool>();
}

std::vector<std::string> WebDriverSession::windows() {
    json reply = request("GET", "/session/" + session_ + "/window/handles", nullptr);
    std::vector<std::string> handles;
    if (reply["value"].is_array())
        for (const auto& h : reply["value"]) handles.push_back(h.get<std::string>());
    return handles;
}

std::string WebDriverSession::current_window() {
    json reply = request("GET", "/session/" + session_ + "/window", nullptr);
    return reply["value"].is_string() ? reply["value"].get<std::string>() : std::string();
}

void WebDriverSession::switch_to(const std::string& handle) {
    json body = {{"handle", handle}};
    request("POST", "/session/" + session_ + "/window", &body);
}

json WebDriverSession::command(const std::string& name, const json& args) {
    // Name and arguments are inserted as JSON, which JavaScript reads as literals. An undefined
    // result becomes null because JSON drops undefined members, and the "ok" key would vanish with
    // it.
    std::string body = "window.webkit.messageHandlers.corvantine.postMessage({cmd: " + json(name).dump() +
                       ", args: " + args.dump() +
                       "}).then(v => done({ok: v === undefined ? null : v}), e => done({error: String(e && e.message)}));";
    return execute_async(body);
}

json WebDriverSession::request(const char* method, const std::string& path, const json* body) {
    CURL* curl = curl_easy_init();
    std::string url = "http://127.0.0.1:" + std::to_string(port_) + path;
    std::string response;
    std::string payload = body != nullptr ? body->dump() : std::string();
    curl_slist* headers = curl_slist_append(nullptr, "Content-Type: application/json");
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, method);
    // Keeps proxy settings in the environment from diverting these loopback requests.
    curl_easy_setopt(curl, CURLOPT_NOPROXY, "*");
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(curl, CURLOPT_TIMEOUT, 60L);
    // libcurl does not copy this data, so `payload` has to live until the transfer is done.
    if (body != nullptr) curl_easy_setopt(curl, CURLOPT_POSTFIELDS, payload.c_str());
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, collect);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &response);
    CURLcode status = curl_easy_perform(curl);
    curl_slist_free_all(headers);
    curl_easy_cleanup(curl);
    // Only transport failures throw. An HTTP error status does not, so callers recognise WebDriver
    // errors by the shape of "value".
    if (status != CURLE_OK) throw std::runtime_error(std::string("WebDriver request failed: ") + curl_easy_strerror(status));
    // With exceptions off, malformed text gives a discarded value; it is the later access to its
    // members that throws.
    return json::parse(response, nullptr, false);
}

}  // namespace desktop::testing
