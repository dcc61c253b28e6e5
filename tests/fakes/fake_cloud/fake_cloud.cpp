#include "tests/fakes/fake_cloud/fake_cloud.h"

#include <algorithm>
#include <memory>
#include <stdexcept>

#include "core/ascii.h"
#include "tests/fakes/serve.h"

namespace tivro::fakes {

std::optional<std::string> RecordedRequest::header(const std::string& name) const {
  auto want = core::ascii_lower(name);
  for (const auto& [k, v] : headers)
    if (k == want) return v;
  return std::nullopt;
}

const RecordedFile* RecordedRequest::part(const std::string& name) const {
  for (const auto& p : parts)
    if (p.name == name) return &p;
  return nullptr;
}

Outcome Outcome::json(int status, std::string body) {
  Outcome o;
  o.status = status;
  o.body = std::move(body);
  return o;
}

Outcome Outcome::text(int status, std::string body) {
  Outcome o;
  o.status = status;
  o.body = std::move(body);
  o.content_type = "text/plain";
  return o;
}

Outcome FakeCloud::default_transcription() {
  Outcome o = Outcome::json(
      200, R"({"text":"hello from the cloud","language":"en","model":"fake-asr",)"
           R"("segments":[{"start":0.0,"end":1.25,"text":"hello from the cloud","confidence":0.9,)"
           R"("words":[{"word":"hello","start":0.0,"end":0.4,"probability":0.95}]}]})");
  o.headers = {
      {"x-qs-cloud-provider", "fake"},
      {"x-qs-cloud-model", "fake-asr-v1"},
      {"x-qs-cloud-timing", R"({"multipart_ms":1,"upstream_ms":2,"response_parse_ms":1,"total_ms":4})"},
      {"fly-request-id", "01FAKE-iad"}};
  return o;
}

FakeCloud::FakeCloud() {
  auto handler = [this](const httplib::Request& req, httplib::Response& res) { handle(req, res); };
  server_.Get(".*", handler);
  server_.Post(".*", handler);
  server_.Put(".*", handler);
  server_.Delete(".*", handler);
  server_.Patch(".*", handler);
}

FakeCloud::~FakeCloud() {
  stop();
}

void FakeCloud::start(int port) {
  if (port == 0) {
    port_ = server_.bind_to_any_port("127.0.0.1");
  } else {
    port_ = server_.bind_to_port("127.0.0.1", port) ? port : -1;
  }
  if (port_ <= 0) throw std::runtime_error("fake cloud could not bind a loopback port");
  thread_ = serve_in_background(server_);
}

void FakeCloud::stop() {
  {
    std::lock_guard l(mutex_);
    stopping_ = true;
  }
  cv_.notify_all();
  if (thread_.joinable()) {
    server_.stop();
    thread_.join();
  }
}

void FakeCloud::script(const std::string& method, const std::string& path, Outcome outcome) {
  std::lock_guard l(mutex_);
  scripts_[{method, path}].push_back(std::move(outcome));
}

void FakeCloud::clear_script(const std::string& method, const std::string& path) {
  std::lock_guard l(mutex_);
  scripts_.erase({method, path});
}

std::vector<RecordedRequest> FakeCloud::journal() const {
  std::lock_guard l(mutex_);
  return journal_;
}

std::size_t FakeCloud::count(const std::string& path) const {
  std::lock_guard l(mutex_);
  return std::count_if(journal_.begin(), journal_.end(), [&](const auto& r) { return r.path == path; });
}

bool FakeCloud::wait_for_requests(const std::string& path, std::size_t n, std::chrono::milliseconds limit) {
  std::unique_lock l(mutex_);
  return cv_.wait_for(l, limit, [&] {
    return std::size_t(std::count_if(journal_.begin(), journal_.end(),
                                     [&](const auto& r) { return r.path == path; })) >= n;
  });
}

bool FakeCloud::wait_or_stopping(std::chrono::milliseconds d) {
  std::unique_lock l(mutex_);
  return !cv_.wait_for(l, d, [&] { return stopping_; });
}

void FakeCloud::handle(const httplib::Request& req, httplib::Response& res) {
  RecordedRequest rec;
  rec.method = req.method;
  rec.path = req.path;
  for (const auto& [k, v] : req.headers) rec.headers.emplace_back(core::ascii_lower(k), v);
  rec.body = req.body;
  for (const auto& [name, file] : req.files)
    rec.parts.push_back(RecordedFile{file.name, file.filename, file.content_type, file.content});
  std::optional<Outcome> scripted;
  {
    std::lock_guard l(mutex_);
    journal_.push_back(rec);
    auto it = scripts_.find({req.method, req.path});
    if (it != scripts_.end() && !it->second.empty()) {
      scripted = it->second.front();
      if (it->second.size() > 1) it->second.pop_front();
    }
  }
  cv_.notify_all();

  Outcome o;
  if (scripted) {
    o = *scripted;
  } else if (req.method == "POST" && req.path == "/asr/transcribe") {
    if (!rec.part("meta") || !rec.part("duration_seconds") || !rec.part("audio")) {
      o = Outcome::json(400, R"({"error":"missing multipart field"})");
    } else {
      o = default_transcription();
    }
  } else {
    o = Outcome::json(404, R"({"error":"not found"})");
  }
  answer(o, res);
}

void FakeCloud::answer(const Outcome& o, httplib::Response& res) {
  if (o.hang) {
    std::unique_lock l(mutex_);
    cv_.wait(l, [&] { return stopping_; });
    res.status = 503;
    return;
  }
  if (o.delay.count() > 0 && !wait_or_stopping(o.delay)) {
    res.status = 503;
    return;
  }
  res.status = o.status;
  for (const auto& [k, v] : o.headers) res.set_header(k, v);
  if (o.drop_connection) {
    auto body = std::make_shared<std::string>(o.body);
    res.set_content_provider(body->size() + 64, o.content_type,
                             [body](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                               if (offset == 0) {
                                 sink.write(body->data(), body->size() / 2);
                                 return true;
                               }
                               return false;  // the connection closes short of the declared length
                             });
    return;
  }
  if (!o.pieces.empty()) {
    auto pieces = std::make_shared<std::vector<std::string>>(o.pieces);
    auto index = std::make_shared<std::size_t>(0);
    auto delay = o.piece_delay;
    res.set_chunked_content_provider(o.content_type,
                                     [this, pieces, index, delay](std::size_t, httplib::DataSink& sink) {
                                       if (*index > 0 && delay.count() > 0 && !wait_or_stopping(delay))
                                         return false;
                                       if (*index >= pieces->size()) {
                                         sink.done();
                                         return true;
                                       }
                                       const auto& p = (*pieces)[(*index)++];
                                       sink.write(p.data(), p.size());
                                       return true;
                                     });
    return;
  }
  res.set_content(o.body, o.content_type);
}

}  // namespace tivro::fakes
