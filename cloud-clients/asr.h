#pragma once
// One-shot cloud transcription: the WAV upload and its metadata, the transcription route request
// with its offline preflight, send gate, correlation headers and timing record, the reader of the
// answer, and the texts of failed attempts. One attempt, no retry: whether to transcribe on the
// device instead is the caller's decision.

#include <cstdint>
#include <expected>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <vector>

#include "cloud-clients/context.h"

namespace tivro::cloud_clients {

struct CloudAsrDiarization {
  std::optional<std::uint8_t> min_speakers;
  std::optional<std::uint8_t> max_speakers;
};

struct CloudAsrRouteRequest {
  std::span<const float> samples;  // mono, 16 kHz, nominally -1.0..1.0
  std::string path = "/asr/transcribe";
  std::optional<std::string> language;
  std::optional<std::string> prompt;
  std::optional<CloudAsrDiarization> diarization;
  bool enable_timestamps = false;
  bool translate = false;
};

struct CloudAsrServerTiming {
  std::uint64_t multipart_ms = 0, upstream_ms = 0, response_parse_ms = 0, total_ms = 0;
  bool operator==(const CloudAsrServerTiming&) const = default;
};
std::optional<CloudAsrServerTiming> parse_server_timing(std::string_view header_value);

struct CloudAsrTiming {
  std::uint64_t client_encode_ms = 0;
  std::uint64_t client_request_ms = 0;
  std::uint64_t client_response_parse_ms = 0;
  std::uint64_t client_total_ms = 0;
  std::optional<CloudAsrServerTiming> server_timing;
  std::optional<std::uint64_t> edge_overhead_ms;
  std::optional<std::string> fly_request_id;
  std::optional<std::string> fly_edge_region;
  std::uint64_t upload_bytes = 0;
};
nlohmann::ordered_json to_json(const CloudAsrTiming& t);

struct CloudAsrRouteResponse {
  nlohmann::json body;
  std::optional<std::string> provider;
  std::optional<std::string> model;
  CloudAsrTiming timing;
};

// --- the pieces of a request and its answer ---

// RIFF/WAVE, PCM, mono, 16 kHz, 16-bit: each sample clamped to -1..1, times 32767, truncated (never
// wrapping); NaN becomes 0.
[[nodiscard]] std::expected<std::string, CloudError> encode_wav_pcm16(std::span<const float> samples);
[[nodiscard]] std::expected<std::string, CloudError> build_cloud_asr_meta_json(
    const CloudAsrRouteRequest& request);

struct CloudAsrWord {
  std::string text;
  std::optional<std::string> speaker_id;
  std::uint64_t start_ms = 0, end_ms = 0;
  float confidence = 0;
};
struct CloudAsrSegment {
  std::string text;
  std::optional<std::string> speaker_id;
  std::optional<std::vector<CloudAsrWord>> words;
  std::uint64_t start_ms = 0, end_ms = 0;
  std::optional<float> confidence;
};
struct CloudAsrResponse {
  std::string text;
  std::optional<std::string> language;
  std::optional<std::string> model;
  std::vector<CloudAsrSegment> segments;
};
// Lenient: never fails. "start"/"end" are seconds, "start_ms"/"end_ms" milliseconds.
CloudAsrResponse parse_fireworks_response(const nlohmann::json& body);

struct CloudAsrAttemptError {
  enum class Kind { Transport, Offline, Http } kind = Kind::Transport;
  std::string message;  // Transport, Offline
  int status = 0;       // Http
  std::string body;     // Http
  std::string endpoint;
};
// The answer body shown in an error text is cut to this many bytes.
inline constexpr std::size_t kErrorBodyLimit = 2048;
std::string format_asr_attempt_error(const CloudAsrAttemptError& e);
bool should_fallback_asr(const CloudAsrAttemptError& e);
std::optional<std::string> fly_edge_region_from_request_id(std::string_view request_id);

// --- the request ---

// Blocks the calling thread (run it on the blocking pool); nothing waits past the context's request
// time limit plus the client's connection limit. Errors carry the system's texts; their kind says
// whether the host refused (CloudOff), the URL was refused (Insecure), the computer is offline, the
// request failed on the way (Transport) or at the service (Http), or an answer was malformed.
// A stop request (the caller's guard race or its own limit) abandons the upload where it stands.
[[nodiscard]] std::expected<CloudAsrRouteResponse, CloudError> request_cloud_asr_route_response(
    const CloudClientContext& context, const CloudAsrRouteRequest& request, std::stop_token stop = {});

// Refusal of a base URL that would send dictation audio somewhere other than https or loopback.
inline constexpr const char* kInsecureBaseUrlText =
    "Cloud ASR refused: the cloud base URL must use https (plain http only to a loopback address)";

}  // namespace tivro::cloud_clients
