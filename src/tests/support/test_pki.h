// A throw-away certificate authority and a server certificate for named hosts, made with
// OpenSSL when a test starts (P-256, valid for a day), for loopback TLS servers. Nothing is
// committed; the CA is also written to a private temporary folder (for
// CORVANTINE_TEST_CA_FILE), removed with the object. Throws std::runtime_error when OpenSSL
// fails.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace tavq_lib::testing {

class TestPki {
public:
    // A server certificate whose subject alternative names are `hosts` (DNS names); its
    // common name is the first host ("localhost" when there is none).
    explicit TestPki(const std::vector<std::string>& hosts);
    ~TestPki();
    TestPki(const TestPki&) = delete;
    TestPki& operator=(const TestPki&) = delete;

    const std::string& ca_pem() const { return ca_pem_; }  // the authority's certificate, to trust
    const std::filesystem::path& ca_file() const { return ca_file_; }  // the same, as a PEM file
    const std::string& cert_pem() const { return cert_pem_; }  // server certificate (signed by the CA)
    const std::string& key_pem() const { return key_pem_; }    // the server certificate's key

private:
    std::filesystem::path dir_;
    std::filesystem::path ca_file_;
    std::string ca_pem_;
    std::string cert_pem_;
    std::string key_pem_;
};

}  // namespace tavq_lib::testing
