#include "adapters/net/test_seams.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace tavq_lib::net {
namespace {

TEST(TestSeams, HostOverridesTakeOnlyWellFormedLoopbackEntries) {
    ::setenv("CORVANTINE_TEST_HOSTS",
             "api.minimaxi.com=127.0.0.1:8443, api.cartesia.ai=[::1]:9000,"
             "evil.example=10.0.0.1:80,bad=127.0.0.1:0,noport=127.0.0.1,=127.0.0.1:1,x=127.0.0.1:70000",
             1);
    auto all = test_host_overrides();
    ASSERT_EQ(all.size(), 2u);
    EXPECT_EQ(all[0].host, "api.minimaxi.com");
    EXPECT_EQ(all[0].address, "127.0.0.1");
    EXPECT_EQ(all[0].port, 8443);
    auto cartesia = test_host_override("api.cartesia.ai");
    ASSERT_TRUE(cartesia);
    EXPECT_EQ(cartesia->address, "::1");
    EXPECT_EQ(cartesia->port, 9000);
    EXPECT_FALSE(test_host_override("evil.example"));
    ::unsetenv("CORVANTINE_TEST_HOSTS");
    EXPECT_TRUE(test_host_overrides().empty());
}

TEST(TestSeams, EmptyValuesAreNoOverride) {
    ::setenv("CORVANTINE_TEST_CA_FILE", "", 1);
    ::setenv("CORVANTINE_TEST_ACCOUNT_URL", "http://127.0.0.1:1234/", 1);
    EXPECT_FALSE(test_ca_file());
    EXPECT_EQ(test_account_url().value_or(""), "http://127.0.0.1:1234/");
    ::unsetenv("CORVANTINE_TEST_CA_FILE");
    ::unsetenv("CORVANTINE_TEST_ACCOUNT_URL");
}

}  // namespace
}  // namespace tavq_lib::net
