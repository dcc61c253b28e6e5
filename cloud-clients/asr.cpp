#include "cloud-clients/asr.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>

#include "cloud-clients/reachability.h"
#include "core/ascii.h"
#include "core/json.h"
#include "core/log.h"
#include "core/utf8.h"

namespace tivro::cloud_clients {

namespace {

TIVRO_DEFINE_LOGGER("tivro::cloud_clients::asr");

// The verbose prompt-biasing log switch, read once for the life of the process.
bool asr_biasing_verbose_logs_enabled() {
  static const bool on = [] {
    const char* v = std::getenv("TIVRO_DEBUG_ASR_BIASING");
    if (!v) return false;
    const std::string t = core::ascii_lower(core::ascii_trim(v));
    return t == "1" || t == "true" || t == "yes" || t == "on";
  }();
  return on;
}

void put_u32(std::string& out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(char((v >> (8 * i)) & 0xFF));
}
void put_u16(std::string& out, std::uint16_t v) {
  out.push_back(char(v & 0xFF));
  out.push_back(char(v >> 8));
}

std::optional<std::uint64_t> to_ms(const nlohmann::json& v, double factor) {
  if (!v.is_number()) return std::nullopt;
  double d = v.get<double>();
  if (!std::isfinite(d)) return std::nullopt;
  d = std::round(d * factor);  // halves away from zero
  if (d <= 0) return 0;
  if (d >= 18446744073709551615.0) return std::numeric_limits<std::uint64_t>::max();
  return std::uint64_t(d);
}

std::optional<std::uint64_t> time_of(const nlohmann::json& obj, const char* ms_key, const char* s_key) {
  if (auto it = obj.find(ms_key); it != obj.end())
    if (auto v = to_ms(*it, 1.0)) return v;
  if (auto it = obj.find(s_key); it != obj.end())
    if (auto v = to_ms(*it, 1000.0)) return v;
  return std::nullopt;
}

std::optional<std::string> string_of(const nlohmann::json& obj, const char* key) {
  if (auto it = obj.find(key); it != obj.end() && it->is_string()) return it->get<std::string>();
  return std::nullopt;
}

std::uint64_t ms_between(core::Clock::time_point a, core::Clock::time_point b) {
  auto d = std::chrono::duration_cast<std::chrono::milliseconds>(b - a).count();
  return d > 0 ? std::uint64_t(d) : 0;
}

// Cuts a body for an error text at a character boundary and marks the cut.
std::string capped_body(const std::string& body) {
  if (body.size() <= kErrorBodyLimit) return body;
  return body.substr(0, core::utf8_boundary_at_or_before(body, kErrorBodyLimit)) + "… [truncated]";
}

}  // namespace

std::expected<std::string, CloudError> encode_wav_pcm16(std::span<const float> samples) {
  const std::uint64_t data_bytes = std::uint64_t(samples.size()) * 2;
  if (data_bytes > 0xFFFFFFFFull - 36)
    return core::fail(CloudErrorKind::Invalid, "WAV data too large for a RIFF file");
  std::string out;
  out.reserve(44 + data_bytes);
  out += "RIFF";
  put_u32(out, std::uint32_t(36 + data_bytes));
  out += "WAVEfmt ";
  put_u32(out, 16);
  put_u16(out, 1);
  put_u16(out, 1);
  put_u32(out, 16000);
  put_u32(out, 32000);
  put_u16(out, 2);
  put_u16(out, 16);
  out += "data";
  put_u32(out, std::uint32_t(data_bytes));
  for (float x : samples) {
    std::int16_t v = 0;
    if (!std::isnan(x)) {
      float scaled = std::clamp(x, -1.0f, 1.0f) * 32767.0f;
      v = std::int16_t(std::clamp(std::trunc(scaled), -32768.0f, 32767.0f));
    }
    put_u16(out, std::uint16_t(v));
  }
  return out;
}

std::expected<std::string, CloudError> build_cloud_asr_meta_json(const CloudAsrRouteRequest& r) {
  nlohmann::ordered_json meta;
  const bool auto_detect = !r.language || *r.language == "auto";
  if (!auto_detect) meta["language"] = *r.language;
  meta["autoDetect"] = auto_detect;
  meta["enableTimestamps"] = r.enable_timestamps;
  meta["translate"] = r.translate;
  if (r.prompt) {
    const std::string p(core::ascii_trim(*r.prompt));
    if (!p.empty()) {
      meta["prompt"] = p;
      meta["promptOptIn"] = true;
    }
  }
  if (r.diarization) {
    meta["diarize"] = true;
    if (r.diarization->min_speakers) meta["minSpeakers"] = *r.diarization->min_speakers;
    if (r.diarization->max_speakers) meta["maxSpeakers"] = *r.diarization->max_speakers;
  }
  try {
    return meta.dump(-1, ' ', false, nlohmann::json::error_handler_t::strict);
  } catch (const nlohmann::json::exception& e) {
    return core::fail(CloudErrorKind::Invalid, e.what());
  }
}

CloudAsrResponse parse_fireworks_response(const nlohmann::json& body) {
  CloudAsrResponse r;
  if (!body.is_object()) return r;
  r.text = string_of(body, "text").value_or("");
  r.language = string_of(body, "language");
  r.model = string_of(body, "model");
  auto segs = body.find("segments");
  if (segs == body.end() || !segs->is_array()) return r;
  for (const auto& s : *segs) {
    CloudAsrSegment seg;
    if (!s.is_object()) {
      r.segments.push_back(std::move(seg));
      continue;
    }
    seg.start_ms = time_of(s, "start_ms", "start").value_or(0);
    seg.end_ms = time_of(s, "end_ms", "end").value_or(seg.start_ms);
    seg.text = string_of(s, "text").value_or("");
    if (auto c = s.find("confidence"); c != s.end() && c->is_number()) seg.confidence = c->get<float>();
    seg.speaker_id = string_of(s, "speaker_id");
    if (auto w = s.find("words"); w != s.end() && w->is_array()) {
      seg.words.emplace();
      for (const auto& word : *w) {
        if (!word.is_object()) continue;
        auto text = string_of(word, "word");
        if (!text) text = string_of(word, "text");
        auto start = time_of(word, "start_ms", "start");
        auto end = time_of(word, "end_ms", "end");
        std::optional<float> conf;
        for (const char* key : {"confidence", "probability", "prob"})
          if (auto c = word.find(key); c != word.end()) {
            if (c->is_number()) conf = c->get<float>();
            break;
          }
        if (!text || !start || !end || !conf) continue;
        seg.words->push_back(CloudAsrWord{*text, string_of(word, "speaker_id"), *start, *end, *conf});
      }
    }
    r.segments.push_back(std::move(seg));
  }
  return r;
}

std::string format_asr_attempt_error(const CloudAsrAttemptError& e) {
  switch (e.kind) {
    case CloudAsrAttemptError::Kind::Transport:
      return "Cloud ASR failed: " + e.message + " (endpoint: " + e.endpoint + ")";
    case CloudAsrAttemptError::Kind::Offline:
      return format_offline_error(e.message + " (endpoint: " + e.endpoint + ")");
    case CloudAsrAttemptError::Kind::Http: {
      const std::string body(core::ascii_trim(e.body));
      if (body.empty())
        return "Cloud ASR failed: " + core::status_text(e.status) + " (endpoint: " + e.endpoint + ")";
      return "Cloud ASR failed: " + core::status_text(e.status) + " " + capped_body(body) +
             " (endpoint: " + e.endpoint + ")";
    }
  }
  return "Cloud ASR failed";
}

bool should_fallback_asr(const CloudAsrAttemptError& e) {
  switch (e.kind) {
    case CloudAsrAttemptError::Kind::Transport:
      return true;
    case CloudAsrAttemptError::Kind::Offline:
      return false;
    case CloudAsrAttemptError::Kind::Http:
      return e.status == 408 || (e.status >= 500 && e.status <= 599);
  }
  return false;
}

std::optional<std::string> fly_edge_region_from_request_id(std::string_view id) {
  auto dash = id.rfind('-');
  if (dash == std::string_view::npos) return std::nullopt;
  const auto part = core::ascii_trim(id.substr(dash + 1));
  if (part.size() != 3) return std::nullopt;
  if (!std::ranges::all_of(part, [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }))
    return std::nullopt;
  return core::ascii_lower(part);
}

std::optional<CloudAsrServerTiming> parse_server_timing(std::string_view header_value) {
  auto j = core::parse_json(header_value);
  if (!j || !j->is_object()) return std::nullopt;
  auto get = [&](const char* key) -> std::optional<std::uint64_t> {
    auto it = j->find(key);
    if (it == j->end() || !it->is_number_unsigned()) return std::nullopt;
    return it->get<std::uint64_t>();
  };
  auto a = get("multipart_ms"), b = get("upstream_ms"), c = get("response_parse_ms"), d = get("total_ms");
  if (!a || !b || !c || !d) return std::nullopt;
  return CloudAsrServerTiming{*a, *b, *c, *d};
}

nlohmann::ordered_json to_json(const CloudAsrTiming& t) {
  nlohmann::ordered_json j;
  j["clientEncodeMs"] = t.client_encode_ms;
  j["clientRequestMs"] = t.client_request_ms;
  j["clientResponseParseMs"] = t.client_response_parse_ms;
  j["clientTotalMs"] = t.client_total_ms;
  if (t.server_timing) {
    nlohmann::ordered_json s;
    s["multipart_ms"] = t.server_timing->multipart_ms;
    s["upstream_ms"] = t.server_timing->upstream_ms;
    s["response_parse_ms"] = t.server_timing->response_parse_ms;
    s["total_ms"] = t.server_timing->total_ms;
    j["serverTiming"] = s;
  } else {
    j["serverTiming"] = nullptr;
  }
  j["edgeOverheadMs"] = t.edge_overhead_ms ? nlohmann::ordered_json(*t.edge_overhead_ms) : nullptr;
  j["flyRequestId"] = t.fly_request_id ? nlohmann::ordered_json(*t.fly_request_id) : nullptr;
  j["flyEdgeRegion"] = t.fly_edge_region ? nlohmann::ordered_json(*t.fly_edge_region) : nullptr;
  j["uploadBytes"] = t.upload_bytes;
  return j;
}

std::expected<CloudAsrRouteResponse, CloudError> request_cloud_asr_route_response(
    const CloudClientContext& ctx, const CloudAsrRouteRequest& req, std::stop_token stop) {
  // Dictation audio goes only to https, or plain http on this computer (tests).
  if (!core::is_allowed_cloud_url(ctx.base_url)) {
    logger()->warn("Cloud ASR refused: base URL is not https or loopback http");
    return core::fail(CloudErrorKind::Insecure, kInsecureBaseUrlText);
  }
  if (!ctx.http) return core::fail(CloudErrorKind::Transport, "Cloud ASR failed: no HTTP client configured");
  core::Clock& clock = ctx.http->clock();

  // 1. Offline preflight.
  if (check_reachability() == Reachability::Offline) {
    logger()->warn("Cloud ASR skipped: reachability preflight reports offline");
    return core::fail(CloudErrorKind::Offline, format_offline_error("reachability preflight: offline"));
  }

  // 2. Encoding.
  const auto total_start = clock.now();
  const auto encode_start = clock.now();
  auto wav = encode_wav_pcm16(req.samples);
  if (!wav) return std::unexpected(wav.error());
  CloudAsrTiming timing;
  timing.client_encode_ms = ms_between(encode_start, clock.now());
  timing.upload_bytes = wav->size();
  const double duration_seconds = double(req.samples.size()) / 16000.0;

  // 3. Biasing log (the prompt itself is never logged).
  if (asr_biasing_verbose_logs_enabled()) {
    if (req.prompt && !core::ascii_trim(*req.prompt).empty())
      logger()->info("Cloud ASR prompt biasing: sending prompt prompt_chars={}", req.prompt->size());
    else
      logger()->info("Cloud ASR prompt biasing: no prompt");
  }

  // 4. Metadata.
  auto meta = build_cloud_asr_meta_json(req);
  if (!meta) return std::unexpected(meta.error());

  // 5. Endpoint.
  std::string endpoint(core::ascii_trim(ctx.base_url));
  while (!endpoint.empty() && endpoint.back() == '/') endpoint.pop_back();

  // 6. The host's gate: nothing has left the computer yet.
  if (auto gate = ctx.check_send_allowed(); !gate) return std::unexpected(gate.error());

  // 7. One attempt.
  const std::string url = endpoint + req.path;
  char duration_text[64];
  std::snprintf(duration_text, sizeof duration_text, "%.3f", duration_seconds);
  core::HttpRequest http;
  http.method = "POST";
  http.url = url;
  http.headers = ctx.correlation.header_map();
  http.timeout = ctx.request_timeout;
  http.stop = std::move(stop);
  http.multipart.push_back(core::MultipartPart{"meta", *meta, std::nullopt, std::nullopt});
  http.multipart.push_back(
      core::MultipartPart{"duration_seconds", duration_text, std::nullopt, std::nullopt});
  http.multipart.push_back(core::MultipartPart{"audio", std::move(*wav), "audio.wav", "audio/wav"});

  const auto request_start = clock.now();
  auto sent = ctx.http->send(http);
  if (!sent) {
    CloudAsrAttemptError e;
    e.kind = is_likely_offline_error(sent.error()) ? CloudAsrAttemptError::Kind::Offline
                                                   : CloudAsrAttemptError::Kind::Transport;
    e.message = sent.error().message;
    e.endpoint = url;
    const auto kind =
        e.kind == CloudAsrAttemptError::Kind::Offline ? CloudErrorKind::Offline : CloudErrorKind::Transport;
    return core::fail(kind, format_asr_attempt_error(e));
  }
  core::HttpResponse& resp = *sent;
  timing.client_request_ms = ms_between(request_start, resp.headers_at);
  if (resp.status < 200 || resp.status > 299) {
    CloudAsrAttemptError e;
    e.kind = CloudAsrAttemptError::Kind::Http;
    e.status = resp.status;
    e.body = resp.body_error ? std::string() : resp.body;
    e.endpoint = url;
    return core::fail(CloudErrorKind::Http, format_asr_attempt_error(e));
  }

  // 9. Success.
  CloudAsrRouteResponse out;
  out.provider = cloud_header_value(resp, "x-qs-cloud-provider");
  out.model = cloud_header_value(resp, "x-qs-cloud-model");
  if (!out.model) out.model = cloud_header_value(resp, "x-qs-fireworks-model");
  if (auto t = cloud_header_value(resp, "x-qs-cloud-timing")) timing.server_timing = parse_server_timing(*t);
  timing.fly_request_id = cloud_header_value(resp, "fly-request-id");
  if (timing.fly_request_id) timing.fly_edge_region = fly_edge_region_from_request_id(*timing.fly_request_id);

  const auto parse_start = resp.headers_at;
  if (resp.body_error) return core::fail(CloudErrorKind::Transport, resp.body_error->message);
  auto body = core::parse_json(resp.body);
  if (!body)
    return core::fail(CloudErrorKind::Invalid, "error decoding response body: " + body.error().message);
  const auto done = clock.now();
  timing.client_response_parse_ms = ms_between(parse_start, done);
  timing.client_total_ms = ms_between(total_start, done);
  if (timing.server_timing)
    timing.edge_overhead_ms = timing.client_total_ms > timing.server_timing->total_ms
                                  ? timing.client_total_ms - timing.server_timing->total_ms
                                  : 0;
  out.body = std::move(*body);
  out.timing = std::move(timing);
  return out;
}

}  // namespace tivro::cloud_clients
