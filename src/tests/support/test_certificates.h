// Certificates made at test time: a throw-away certificate authority and a server
// identity it signs for given DNS names.
#pragma once

#include <string>
#include <vector>

#include "loopback_http_server.h"

namespace tavq_lib::testing {

struct TestPki {
    std::string ca_pem;   // the authority's certificate, to trust
    TlsIdentity server;   // certificate (signed by the authority) and key
};

TestPki make_test_pki(const std::vector<std::string>& dns_names);

}  // namespace tavq_lib::testing
