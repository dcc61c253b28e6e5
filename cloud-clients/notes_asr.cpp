#include "cloud-clients/notes_asr.h"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>

#include "core/ascii.h"
#include "core/json.h"
#include "core/utf8.h"

namespace tivro::cloud_clients {

std::string notes_meta_json(std::string_view language, std::string_view note_id) {
  const auto lang = core::ascii_trim(language);
  const auto id = core::ascii_trim(note_id);
  std::string out = "{\"language\":";
  out += lang.empty() || core::ascii_iequals(lang, "auto") ? "null" : core::Json(lang).dump();
  if (!id.empty()) out += ",\"noteId\":" + core::Json(id).dump();
  out += "}";
  return out;
}

UploadBody::UploadBody(std::string recording, ProgressCallback progress, CloudSwitch cloud_switch)
    : recording_(std::move(recording)),
      progress_(std::move(progress)),
      cloud_switch_(std::move(cloud_switch)),
      sent_(std::make_shared<std::atomic<std::uint64_t>>(0)) {}

std::size_t UploadBody::chunk_count() const {
  return recording_.size() / kUploadChunkBytes + (recording_.size() % kUploadChunkBytes != 0 ? 1 : 0);
}

std::expected<std::optional<std::string_view>, CloudError> UploadBody::next_chunk() {
  if (next_ >= chunk_count()) return std::optional<std::string_view>{};
  if (cloud_switch_ && !cloud_switch_()) {
    next_ = chunk_count();
    return core::fail(CloudErrorKind::CloudOff, std::string(kCloudOffText));
  }
  const std::size_t offset = next_ * kUploadChunkBytes;
  const std::string_view chunk = std::string_view(recording_).substr(offset, kUploadChunkBytes);
  ++next_;
  const auto sent = sent_->fetch_add(chunk.size()) + chunk.size();
  if (progress_) progress_({sent, recording_.size()});
  return std::optional<std::string_view>(chunk);
}

UploadBody upload_body(std::string recording, ProgressCallback progress, CloudSwitch cloud_switch) {
  return UploadBody(std::move(recording), std::move(progress), std::move(cloud_switch));
}

namespace {

template <class T>
T required(const core::Json& j, const char* key) {
  if (!j.contains(key)) throw std::runtime_error(fmt::format("missing field `{}`", key));
  return j.at(key).get<T>();
}

template <class T>
std::optional<T> optional(const core::Json& j, const char* key) {
  if (!j.contains(key) || j.at(key).is_null()) return std::nullopt;
  return j.at(key).get<T>();
}

}  // namespace

std::expected<NotesWireEvent, CloudError> parse_notes_event_line(std::string_view line) {
  auto parsed = core::parse_json(core::ascii_trim(line));
  if (!parsed) return core::fail(CloudErrorKind::Invalid, "invalid notes event: " + parsed.error().message);
  const auto& j = *parsed;
  try {
    if (!j.is_object()) throw std::runtime_error("expected a JSON object");
    const auto event = required<std::string>(j, "event");
    if (event == "stage")
      return StageEvent{required<std::string>(j, "stage"), optional<std::string>(j, "provider")};
    if (event == "ping") return PingEvent{};
    if (event == "result") {
      ResultEvent r;
      r.text = required<std::string>(j, "text");
      r.language = optional<std::string>(j, "language");
      r.provider = required<std::string>(j, "provider");
      r.model = required<std::string>(j, "model");
      if (j.contains("duration_ms") && !j["duration_ms"].is_null()) {
        if (!j["duration_ms"].is_number_unsigned() &&
            !(j["duration_ms"].is_number_integer() && j["duration_ms"].get<std::int64_t>() >= 0)) {
          throw std::runtime_error("field `duration_ms`: expected an unsigned integer");
        }
        r.duration_ms = j["duration_ms"].get<std::uint64_t>();
      }
      r.fallback_used = required<bool>(j, "fallback_used");
      r.fallback_from = optional<std::string>(j, "fallback_from");
      r.fallback_reason = optional<std::string>(j, "fallback_reason");
      return r;
    }
    if (event == "error")
      return ErrorEvent{required<std::string>(j, "code"), required<std::string>(j, "message")};
    throw std::runtime_error(fmt::format("unknown variant `{}`", event));
  } catch (const std::exception& e) {
    return core::fail(CloudErrorKind::Invalid, std::string("invalid notes event: ") + e.what());
  }
}

namespace {

// Server-supplied text reaches the pages: keep it to one line of bounded length.
std::string plain_capped(std::string_view text) {
  constexpr std::size_t kMax = 300;
  std::string out;
  for (char c : text) {
    if (out.size() >= kMax) {
      // Do not end inside a UTF-8 sequence: the last character goes unless it is ASCII.
      if (static_cast<unsigned char>(out.back()) >= 0x80)
        out.resize(core::utf8_boundary_at_or_before(out, out.size() - 1));
      out += "\u2026";
      break;
    }
    out.push_back(c == '\n' || c == '\r' || c == '\0' ? ' ' : c);
  }
  return out;
}

}  // namespace

std::string to_string(const NotesAsrError& e) {
  switch (e.kind) {
    case NotesAsrError::Kind::RouteUnavailable:
      return "notes route unavailable";
    case NotesAsrError::Kind::Offline:
      return e.message;
    case NotesAsrError::Kind::Refused:
      return fmt::format("notes transcription refused: {} {}", e.status, plain_capped(e.message));
    case NotesAsrError::Kind::Failed:
      return fmt::format("notes transcription failed: {}", plain_capped(e.message));
  }
  return e.message;
}

}  // namespace tivro::cloud_clients
