#pragma once

#include <sys/types.h>

#include <map>
#include <string>
#include <vector>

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

    /// Types `keys` into an element as key events (the driver's element send keys);
    /// WebDriver's key codes ("\uE007" Enter, "\uE015" ArrowDown) press special keys.
    void send_keys(const std::string& element, const std::string& keys);

    /// The element's rendered text; empty when it is gone.
    std::string text(const std::string& element);

    /// Waits in the page, woken by its DOM changes, until an element matches `xpath`
    /// (at most `milliseconds`); true when one does.
    bool wait_for(const std::string& xpath, int milliseconds = 20000);

    /// The window handles of the session, and the current one; `switch_to` makes
    /// `handle` the one later commands act on.
    std::vector<std::string> windows();
    std::string current_window();
    void switch_to(const std::string& handle);

    /// Ends the session (the driver closes the program's automation session).
    void end();

private:
    nlohmann::json request(const char* method, const std::string& path, const nlohmann::json* body);

    pid_t driver_ = -1;
    int port_ = 0;
    std::string session_;
};

}  // namespace desktop::testing
