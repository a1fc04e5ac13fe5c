// A throw-away certificate authority and a server certificate for named hosts, made with
// OpenSSL when a test starts (P-256, valid for a day). Nothing is committed; the folder is
// removed with the object.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace tavq_lib::testing {

class TestPki {
public:
    // A server certificate whose subject alternative names are `hosts` (DNS names).
    explicit TestPki(const std::vector<std::string>& hosts);
    ~TestPki();
    TestPki(const TestPki&) = delete;
    TestPki& operator=(const TestPki&) = delete;

    const std::filesystem::path& ca_file() const { return ca_file_; }  // PEM of the CA
    const std::string& cert_pem() const { return cert_pem_; }  // server certificate chain
    const std::string& key_pem() const { return key_pem_; }

private:
    std::filesystem::path dir_;
    std::filesystem::path ca_file_;
    std::string cert_pem_;
    std::string key_pem_;
};

}  // namespace tavq_lib::testing
