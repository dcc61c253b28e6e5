#include "tests/fakes/fake_hub/fake_hub.h"

#include <httplib.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <stdexcept>

#include "core/sha256.h"
#include "tests/fakes/serve.h"

namespace tivro::fakes {

namespace fs = std::filesystem;

namespace {

std::string read_all(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Only plain relative paths are served from the root.
bool plain(const std::string& path) {
  if (path.empty() || path.front() == '/') return false;
  std::stringstream s(path);
  for (std::string part; std::getline(s, part, '/');) {
    if (part.empty() || part == "." || part == "..") return false;
  }
  return true;
}

}  // namespace

FakeHub::FakeHub(fs::path root)
    : root_(std::move(root)), certificates_(make_test_certificates(root_.parent_path() / "hub-tls")) {
  server_ = std::make_unique<httplib::SSLServer>(certificates_.server_certificate.c_str(),
                                                 certificates_.server_key.c_str());
  server_->Get(R"(/api/models/([^/]+)/([^/]+)/tree/([^/]+)(/.*)?)",
               [this](const httplib::Request& req, httplib::Response& res) {
                 {
                   std::lock_guard lock(mutex_);
                   journal_.push_back(req.path);
                 }
                 const std::string repo = std::string(req.matches[1]) + "/" + std::string(req.matches[2]);
                 const fs::path base = root_ / repo / std::string(req.matches[3]);
                 std::string folder = req.matches[4].matched ? std::string(req.matches[4]).substr(1) : "";
                 if (!folder.empty() && !plain(folder)) {
                   res.status = 400;
                   return;
                 }
                 const fs::path start = folder.empty() ? base : base / folder;
                 std::error_code ec;
                 if (!fs::is_directory(start, ec)) {
                   res.status = 404;
                   return;
                 }
                 nlohmann::json listing = nlohmann::json::array();
                 std::vector<fs::directory_entry> entries(fs::recursive_directory_iterator(start, ec),
                                                          fs::recursive_directory_iterator());
                 std::sort(entries.begin(), entries.end());
                 bool digests;
                 {
                   std::lock_guard lock(mutex_);
                   digests = digests_;
                 }
                 for (const auto& e : entries) {
                   const std::string rel = e.path().lexically_relative(base).generic_string();
                   if (e.is_directory()) {
                     listing.push_back({{"type", "directory"}, {"path", rel}});
                   } else {
                     nlohmann::json item{{"type", "file"}, {"path", rel}, {"size", e.file_size()}};
                     if (digests) item["lfs"] = {{"oid", core::sha256_hex(read_all(e.path()))}};
                     listing.push_back(item);
                   }
                 }
                 res.set_content(listing.dump(), "application/json");
               });
  auto serve = [this](const httplib::Request& req, httplib::Response& res, bool cdn) {
    const std::string key = std::string(req.matches[1]) + "/" + std::string(req.matches[2]) + "/" +
                            std::string(req.matches[3]) + "/" + std::string(req.matches[4]);
    bool redirect;
    {
      std::lock_guard lock(mutex_);
      journal_.push_back(req.path);
      auto it = statuses_.find(key);
      if (it != statuses_.end()) {
        res.status = it->second;
        return;
      }
      redirect = redirect_ && !cdn;
    }
    if (!plain(key)) {
      res.status = 400;
      return;
    }
    if (redirect) {
      res.set_redirect("/cdn/" + key, 302);
      return;
    }
    const fs::path file = root_ / key;
    std::error_code ec;
    if (!fs::is_regular_file(file, ec)) {
      res.status = 404;
      return;
    }
    res.set_content(read_all(file), "application/octet-stream");
  };
  server_->Get(R"(/([^/]+)/([^/]+)/resolve/([^/]+)/(.+))",
               [serve](const httplib::Request& req, httplib::Response& res) { serve(req, res, false); });
  server_->Get(R"(/cdn/([^/]+)/([^/]+)/([^/]+)/(.+))",
               [serve](const httplib::Request& req, httplib::Response& res) { serve(req, res, true); });
}

FakeHub::~FakeHub() {
  stop();
}

void FakeHub::start() {
  port_ = server_->bind_to_any_port("127.0.0.1");
  if (port_ <= 0) throw std::runtime_error("cannot bind a loopback port");
  thread_ = serve_in_background(*server_);
}

void FakeHub::stop() {
  if (thread_.joinable()) {
    server_->stop();
    thread_.join();
  }
}

std::string FakeHub::base_url() const {
  return "https://127.0.0.1:" + std::to_string(port_);
}

void FakeHub::set_status(const std::string& repository_path, int status) {
  std::lock_guard lock(mutex_);
  statuses_[repository_path] = status;
}

void FakeHub::set_redirect_downloads(bool on) {
  std::lock_guard lock(mutex_);
  redirect_ = on;
}

void FakeHub::set_listing_digests(bool on) {
  std::lock_guard lock(mutex_);
  digests_ = on;
}

std::vector<std::string> FakeHub::journal() const {
  std::lock_guard lock(mutex_);
  return journal_;
}

}  // namespace tivro::fakes
