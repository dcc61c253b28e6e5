#pragma once
// The stand-in model hub: a static HTTPS file server on 127.0.0.1 and a free port, with a test CA,
// hub-shaped tree listings, file downloads (Range and 416 from the HTTP library), optional redirects
// to a CDN path, scripted statuses per file, and a journal of request paths.
//
// Files are served from <root>/<owner>/<repository>/<revision>/<path>:
//   GET /api/models/<owner>/<repository>/tree/<revision>[/<folder>]?recursive=true
//   GET /<owner>/<repository>/resolve/<revision>/<path>

#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tests/fakes/fake_hub/test_ca.h"

namespace httplib {
class SSLServer;
}

namespace tivro::fakes {

class FakeHub {
 public:
  // `root` holds the served files; certificates are written beside it in `root`/../hub-tls.
  explicit FakeHub(std::filesystem::path root);
  ~FakeHub();
  FakeHub(const FakeHub&) = delete;
  FakeHub& operator=(const FakeHub&) = delete;

  void start();
  void stop();
  std::string base_url() const;
  const std::filesystem::path& ca_bundle() const { return certificates_.ca_certificate; }

  // Scripts.
  void set_status(const std::string& repository_path, int status);  // e.g. "owner/repo/main/a.bin"
  void set_redirect_downloads(bool on);
  void set_listing_digests(bool on);  // listings carry "lfs": {"oid": sha256}

  std::vector<std::string> journal() const;

 private:
  std::filesystem::path root_;
  TestCertificates certificates_;
  std::unique_ptr<httplib::SSLServer> server_;
  std::thread thread_;
  int port_ = 0;
  mutable std::mutex mutex_;
  std::map<std::string, int> statuses_;
  bool redirect_ = false;
  bool digests_ = false;
  std::vector<std::string> journal_;
};

}  // namespace tivro::fakes
