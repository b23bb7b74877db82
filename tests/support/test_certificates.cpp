/*
 * Builds shell commands for the openssl program and runs them in the authority's folder. The
 * constructor lays out the files that "openssl ca" keeps its records in, then makes the
 * self-signed authority; Issue makes a key and a request for each server and has the authority
 * sign it. The constructor's files must be there before the first Issue, and each signing updates
 * them.
 */
#include "tests/support/test_certificates.h"

#include <stdexcept>

#include "tests/support/run_command.h"

namespace ravelin::test_support {
namespace {

// A folder path as one shell word.
std::string Quoted(const std::string& word) {
  std::string quoted = "'";
  // A single quote cannot stand inside single quotes, so it closes them, adds an escaped quote and
  // opens them again: it's becomes 'it'\''s'.
  for (char c : word) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

bool IsDottedAddress(const std::string& name) {
  return !name.empty() && name.find_first_not_of("0123456789.") == std::string::npos;
}

// openssl ca's settings: copies the request's names into the certificate and
// keeps its records in the authority's folder.
constexpr char kAuthorityConfiguration[] =
    "[ca]\n"
    "default_ca = test\n"
    "[test]\n"
    "dir = .\n"
    "database = index.txt\n"
    "serial = serial\n"
    "new_certs_dir = issued\n"
    "default_md = sha256\n"
    "policy = any\n"
    "copy_extensions = copy\n"
    "unique_subject = no\n"
    "[any]\n"
    "commonName = supplied\n";

}  // namespace

TestCertificateAuthority::TestCertificateAuthority(const std::string& name)
    : certificate_(folder_.Path("authority.pem")), key_(folder_.Path("authority.key")) {
  folder_.WriteFile("authority.cnf", kAuthorityConfiguration);
  // "openssl ca" needs its database and serial file to exist; an empty database means nothing
  // issued yet, and the first certificate gets serial 01.
  folder_.WriteFile("index.txt", "");
  folder_.WriteFile("serial", "01\n");
  folder_.MakeFolder("issued");
  Openssl("req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -days 3650 -keyout " +
          Quoted(key_) + " -out " + Quoted(certificate_) + " -subj " + Quoted("/CN=" + name) +
          " -addext 'basicConstraints=critical,CA:TRUE'" +
          " -addext 'keyUsage=critical,keyCertSign,cRLSign'");
}

TestCertificateAuthority::ServerCertificate TestCertificateAuthority::Issue(
    const std::vector<std::string>& names, Validity validity) {
  if (names.empty()) throw std::logic_error("a server certificate needs a name");
  // Counted up first, so the files are server1, server2 and so on, and no call overwrites an
  // earlier certificate.
  const std::string stem = "server" + std::to_string(++issued_);
  ServerCertificate made{folder_.Path(stem + ".pem"), folder_.Path(stem + ".key")};
  const std::string request = folder_.Path(stem + ".csr");
  std::string alternatives;
  for (const std::string& name : names) {
    if (!alternatives.empty()) alternatives += ",";
    alternatives += (IsDottedAddress(name) ? "IP:" : "DNS:") + name;
  }
  // The names go into the request; copy_extensions in the configuration carries them into the
  // certificate.
  Openssl("req -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout " + Quoted(made.key) +
          " -out " + Quoted(request) + " -subj " + Quoted("/CN=" + names[0]) + " -addext " +
          Quoted("subjectAltName=" + alternatives));
  const std::string dates = validity == Validity::kCurrent
                                ? " -days 30"
                                : " -startdate 20200101000000Z -enddate 20200201000000Z";
  Openssl("ca -batch -notext -config authority.cnf -cert " + Quoted(certificate_) + " -keyfile " +
          Quoted(key_) + " -in " + Quoted(request) + " -out " + Quoted(made.certificate) + dates);
  return made;
}

void TestCertificateAuthority::Openssl(const std::string& arguments) const {
  CommandResult result =
      RunCommand("cd " + Quoted(folder_.path()) + " && openssl " + arguments + " </dev/null");
  if (result.status != 0) {
    throw std::runtime_error("openssl " + arguments + " failed:\n" + result.output);
  }
}

}  // namespace ravelin::test_support
