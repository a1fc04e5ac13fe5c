#include "gio_browser_opener.h"

#include <gio/gio.h>

#include "account_texts.h"

namespace desktop::browser_login {

tl::expected<void, std::string> GioBrowserOpener::open(const std::string& url) {
    GError* error = nullptr;
    // The system's reason stays out of the message: the address carries the sign-in's
    // anti-forgery state.
    if (!g_app_info_launch_default_for_uri(url.c_str(), nullptr, &error)) {
        g_clear_error(&error);
        return tl::unexpected(std::string(account::texts::kBrowser));
    }
    return {};
}

}  // namespace desktop::browser_login
