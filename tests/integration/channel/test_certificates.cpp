#include "integration/channel/test_certificates.hpp"

#include <stdlib.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <stdexcept>

namespace qm::test {
namespace {

void write_file(const std::filesystem::path& path, const std::string& text) {
  std::ofstream out(path);
  out << text;
}

std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Output is discarded, so a failing command shows only as the thrown error naming it; any nonzero
// status stops make.
void run(const std::string& command) {
  if (std::system((command + " >/dev/null 2>&1").c_str()) != 0)
    throw std::runtime_error("openssl failed: " + command);
}

TestCertificates make() {
  std::string pattern = (std::filesystem::temp_directory_path() / "qm-channel-certs-XXXXXX").string();
  // mkdtemp fills in the trailing XXXXXX of pattern in place, so pattern then holds the new
  // folder's path.
  if (!mkdtemp(pattern.data())) throw std::runtime_error("cannot make a folder for test certificates");
  TestCertificates made;
  made.folder = pattern;
  auto at = [&](const char* name) { return (made.folder / name).string(); };
  const std::string key = "-newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes";

  run("openssl req -x509 " + key + " -keyout " + at("ca.key") + " -out " + at("ca.pem") +
      " -days 2 -subj '/CN=Quillmora Test Authority'"
      " -addext 'basicConstraints=critical,CA:TRUE' -addext 'keyUsage=critical,keyCertSign,cRLSign'");

  // Each signed certificate gets an extension file with its subject names, which marks it as no
  // authority and limits it to server use.
  auto signed_for = [&](const std::string& stem, const std::string& names) {
    write_file(made.folder / (stem + ".ext"),
               "subjectAltName=" + names + "\nbasicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n");
    run("openssl req " + key + " -keyout " + at((stem + ".key").c_str()) + " -out " + at((stem + ".csr").c_str()) +
        " -subj '/CN=" + stem + "'");
    run("openssl x509 -req -in " + at((stem + ".csr").c_str()) + " -CA " + at("ca.pem") + " -CAkey " + at("ca.key") +
        " -CAcreateserial -days 2 -out " + at((stem + ".pem").c_str()) + " -extfile " + at((stem + ".ext").c_str()));
  };
  signed_for("server", "DNS:localhost,IP:127.0.0.1");
  signed_for("wrong-name", "DNS:service.invalid");
  // Same names as the server certificate but self-signed, so only the chain check can reject it.
  run("openssl req -x509 " + key + " -keyout " + at("untrusted.key") + " -out " + at("untrusted.pem") +
      " -days 2 -subj '/CN=localhost' -addext 'subjectAltName=DNS:localhost,IP:127.0.0.1'");

  made.authority_pem = read_file(made.folder / "ca.pem");
  made.server_certificate = at("server.pem");
  made.server_key = at("server.key");
  made.wrong_name_certificate = at("wrong-name.pem");
  made.wrong_name_key = at("wrong-name.key");
  made.untrusted_certificate = at("untrusted.pem");
  made.untrusted_key = at("untrusted.key");
  return made;
}

}  // namespace

const TestCertificates& TestCertificates::get() {
  // The first caller runs make and later callers share its result; if make throws, the next call
  // tries again.
  static const TestCertificates made = [] {
    TestCertificates certificates = make();
    // Nothing of them is needed once the process ends.
    static struct Cleanup {
      std::filesystem::path folder;
      ~Cleanup() {
        std::error_code ignored;
        std::filesystem::remove_all(folder, ignored);
      }
    } cleanup{certificates.folder};
    return certificates;
  }();
  return made;
}

}  // namespace qm::test
