// The desktop's default-browser opener: GIO's handler for the URL's scheme (which, in a
// sandbox, goes through the desktop portal).
#pragma once

#include "browser_opener.h"

namespace desktop::browser_login {

class GioBrowserOpener final : public BrowserOpener {
public:
    tl::expected<void, std::string> open(const std::string& url) override;
};

}  // namespace desktop::browser_login
