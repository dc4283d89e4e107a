#pragma once

// Credentials for tests of TLS and basic authentication: certificates made with the openssl tool,
// and a bcrypt hash.

#include <filesystem>
#include <string>
#include <vector>

#include "support/service.h"

namespace testing_support {

// bcrypt of "secret" at cost 4.
inline const std::string kSecretHash = "$2y$04$hKEbvcCtSJnpNROXcKXDReJy4Cb2v24XWIK6jWjfm91pQfcxIIU1O";

// A CA ("test-ca"), two server certificates and a client certificate that it signed ("server-one",
// "server-two", "client", each with its name as its DNS name too), and a self-signed client
// certificate ("stranger"). All keys are P-256.
class Certificates {
 public:
  Certificates();
  // The certificate "NAME.pem" or the key "NAME.key".
  std::string Path(const std::string& file) const { return (dir_.path() / file).string(); }
  // Copies NAME.pem and NAME.key to cert.pem and key.pem in `folder`, each by renaming a new file
  // over the old one, as certificate managers do.
  void Install(const std::string& name, const std::filesystem::path& folder) const;

 private:
  void Signed(const std::string& name) const;
  void Run(const std::vector<std::string>& args) const;

  TempDir dir_;
};

// Made once per test program, at first use.
const Certificates& TestCertificates();

}  // namespace testing_support
