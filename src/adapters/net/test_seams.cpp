#include "adapters/net/test_seams.h"

#include <charconv>
#include <cstdlib>

// The variable names exist only in testing builds: a release binary does not even
// contain them (a test checks its bytes).
#ifdef CORVANTINE_TESTING
#define CORVANTINE_SEAM(name) name
#else
#define CORVANTINE_SEAM(name) nullptr
#endif

namespace tavq_lib::net {
namespace {

std::optional<std::string> env_value(const char* name) {
    if (!testing_build() || name == nullptr) return std::nullopt;
    const char* value = std::getenv(name);
    if (value == nullptr || *value == '\0') return std::nullopt;
    return std::string(value);
}

std::string_view trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return s;
}

// "127.0.0.1:8443" or "[::1]:8443"; only loopback addresses are accepted.
std::optional<HostOverride> parse_target(std::string_view host, std::string_view target) {
    std::string_view address;
    std::string_view port;
    if (!target.empty() && target.front() == '[') {
        auto close = target.find(']');
        if (close == std::string_view::npos || close + 1 >= target.size() || target[close + 1] != ':')
            return std::nullopt;
        address = target.substr(1, close - 1);
        port = target.substr(close + 2);
    } else {
        auto colon = target.rfind(':');
        if (colon == std::string_view::npos) return std::nullopt;
        address = target.substr(0, colon);
        port = target.substr(colon + 1);
    }
    if (address != "127.0.0.1" && address != "::1") return std::nullopt;
    unsigned value = 0;
    auto [end, ec] = std::from_chars(port.data(), port.data() + port.size(), value);
    if (ec != std::errc{} || end != port.data() + port.size() || value == 0 || value > 65535)
        return std::nullopt;
    return HostOverride{std::string(host), std::string(address), static_cast<std::uint16_t>(value)};
}

}  // namespace

bool testing_build() {
#ifdef CORVANTINE_TESTING
    return true;
#else
    return false;
#endif
}

std::vector<HostOverride> test_host_overrides() {
    std::vector<HostOverride> out;
    auto value = env_value(CORVANTINE_SEAM("CORVANTINE_TEST_HOSTS"));
    if (!value) return out;
    std::string_view rest = *value;
    while (!rest.empty()) {
        auto comma = rest.find(',');
        std::string_view entry = trim(rest.substr(0, comma));
        rest = comma == std::string_view::npos ? std::string_view{} : rest.substr(comma + 1);
        auto eq = entry.find('=');
        if (eq == std::string_view::npos || eq == 0) continue;
        if (auto parsed = parse_target(trim(entry.substr(0, eq)), trim(entry.substr(eq + 1))))
            out.push_back(std::move(*parsed));
    }
    return out;
}

std::optional<HostOverride> test_host_override(std::string_view host) {
    for (auto& entry : test_host_overrides())
        if (entry.host == host) return entry;
    return std::nullopt;
}

std::optional<std::string> test_ca_file() { return env_value(CORVANTINE_SEAM("CORVANTINE_TEST_CA_FILE")); }

std::optional<std::string> test_account_url() { return env_value(CORVANTINE_SEAM("CORVANTINE_TEST_ACCOUNT_URL")); }

}  // namespace tavq_lib::net
