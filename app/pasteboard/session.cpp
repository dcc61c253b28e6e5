#include "app/pasteboard/session.h"

#include <cmath>

#include "core/enum_text.h"
#include "core/uuid.h"

namespace tivro::pasteboard::session {
namespace {

template <class T>
OrderedJson or_null(const std::optional<T>& value) {
  return value ? OrderedJson(*value) : OrderedJson(nullptr);
}

}  // namespace

const char* editing_state_name(EditingState state) {
  static constexpr auto kTexts =
      core::make_enum_texts<EditingState>("EditingState", "typing", "settled", "aborted");
  return kTexts.text(state).data();
}

OrderedJson to_json(const LowConfidenceHint& hint) {
  OrderedJson j = OrderedJson::object();
  j["text"] = hint.text;
  j["normalized"] = hint.normalized;
  j["confidence"] = std::isfinite(hint.confidence) ? OrderedJson(hint.confidence) : OrderedJson(nullptr);
  if (hint.start_ms) j["startMs"] = *hint.start_ms;
  if (hint.end_ms) j["endMs"] = *hint.end_ms;
  if (hint.engine) j["engine"] = *hint.engine;
  return j;
}

std::expected<LowConfidenceHint, core::JsonError> low_confidence_hint_from_json(const core::Json& json) {
  LowConfidenceHint hint;
  hint.text = TIVRO_TRY(core::json_field<std::string>(json, "text"));
  hint.normalized = TIVRO_TRY(core::json_field<std::string>(json, "normalized"));
  hint.confidence = TIVRO_TRY(core::json_field<float>(json, "confidence"));
  if (json.contains("startMs") && !json["startMs"].is_null())
    hint.start_ms = TIVRO_TRY(core::json_field<std::uint64_t>(json, "startMs"));
  if (json.contains("endMs") && !json["endMs"].is_null())
    hint.end_ms = TIVRO_TRY(core::json_field<std::uint64_t>(json, "endMs"));
  if (json.contains("engine") && !json["engine"].is_null())
    hint.engine = TIVRO_TRY(core::json_field<std::string>(json, "engine"));
  return hint;
}

OrderedJson to_json(const PasteSession& s) {
  OrderedJson j = OrderedJson::object();
  j["id"] = s.id;
  j["originalText"] = s.original_text;
  j["createdAt"] = s.created_at;
  j["appName"] = or_null(s.app_name);
  j["bundleId"] = or_null(s.bundle_id);
  j["appPid"] = or_null(s.app_pid);
  j["method"] = paste_method_name(s.method);
  j["observedText"] = or_null(s.observed_text);
  j["lastObservedAt"] = or_null(s.last_observed_at);
  j["observedElementId"] = or_null(s.observed_element_id);
  j["language"] = or_null(s.language);
  j["scriptHint"] = or_null(s.script_hint);
  if (s.low_confidence_hints) {
    OrderedJson hints = OrderedJson::array();
    for (const auto& h : *s.low_confidence_hints) hints.push_back(to_json(h));
    j["lowConfidenceHints"] = std::move(hints);
  } else {
    j["lowConfidenceHints"] = nullptr;
  }
  j["selectionStart"] = or_null(s.selection_start);
  j["selectionLength"] = or_null(s.selection_length);
  j["editingState"] =
      s.editing_state ? OrderedJson(editing_state_name(*s.editing_state)) : OrderedJson(nullptr);
  if (s.capture_role) j["captureRole"] = *s.capture_role;
  if (s.capture_method) j["captureMethod"] = *s.capture_method;
  if (s.capture_attr) j["captureAttr"] = *s.capture_attr;
  return j;
}

std::uint64_t wall_clock_ms(const core::Clock& clock) {
  auto ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(clock.wall_now().time_since_epoch()).count();
  return ms < 0 ? 0 : static_cast<std::uint64_t>(ms);
}

PasteSessionStore::PasteSessionStore(std::shared_ptr<core::Clock> clock, std::chrono::nanoseconds ttl,
                                     std::size_t capacity)
    : clock_(std::move(clock)), ttl_(ttl), capacity_(capacity) {}

void PasteSessionStore::sweep() {
  auto now = clock_->now();
  while (!sessions_.empty() && sessions_.front().expires_at <= now) sessions_.pop_front();
}

PasteSession* PasteSessionStore::find(const std::string& id) {
  for (auto& s : sessions_)
    if (s.id == id) return &s;
  return nullptr;
}

std::string PasteSessionStore::record(NewPasteSession n) {
  sweep();
  if (capacity_ > 0 && sessions_.size() >= capacity_) sessions_.pop_front();
  PasteSession s;
  s.id = core::new_uuid_v4();
  s.original_text = std::move(n.original_text);
  s.app_name = std::move(n.app_name);
  s.bundle_id = std::move(n.bundle_id);
  s.language = std::move(n.language);
  s.script_hint = std::move(n.script_hint);
  s.low_confidence_hints = std::move(n.low_confidence_hints);
  s.app_pid = n.app_pid;
  s.method = n.method;
  s.created_at = wall_clock_ms(*clock_);
  s.expires_at = clock_->now() + ttl_;
  sessions_.push_back(std::move(s));
  return sessions_.back().id;
}

std::optional<PasteSession> PasteSessionStore::get(const std::string& id) {
  sweep();
  if (auto* s = find(id)) return *s;
  return std::nullopt;
}

std::optional<PasteSession> PasteSessionStore::update_observed_text(const std::string& id, Observation o) {
  sweep();
  auto wall = wall_clock_ms(*clock_);
  PasteSession* s = find(id);
  if (!s) return std::nullopt;
  if (s->observed_text != o.text) {
    s->observed_text = std::move(o.text);
    s->expires_at = clock_->now() + ttl_;
  }
  s->last_observed_at = wall;
  if (s->observed_element_id && o.element_id && *s->observed_element_id != *o.element_id)
    s->element_changed = true;
  if (!s->first_observed_element_id) s->first_observed_element_id = o.element_id;
  s->observed_element_id = o.element_id;
  s->selection_start = o.selection_start;
  s->selection_length = o.selection_length;
  s->editing_state = o.editing_state;
  if (o.capture_role) s->capture_role = std::move(o.capture_role);
  if (o.capture_method) s->capture_method = std::move(o.capture_method);
  if (o.capture_attr) s->capture_attr = std::move(o.capture_attr);
  return *s;
}

void PasteSessionStore::set_pre_paste(const std::string& id, PrePasteSnapshot snapshot) {
  if (auto* s = find(id)) s->pre_paste = std::move(snapshot);
}

void PasteSessionStore::mark_monitor_done(const std::string& id) {
  if (auto* s = find(id)) s->monitor_done = true;
}

}  // namespace tivro::pasteboard::session
