#pragma once
// The program's HTTP client (libcurl), shared by the cloud clients and the speech bridge's model
// downloads: one request at a time per call, a time limit per request, a connection time limit per
// client, multipart forms, redirects followed only when the client allows them, a body streamed to a
// sink or collected, cancellation through a stop token. A failure before the response status and
// headers arrived is an HttpError; a failure while reading the body of an arrived response is kept
// beside the response.

#include <chrono>
#include <expected>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/clock.h"

namespace tivro::core {

// Header names are lower-cased.
using HttpHeaders = std::vector<std::pair<std::string, std::string>>;

struct MultipartPart {
  std::string name;
  std::string data;
  std::optional<std::string> filename;
  std::optional<std::string> content_type;
};

struct HttpRequest {
  std::string method = "POST";
  std::string url;
  HttpHeaders headers;
  std::vector<MultipartPart> multipart;  // sent as multipart/form-data when not empty
  std::optional<std::string> body;
  std::chrono::milliseconds timeout{60'000};
  std::stop_token stop;
  // When set, each piece of the body goes here instead of into HttpResponse::body; returning false
  // ends the transfer as failed.
  std::function<bool(std::string_view)> body_sink;
};

struct HttpError {
  enum class Kind { Connect, Resolve, Timeout, Cancelled, Refused, Other };
  Kind kind = Kind::Other;
  std::string message;
  std::vector<std::string> causes;  // the errors this one wraps, outermost first
  std::string reason;               // the transport's own short text, without the causes
};

struct HttpResponse {
  int status = 0;
  HttpHeaders headers;
  std::string body;
  std::optional<HttpError> body_error;   // reading the body failed after the headers arrived
  core::Clock::time_point headers_at{};  // when the status and headers had arrived
  // First value of a header (name compared without case), as received.
  std::optional<std::string> header(std::string_view name) const;
};

struct HttpClientOptions {
  std::chrono::milliseconds connect_timeout{10'000};
  std::optional<std::string> ca_bundle;  // extra trust for test servers; verification stays on
  long max_redirects = 0;                // 0: a redirect is returned as the response
  bool allow_plain_http = true;          // false: https only, for the request and its redirects
  // A transfer that moves no byte for this long fails (0: no such limit).
  std::chrono::seconds stall_limit{0};
};

class HttpClient {
 public:
  explicit HttpClient(HttpClientOptions options = {}, core::Clock& clock = core::system_clock());
  [[nodiscard]] std::expected<HttpResponse, HttpError> send(const HttpRequest& request) const;
  core::Clock& clock() const { return clock_; }

 private:
  HttpClientOptions options_;
  core::Clock& clock_;
};

// Standard reason phrase of a status ("Service Unavailable"), or "<unknown status code>".
std::string status_text(int status);

// True for "https://..." and for "http://" to 127.0.0.1, [::1] or ::1; cloud content never goes
// elsewhere.
bool is_allowed_cloud_url(std::string_view url);

}  // namespace tivro::core
