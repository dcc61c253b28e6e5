#pragma once
// The pure pieces of notes transcription: the metadata sent with a note recording, the streamed
// upload body with progress reports and the cloud-switch check, the reader of the service's event
// lines, and the client's errors with their texts.

#include <atomic>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "cloud-clients/error.h"

namespace tivro::cloud_clients {

inline constexpr std::size_t kUploadChunkBytes = 262144;

std::string notes_meta_json(std::string_view language, std::string_view note_id);

struct UploadProgress {
  std::uint64_t sent = 0;
  std::uint64_t total = 0;
};
using ProgressCallback = std::function<void(UploadProgress)>;
// Asked before each chunk: false stops the upload.
using CloudSwitch = std::function<bool()>;

inline constexpr std::string_view kCloudOffText = "cloud_off: the host refused the send; no content was sent";

// A body produced lazily, chunk by chunk, as the HTTP client pulls it.
class UploadBody {
 public:
  UploadBody(std::string recording, ProgressCallback progress, CloudSwitch cloud_switch);
  std::size_t chunk_count() const;
  // The next chunk; none at the end; CloudOff when the cloud switch refuses.
  [[nodiscard]] std::expected<std::optional<std::string_view>, CloudError> next_chunk();

 private:
  std::string recording_;
  ProgressCallback progress_;
  CloudSwitch cloud_switch_;
  std::size_t next_ = 0;
  std::shared_ptr<std::atomic<std::uint64_t>> sent_;
};

UploadBody upload_body(std::string recording, ProgressCallback progress = {}, CloudSwitch cloud_switch = {});

struct StageEvent {
  std::string stage;
  std::optional<std::string> provider;
};
struct PingEvent {};
struct ResultEvent {
  std::string text;
  std::optional<std::string> language;
  std::string provider;
  std::string model;
  std::optional<std::uint64_t> duration_ms;
  bool fallback_used = false;
  std::optional<std::string> fallback_from;
  std::optional<std::string> fallback_reason;
};
struct ErrorEvent {
  std::string code;
  std::string message;
};
using NotesWireEvent = std::variant<StageEvent, PingEvent, ResultEvent, ErrorEvent>;

// Invalid when the line is not a notes event.
[[nodiscard]] std::expected<NotesWireEvent, CloudError> parse_notes_event_line(std::string_view line);

struct NotesAsrError {
  enum class Kind { RouteUnavailable, Offline, Refused, Failed } kind = Kind::Failed;
  std::uint16_t status = 0;
  std::string message;
};
std::string to_string(const NotesAsrError& error);

}  // namespace tivro::cloud_clients
