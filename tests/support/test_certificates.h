#pragma once

#include <string>
#include <vector>

#include "tests/support/temp_folder.h"

namespace ravelin::test_support {

// A certificate authority of a test's own, made with the system's `openssl`
// in a temporary folder of its own, and the server certificates it issues:
// what an HTTPS server on loopback presents and the file of authorities that
// the client is handed in place of the system's store. Nothing leaves the
// folder, which goes with the object. Each step throws std::runtime_error
// with openssl's output when openssl fails. One thread owns the object.
class TestCertificateAuthority {
 public:
  // Makes the authority's key and its self-signed certificate, with `name`
  // as its common name.
  explicit TestCertificateAuthority(const std::string& name = "Ravelin Test Authority");
  TestCertificateAuthority(const TestCertificateAuthority&) = delete;
  TestCertificateAuthority& operator=(const TestCertificateAuthority&) = delete;

  // The authority's certificate (PEM): the file RAVELIN_TEST_CA_FILE names.
  const std::string& certificate() const { return certificate_; }

  struct ServerCertificate {
    std::string certificate;  // PEM
    std::string key;          // PEM, without a pass phrase
  };
  enum class Validity { kCurrent, kExpired };
  // Issues a server certificate for `names`: each a host name or a dotted
  // address, all in its subject alternative names, the first its common
  // name. kCurrent is valid from now for 30 days; kExpired was valid
  // for a month of 2020 only.
  ServerCertificate Issue(const std::vector<std::string>& names,
                          Validity validity = Validity::kCurrent);

 private:
  void Openssl(const std::string& arguments) const;

  TempFolder folder_;
  std::string certificate_;
  std::string key_;
  int issued_ = 0;
};

}  // namespace ravelin::test_support
