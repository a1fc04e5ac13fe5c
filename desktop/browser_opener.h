// Opening a web page in the user's default browser.
#pragma once

#include <string>

#include <tl/expected.hpp>

namespace desktop::browser_login {

class BrowserOpener {
public:
    virtual ~BrowserOpener() = default;
    // Hands `url` to the browser and returns once it has been handed over (not when the
    // page is shown). Fails with "无法打开默认浏览器。". Any thread; may block briefly.
    virtual tl::expected<void, std::string> open(const std::string& url) = 0;
};

}  // namespace desktop::browser_login
