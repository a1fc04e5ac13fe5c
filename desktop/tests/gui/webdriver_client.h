#pragma once

#include <sys/types.h>

#include <map>
#include <string>

#include <nlohmann/json.hpp>

namespace desktop::testing {

/// A W3C WebDriver session on WebKitWebDriver, which starts the program with
/// `--automation` and drives its console window. The driver is started (on a free
/// loopback port, with `environment` added to ours) and stopped by this object.
class WebDriverSession {
public:
    WebDriverSession(const std::string& program, const std::map<std::string, std::string>& environment);
    ~WebDriverSession();
    WebDriverSession(const WebDriverSession&) = delete;
    WebDriverSession& operator=(const WebDriverSession&) = delete;

    /// Runs `body` as an async script in the page: it gets `done` and calls it once.
    nlohmann::json execute_async(const std::string& body);

    /// Invokes a console command through the bridge: {"ok": value} or {"error": text}.
    nlohmann::json command(const std::string& name, const nlohmann::json& args = nlohmann::json::object());

    /// The first element matching `xpath`, as the driver's element reference; empty when
    /// none matches (yet).
    std::string find_element(const std::string& xpath);

    /// Clicks an element the way a user would (the driver's element click).
    void click(const std::string& element);

    /// Ends the session (the driver closes the program's automation session).
    void end();

private:
    nlohmann::json request(const char* method, const std::string& path, const nlohmann::json* body);

    pid_t driver_ = -1;
    int port_ = 0;
    std::string session_;
};

}  // namespace desktop::testing
