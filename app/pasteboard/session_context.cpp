#include "app/pasteboard/session_context.h"

#include <unicode/uchar.h>

#include <algorithm>
#include <array>
#include <map>

#include "app/base/language.h"
#include "core/ascii.h"
#include "core/log.h"
#include "core/utf8.h"

namespace tivro::pasteboard {
namespace {

TIVRO_DEFINE_LOGGER("tivro::pasteboard");

std::string lower_no_space(std::string_view s) {
  std::string out;
  for (const auto& ch : core::decode_utf8_chars(s))
    if (!core::is_unicode_white_space(ch.cp))
      core::append_utf8(out, static_cast<char32_t>(u_tolower(static_cast<UChar32>(ch.cp))));
  return out;
}

}  // namespace

PasteSessionContext PasteSessionContext::from(const focus_inspector::AppInfo& info) {
  PasteSessionContext c;
  c.detected_at = info.detected_at;
  c.app_name = info.name;
  c.bundle_id = info.bundle_id;
  c.pid = info.process_id;
  return c;
}

PasteSessionContext capture_session_context(PasteState& state) {
  auto recording = state.recording_app_context.get();
  if (recording && !focus_inspector::is_app_bundle_id(recording->bundle_id))
    return PasteSessionContext::from(*recording);
  auto detected = state.detected_app_context.get();
  if (detected && !focus_inspector::is_app_bundle_id(detected->bundle_id))
    return PasteSessionContext::from(*detected);
  if (auto fallback = state.fallback_app_context.get()) return PasteSessionContext::from(*fallback);
  if (detected) return PasteSessionContext::from(*detected);
  if (recording) return PasteSessionContext::from(*recording);
  return {};
}

bool is_context_fresh(const PasteSessionContext& context, bool require_recent, std::uint64_t elapsed_ms,
                      const core::Clock& clock) {
  if (require_recent && elapsed_ms > 20'000) {
    if (!context.detected_at) return false;
    std::uint64_t now_ms = session::wall_clock_ms(clock);
    std::uint64_t detected_ms = *context.detected_at * 1000;
    return now_ms <= detected_ms || now_ms - detected_ms <= 10'000;
  }
  return context.app_name && context.bundle_id;
}

void merge_block_context(PasteSessionContext& context, const BlockContext& block) {
  if (!context.app_name && block.app_name) context.app_name = block.app_name;
  if (!context.bundle_id && block.bundle_id) context.bundle_id = block.bundle_id;
}

std::string describe_blocked_context_message(const BlockContext& block) {
  std::string app = block.app_name.value_or("This app");
  switch (block.reason) {
    case BlockReason::BlockedApp:
      return app + " is in your blocked apps list. Text copied to clipboard.";
    case BlockReason::ManualRequired:
      return "macOS password prompt detected. Paste manually from the clipboard.";
    case BlockReason::UnsafeTarget:
      return "Text copied to clipboard.";
    case BlockReason::SecureField:
      break;
  }
  return "Secure field detected in " + app + ". Text copied to clipboard only.";
}

std::optional<std::string> record_paste_session(PasteState& state, session::NewPasteSession session) {
  std::unique_lock lock(state.sessions_mutex, std::try_to_lock);
  if (!lock.owns_lock()) {
    logger()->warn(
        "Paste session store busy; skipping optional post-paste tracking to keep paste responsive");
    return std::nullopt;
  }
  return state.sessions_store.record(std::move(session));
}

std::optional<BaselineCapture> compute_baseline_capture(std::string_view before, std::string_view after,
                                                        std::string_view pasted) {
  if (before.empty() || after.empty() || before == after) return std::nullopt;
  auto b = core::decode_utf8_chars(before);
  auto a = core::decode_utf8_chars(after);
  std::size_t limit = std::min(a.size(), b.size());
  std::size_t p = 0;
  while (p < limit && a[p].cp == b[p].cp) ++p;
  std::size_t s = 0;
  while (s < limit - p && a[a.size() - 1 - s].cp == b[b.size() - 1 - s].cp) ++s;
  std::size_t start = p;
  std::size_t end = a.size() - s;
  if (start >= end) return std::nullopt;
  while (start > 0 && !core::is_unicode_white_space(a[start - 1].cp)) --start;
  while (end < a.size() && !core::is_unicode_white_space(a[end].cp)) ++end;
  auto byte_at = [&](std::size_t i) { return i < a.size() ? a[i].offset : after.size(); };
  std::size_t start_byte = byte_at(start);
  std::size_t end_byte = byte_at(end);
  if (start_byte >= end_byte) return std::nullopt;
  std::string baseline(after.substr(start_byte, end_byte - start_byte));
  bool blank = true;
  for (const auto& ch : core::decode_utf8_chars(baseline))
    if (!core::is_unicode_white_space(ch.cp)) blank = false;
  if (blank) return std::nullopt;

  std::string head;
  std::size_t taken = 0;
  for (const auto& ch : core::decode_utf8_chars(pasted)) {
    if (core::is_unicode_white_space(ch.cp)) continue;
    core::append_utf8(head, ch.cp);
    if (++taken == 8) break;
  }
  if (!head.empty() && lower_no_space(baseline).find(lower_no_space(head)) == std::string::npos)
    return std::nullopt;

  BaselineCapture out;
  std::size_t anchor_from = start >= 32 ? start - 32 : 0;
  out.anchor_before = std::string(after.substr(byte_at(anchor_from), start_byte - byte_at(anchor_from)));
  std::size_t anchor_to = std::min(end + 32, a.size());
  out.anchor_after = std::string(after.substr(end_byte, byte_at(anchor_to) - end_byte));
  out.baseline_text = std::move(baseline);
  out.start = start_byte;
  out.end = end_byte;
  return out;
}

std::optional<std::string> sanitize_language(std::string_view text) {
  auto t = core::ascii_trim(text);
  if (t.empty()) return std::nullopt;
  auto lowered = core::ascii_lower(t);
  if (lowered == "auto" || lowered == "multilingual") return std::nullopt;
  auto code = language::normalize_language_code(t);
  if (code.empty()) return std::nullopt;
  return code;
}

std::optional<std::string> resolve_language_code(PasteState& state) {
  std::vector<std::string> codes;
  for (const auto& entry : state.selected_languages.get()) {
    auto code = sanitize_language(entry);
    if (!code) continue;
    if (!codes.empty() && codes.back() == *code) continue;
    codes.push_back(*code);
  }
  if (codes.size() == 1) return codes.front();
  return sanitize_language(state.selected_language.get());
}

bool has_multi_language_selection(PasteState& state) {
  int count = 0;
  for (const auto& entry : state.selected_languages.get()) {
    auto t = core::ascii_trim(entry);
    if (t.empty()) continue;
    auto lowered = core::ascii_lower(t);
    if (lowered == "auto") continue;
    if (lowered == "multilingual") return true;
    if (++count == 2) return true;
  }
  return false;
}

std::optional<std::string> detect_language_code(std::string_view text, const LanguageIdentifier& identifier) {
  auto t = core::ascii_trim(text);
  if (t.size() < 4) return std::nullopt;
  auto found = identifier.identify(t);
  if (!found || !(found->confidence > 0.9)) return std::nullopt;
  auto code = language::normalize_language_code(found->code);
  if (!code.empty()) return code;
  return core::ascii_lower(found->code);
}

std::optional<std::string> resolve_language_with_override(std::optional<std::string> explicit_language,
                                                          std::optional<std::string> session,
                                                          std::optional<std::string> detected,
                                                          std::optional<std::string> configured, bool multi) {
  if (explicit_language) return explicit_language;
  if (multi) return detected ? detected : session ? session : configured;
  return session ? session : detected ? detected : configured;
}

std::optional<std::string> sanitize_script_hint(std::string_view text) {
  auto t = core::ascii_trim(text);
  if (t.empty()) return std::nullopt;
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 10> kNames{{
      {"cjk", "CJK"},
      {"hangul", "Hangul"},
      {"arabic", "Arabic"},
      {"cyrillic", "Cyrillic"},
      {"devanagari", "Devanagari"},
      {"thai", "Thai"},
      {"bengali", "Bengali"},
      {"latin", "Latin"},
      {"hebrew", "Hebrew"},
      {"greek", "Greek"},
  }};
  auto lowered = core::ascii_lower(t);
  for (const auto& [key, name] : kNames)
    if (lowered == key) return std::string(name);
  std::string kept(t);
  if (kept[0] >= 'a' && kept[0] <= 'z') kept[0] = static_cast<char>(kept[0] - 'a' + 'A');
  return kept;
}

std::optional<std::string> script_hint_for_language(const std::optional<std::string>& language,
                                                    std::string_view text) {
  if (!language) return detect_script_hint(text);
  auto lowered = core::ascii_lower(*language);
  auto primary = lowered.substr(0, lowered.find_first_of("-_"));
  static const std::map<std::string, std::string, std::less<>> kScripts{
      {"ja", "CJK"},        {"jpn", "CJK"},        {"zh", "CJK"},        {"zho", "CJK"},
      {"chi", "CJK"},       {"ko", "Hangul"},      {"kor", "Hangul"},    {"ru", "Cyrillic"},
      {"rus", "Cyrillic"},  {"uk", "Cyrillic"},    {"ukr", "Cyrillic"},  {"bg", "Cyrillic"},
      {"bul", "Cyrillic"},  {"ar", "Arabic"},      {"ara", "Arabic"},    {"fa", "Arabic"},
      {"fas", "Arabic"},    {"per", "Arabic"},     {"ur", "Arabic"},     {"urd", "Arabic"},
      {"hi", "Devanagari"}, {"hin", "Devanagari"}, {"mr", "Devanagari"}, {"mar", "Devanagari"},
      {"ne", "Devanagari"}, {"nep", "Devanagari"}, {"th", "Thai"},       {"tha", "Thai"},
      {"el", "Greek"},      {"gre", "Greek"},
  };
  auto it = kScripts.find(primary);
  if (it != kScripts.end()) return it->second;
  return detect_script_hint(text);
}

std::optional<std::string> detect_script_hint(std::string_view text) {
  enum Script { Latin, Cyrillic, Greek, Cjk, Hangul, Arabic, Devanagari, Thai, kCount };
  static constexpr const char* kNames[] = {"Latin",  "Cyrillic", "Greek",      "CJK",
                                           "Hangul", "Arabic",   "Devanagari", "Thai"};
  std::array<std::size_t, kCount> counts{};
  for (const auto& ch : core::decode_utf8_chars(text)) {
    char32_t c = ch.cp;
    if (core::is_unicode_white_space(c)) continue;
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= 0xC0 && c <= 0x24F) ||
        (c >= 0x300 && c <= 0x36F))
      ++counts[Latin];
    else if (c >= 0x400 && c <= 0x4FF)
      ++counts[Cyrillic];
    else if (c >= 0x370 && c <= 0x3FF)
      ++counts[Greek];
    else if ((c >= 0x3040 && c <= 0x30FF) || (c >= 0x31F0 && c <= 0x31FF) || (c >= 0x4E00 && c <= 0x9FFF))
      ++counts[Cjk];
    else if ((c >= 0xAC00 && c <= 0xD7AF) || (c >= 0x1100 && c <= 0x11FF))
      ++counts[Hangul];
    else if ((c >= 0x600 && c <= 0x6FF) || (c >= 0x750 && c <= 0x77F) || (c >= 0x8A0 && c <= 0x8FF))
      ++counts[Arabic];
    else if (c >= 0x900 && c <= 0x97F)
      ++counts[Devanagari];
    else if (c >= 0xE00 && c <= 0xE7F)
      ++counts[Thai];
  }
  // Ties go to the script listed first.
  std::size_t best = 0;
  for (std::size_t i = 1; i < kCount; ++i)
    if (counts[i] > counts[best]) best = i;
  if (counts[best] == 0) return std::nullopt;
  return kNames[best];
}

void resolve_language_and_script(PasteState& state, PasteSessionContext& context, std::string_view text,
                                 const std::optional<std::string>& request_language,
                                 const std::optional<std::string>& request_script_hint,
                                 const LanguageIdentifier& identifier) {
  auto sanitize_opt = [](const std::optional<std::string>& v) {
    return v ? sanitize_language(*v) : std::nullopt;
  };
  context.language = resolve_language_with_override(
      sanitize_opt(request_language), sanitize_opt(context.language), detect_language_code(text, identifier),
      resolve_language_code(state), has_multi_language_selection(state));
  std::optional<std::string> script;
  if (request_script_hint) script = sanitize_script_hint(*request_script_hint);
  if (!script && context.script_hint) script = sanitize_script_hint(*context.script_hint);
  if (!script) script = script_hint_for_language(context.language, text);
  if (!script) {
    if (auto detected = detect_script_hint(text)) script = sanitize_script_hint(*detected);
  }
  context.script_hint = script;
}

}  // namespace tivro::pasteboard
