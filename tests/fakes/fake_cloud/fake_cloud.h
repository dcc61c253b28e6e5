#pragma once
// A stand-in for the cloud service on 127.0.0.1: it keeps a journal of every request for assertions
// and answers each route from a script of outcomes (status and body with headers, a delay, a body
// streamed in pieces, a dropped connection, a hang). Routes grow group by group with the clients;
// the first group is transcription ("/asr/transcribe"). Tests start it on a free port and stop it.

#include <httplib.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace tivro::fakes {

struct RecordedFile {
  std::string name;
  std::string filename;
  std::string content_type;
  std::string content;
};

struct RecordedRequest {
  std::string method;
  std::string path;
  std::vector<std::pair<std::string, std::string>> headers;  // names lower-cased
  std::string body;
  std::vector<RecordedFile> parts;  // multipart parts in arrival order (fields too)
  std::optional<std::string> header(const std::string& name) const;
  const RecordedFile* part(const std::string& name) const;
};

struct Outcome {
  int status = 200;
  std::string body;
  std::string content_type = "application/json";
  std::vector<std::pair<std::string, std::string>> headers;
  std::chrono::milliseconds delay{0};  // waited before answering (ends early when the server stops)
  std::vector<std::string> pieces;     // when set: the body is streamed in these pieces
  std::chrono::milliseconds piece_delay{0};
  bool drop_connection = false;  // headers and half the body, then the connection closes
  bool hang = false;             // no answer until the server stops

  static Outcome json(int status, std::string body);
  static Outcome text(int status, std::string body);
};

class FakeCloud {
 public:
  FakeCloud();
  ~FakeCloud();
  FakeCloud(const FakeCloud&) = delete;
  FakeCloud& operator=(const FakeCloud&) = delete;

  // Binds 127.0.0.1 on `port` (0: a free one) and serves on a thread.
  void start(int port = 0);
  void stop();
  int port() const { return port_; }
  std::string base_url() const { return "http://127.0.0.1:" + std::to_string(port_); }

  // Queues outcomes for a route; each request takes the next one, the last one repeats.
  void script(const std::string& method, const std::string& path, Outcome outcome);
  void clear_script(const std::string& method, const std::string& path);

  std::vector<RecordedRequest> journal() const;
  std::size_t count(const std::string& path) const;
  // Blocks (real time, at most `limit`) until `n` requests for `path` have arrived.
  bool wait_for_requests(const std::string& path, std::size_t n, std::chrono::milliseconds limit);

  // The answer of the transcription route when nothing is scripted.
  static Outcome default_transcription();

 private:
  void handle(const httplib::Request& req, httplib::Response& res);
  void answer(const Outcome& o, httplib::Response& res);
  bool wait_or_stopping(std::chrono::milliseconds d);

  httplib::Server server_;
  std::thread thread_;
  int port_ = 0;

  mutable std::mutex mutex_;
  std::condition_variable cv_;
  bool stopping_ = false;
  std::map<std::pair<std::string, std::string>, std::deque<Outcome>> scripts_;
  std::vector<RecordedRequest> journal_;
};

}  // namespace tivro::fakes
