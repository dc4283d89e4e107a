/*
 * Makes throwaway certificates for tests by running the openssl program, which must be installed
 * at the path used in Run. One authority signs the two server certificates and the client's, and a
 * self-signed one stands outside it. TestCertificates makes the set once and shares it; Install
 * copies a pair to where a server reads it.
 */
#include "support/credentials.h"

#include <stdexcept>
#include <utility>

namespace testing_support {

Certificates::Certificates() {
  Run({"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes", "-keyout", Path("ca.key"),
       "-out", Path("ca.pem"), "-subj", "/CN=test-ca", "-days", "2"});
  // Needs the authority's key and certificate from the step above.
  for (const char* name : {"server-one", "server-two", "client"}) Signed(name);
  Run({"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes", "-keyout",
       Path("stranger.key"), "-out", Path("stranger.pem"), "-subj", "/CN=stranger", "-days", "2"});
}

// Clients that verify the server, Prometheus among them, match the DNS name and ignore the common name.
void Certificates::Signed(const std::string& name) const {
  Run({"req", "-new", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes", "-keyout", Path(name + ".key"),
       "-out", Path(name + ".csr"), "-subj", "/CN=" + name, "-addext", "subjectAltName=DNS:" + name});
  // Without copy_extensions the DNS name in the request would not reach the certificate.
  Run({"x509", "-req", "-in", Path(name + ".csr"), "-CA", Path("ca.pem"), "-CAkey", Path("ca.key"), "-CAcreateserial",
       "-copy_extensions", "copy", "-out", Path(name + ".pem"), "-days", "2"});
}

void Certificates::Install(const std::string& name, const std::filesystem::path& folder) const {
  for (const auto& [from, to] : {std::pair{name + ".pem", "cert.pem"}, std::pair{name + ".key", "key.pem"}}) {
    // Copying under another name and then renaming means a reader of the folder never meets a
    // half-written file. The rename also frees the name "new" for the second file.
    std::filesystem::copy_file(Path(from), folder / "new");
    std::filesystem::rename(folder / "new", folder / to);
  }
}

void Certificates::Run(const std::vector<std::string>& args) const {
  std::vector<std::string> argv = {"/usr/bin/openssl"};
  argv.insert(argv.end(), args.begin(), args.end());
  ProcessResult result = RunToEnd(argv, {}, std::chrono::seconds(30));
  // Throwing stops at the step that failed, with openssl's own message, before later steps miss
  // its files.
  if (result.exit_status != 0) throw std::runtime_error("openssl " + args[0] + " failed: " + result.err);
}

const Certificates& TestCertificates() {
  static const Certificates certificates;
  return certificates;
}

}  // namespace testing_support
