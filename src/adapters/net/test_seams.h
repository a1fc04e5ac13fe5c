// Testing seams of the program's network clients.
//
// Product code connects only to the hosts the system names (MiniMax, Cartesia, the
// account service built in). Black-box tests point those names at loopback fakes through
// the environment, and only in testing builds (CMake option CORVANTINE_TESTING): a
// release build answers "no override" to every question here, whatever the environment
// says. TLS still verifies the original host name; the test CA is trusted in addition to
// the system's own.
//
// Every function reads the environment anew (tests change it between cases). Any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tavq_lib::net {

struct HostOverride {
    std::string host;     // the name the product asks for, e.g. "api.minimaxi.com"
    std::string address;  // where it goes instead: "127.0.0.1" or "::1"
    std::uint16_t port = 0;
};

// True in testing builds.
bool testing_build();

// CORVANTINE_TEST_HOSTS = "host=127.0.0.1:port,host2=[::1]:port,…". Malformed entries
// and addresses other than loopback are ignored.
std::vector<HostOverride> test_host_overrides();
std::optional<HostOverride> test_host_override(std::string_view host);

// CORVANTINE_TEST_CA_FILE: a PEM file of an extra trusted certificate authority.
std::optional<std::string> test_ca_file();

// CORVANTINE_TEST_ACCOUNT_URL: replaces the account-service address built in.
std::optional<std::string> test_account_url();

}  // namespace tavq_lib::net
