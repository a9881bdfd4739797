#pragma once
// Certificates made at run time with the openssl tool: a test certificate authority, a server certificate it signed
// for 127.0.0.1 and localhost, one it signed for another name, and a self-signed one nobody trusts.
#include <filesystem>
#include <string>

namespace qm::test {

struct TestCertificates {
  std::filesystem::path folder;
  std::string authority_pem;  // what the channel is told to trust in tests
  std::filesystem::path server_certificate, server_key;
  std::filesystem::path wrong_name_certificate, wrong_name_key;
  std::filesystem::path untrusted_certificate, untrusted_key;

  // Made once per process; fails the calling test (throws) when the openssl tool does not succeed.
  static const TestCertificates& get();
};

}  // namespace qm::test
