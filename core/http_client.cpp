#include "core/http_client.h"

#include <curl/curl.h>

#include <algorithm>
#include <memory>
#include <mutex>

#include "core/ascii.h"

namespace tivro::core {

namespace {

// What header lines and URLs are trimmed of.
constexpr std::string_view kBlank = " \t\r\n";

void global_init() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct Transfer {
  HttpResponse* response;
  core::Clock* clock;
  bool headers_done = false;
  std::stop_token stop;
  const std::function<bool(std::string_view)>* sink = nullptr;
};

size_t on_header(char* data, size_t size, size_t n, void* user) {
  auto* t = static_cast<Transfer*>(user);
  std::string_view line(data, size * n);
  if (line.starts_with("HTTP/")) {
    t->response->headers.clear();  // a new response (after 100 Continue)
    t->headers_done = false;
    return size * n;
  }
  if (ascii_trim(line, kBlank).empty()) {
    t->headers_done = true;
    t->response->headers_at = t->clock->now();
    return size * n;
  }
  auto colon = line.find(':');
  if (colon != std::string_view::npos)
    t->response->headers.emplace_back(ascii_lower(ascii_trim(line.substr(0, colon), kBlank)),
                                      std::string(ascii_trim(line.substr(colon + 1), kBlank)));
  return size * n;
}

size_t on_body(char* data, size_t size, size_t n, void* user) {
  auto* t = static_cast<Transfer*>(user);
  if (t->sink != nullptr && *t->sink) return (*t->sink)(std::string_view(data, size * n)) ? size * n : 0;
  t->response->body.append(data, size * n);
  return size * n;
}

int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  return static_cast<Transfer*>(user)->stop.stop_requested() ? 1 : 0;
}

HttpError make_error(CURLcode code, const char* detail) {
  HttpError e;
  switch (code) {
    case CURLE_COULDNT_CONNECT:
      e.kind = HttpError::Kind::Connect;
      break;
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
      e.kind = HttpError::Kind::Resolve;
      break;
    case CURLE_OPERATION_TIMEDOUT:
      e.kind = HttpError::Kind::Timeout;
      break;
    case CURLE_ABORTED_BY_CALLBACK:
      e.kind = HttpError::Kind::Cancelled;
      break;
    default:
      e.kind = HttpError::Kind::Other;
  }
  e.message = curl_easy_strerror(code);
  e.reason = e.message;
  if (detail && *detail) {
    e.causes.push_back(detail);
    e.message += ": ";
    e.message += detail;
  }
  return e;
}

struct CurlDeleter {
  void operator()(CURL* c) const { curl_easy_cleanup(c); }
};
struct SlistDeleter {
  void operator()(curl_slist* s) const { curl_slist_free_all(s); }
};
struct MimeDeleter {
  void operator()(curl_mime* m) const { curl_mime_free(m); }
};

}  // namespace

std::optional<std::string> HttpResponse::header(std::string_view name) const {
  auto want = ascii_lower(name);
  for (const auto& [k, v] : headers)
    if (k == want) return v;
  return std::nullopt;
}

HttpClient::HttpClient(HttpClientOptions options, core::Clock& clock)
    : options_(std::move(options)), clock_(clock) {
  global_init();
}

std::expected<HttpResponse, HttpError> HttpClient::send(const HttpRequest& request) const {
  std::unique_ptr<CURL, CurlDeleter> curl(curl_easy_init());
  if (!curl)
    return std::unexpected(
        HttpError{HttpError::Kind::Other, "failed to create the HTTP handle", {}, "HTTP client unavailable"});
  CURL* h = curl.get();
  HttpResponse response;
  Transfer transfer{&response, &clock_, false, request.stop, &request.body_sink};
  char errbuf[CURL_ERROR_SIZE] = {0};

  curl_easy_setopt(h, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  const char* protocols = options_.allow_plain_http ? "http,https" : "https";
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, protocols);
  curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, protocols);
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, options_.max_redirects > 0 ? 1L : 0L);
  curl_easy_setopt(h, CURLOPT_MAXREDIRS, options_.max_redirects);
  if (options_.stall_limit.count() > 0) {
    curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, long(options_.stall_limit.count()));
  }
  curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, long(request.timeout.count()));
  curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, long(options_.connect_timeout.count()));
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errbuf);
  curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, on_header);
  curl_easy_setopt(h, CURLOPT_HEADERDATA, &transfer);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &transfer);
  curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, on_progress);
  curl_easy_setopt(h, CURLOPT_XFERINFODATA, &transfer);
  if (options_.ca_bundle) curl_easy_setopt(h, CURLOPT_CAINFO, options_.ca_bundle->c_str());

  std::unique_ptr<curl_slist, SlistDeleter> headers;
  for (const auto& [k, v] : request.headers) {
    std::string line = k + ": " + v;
    headers.reset(curl_slist_append(headers.release(), line.c_str()));
  }
  headers.reset(curl_slist_append(headers.release(), "Expect:"));
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());

  std::unique_ptr<curl_mime, MimeDeleter> mime;
  if (!request.multipart.empty()) {
    mime.reset(curl_mime_init(h));
    for (const auto& p : request.multipart) {
      curl_mimepart* part = curl_mime_addpart(mime.get());
      curl_mime_name(part, p.name.c_str());
      curl_mime_data(part, p.data.data(), p.data.size());
      if (p.filename) curl_mime_filename(part, p.filename->c_str());
      if (p.content_type) curl_mime_type(part, p.content_type->c_str());
    }
    curl_easy_setopt(h, CURLOPT_MIMEPOST, mime.get());
  } else if (request.body) {
    curl_easy_setopt(h, CURLOPT_POSTFIELDS, request.body->data());
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t(request.body->size()));
  } else if (request.method == "GET") {
    curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
  }
  if (request.method != "GET" && request.method != "POST")
    curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, request.method.c_str());

  CURLcode rc = curl_easy_perform(h);
  long status = 0;
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
  if (rc != CURLE_OK && !(transfer.headers_done && status > 0))
    return std::unexpected(make_error(rc, errbuf));
  response.status = int(status);
  if (rc != CURLE_OK) response.body_error = make_error(rc, errbuf);
  return response;
}

std::string status_text(int status) {
  switch (status) {
    case 100:
      return "100 Continue";
    case 101:
      return "101 Switching Protocols";
    case 200:
      return "200 OK";
    case 201:
      return "201 Created";
    case 202:
      return "202 Accepted";
    case 204:
      return "204 No Content";
    case 206:
      return "206 Partial Content";
    case 301:
      return "301 Moved Permanently";
    case 302:
      return "302 Found";
    case 303:
      return "303 See Other";
    case 304:
      return "304 Not Modified";
    case 307:
      return "307 Temporary Redirect";
    case 308:
      return "308 Permanent Redirect";
    case 400:
      return "400 Bad Request";
    case 401:
      return "401 Unauthorized";
    case 402:
      return "402 Payment Required";
    case 403:
      return "403 Forbidden";
    case 404:
      return "404 Not Found";
    case 405:
      return "405 Method Not Allowed";
    case 406:
      return "406 Not Acceptable";
    case 408:
      return "408 Request Timeout";
    case 409:
      return "409 Conflict";
    case 410:
      return "410 Gone";
    case 411:
      return "411 Length Required";
    case 412:
      return "412 Precondition Failed";
    case 413:
      return "413 Payload Too Large";
    case 414:
      return "414 URI Too Long";
    case 415:
      return "415 Unsupported Media Type";
    case 416:
      return "416 Range Not Satisfiable";
    case 418:
      return "418 I'm a teapot";
    case 421:
      return "421 Misdirected Request";
    case 422:
      return "422 Unprocessable Entity";
    case 425:
      return "425 Too Early";
    case 426:
      return "426 Upgrade Required";
    case 428:
      return "428 Precondition Required";
    case 429:
      return "429 Too Many Requests";
    case 431:
      return "431 Request Header Fields Too Large";
    case 451:
      return "451 Unavailable For Legal Reasons";
    case 500:
      return "500 Internal Server Error";
    case 501:
      return "501 Not Implemented";
    case 502:
      return "502 Bad Gateway";
    case 503:
      return "503 Service Unavailable";
    case 504:
      return "504 Gateway Timeout";
    case 505:
      return "505 HTTP Version Not Supported";
    case 507:
      return "507 Insufficient Storage";
    case 508:
      return "508 Loop Detected";
    case 511:
      return "511 Network Authentication Required";
    default:
      return std::to_string(status) + " <unknown status code>";
  }
}

bool is_allowed_cloud_url(std::string_view url) {
  global_init();
  CURLU* u = curl_url();
  if (!u) return false;
  std::string text(ascii_trim(url, kBlank));
  bool ok = false;
  if (curl_url_set(u, CURLUPART_URL, text.c_str(), 0) == CURLUE_OK) {
    char* scheme = nullptr;
    char* host = nullptr;
    char* user = nullptr;
    curl_url_get(u, CURLUPART_SCHEME, &scheme, 0);
    curl_url_get(u, CURLUPART_HOST, &host, 0);
    bool has_user = curl_url_get(u, CURLUPART_USER, &user, 0) == CURLUE_OK;
    if (scheme && host && !has_user) {
      std::string s = ascii_lower(scheme), hst = ascii_lower(host);
      ok = s == "https" || (s == "http" && (hst == "127.0.0.1" || hst == "[::1]" || hst == "::1"));
    }
    curl_free(scheme);
    curl_free(host);
    curl_free(user);
  }
  curl_url_cleanup(u);
  return ok;
}

}  // namespace tivro::core
