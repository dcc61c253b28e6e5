#pragma once
// A certificate authority made at test set-up and a server certificate for 127.0.0.1 signed by it,
// written as PEM files. Clients trust the authority through a CA-bundle setting; verification stays on.

#include <filesystem>

namespace tivro::fakes {

struct TestCertificates {
  std::filesystem::path ca_certificate;
  std::filesystem::path server_certificate;
  std::filesystem::path server_key;
};

// Writes the files into `folder`; throws std::runtime_error when OpenSSL refuses a step.
TestCertificates make_test_certificates(const std::filesystem::path& folder);

}  // namespace tivro::fakes
