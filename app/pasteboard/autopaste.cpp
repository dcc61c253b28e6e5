#include "app/pasteboard/autopaste.h"

#include <map>

#include "app/base/sanitization.h"
#include "app/pasteboard/session_context.h"
#include "app/utils/runtime_safety.h"
#include "core/log.h"
#include "core/utf8.h"

namespace tivro::pasteboard::autopaste {
namespace {

namespace kc = platform::key_code;
using platform::KeyEvent;
using State = EventSourceState;

constexpr std::uint64_t kFlagCommand = platform::kEventFlagCommand;
constexpr std::uint64_t kFlagShift = platform::kEventFlagShift;

TIVRO_DEFINE_LOGGER("tivro::pasteboard::autopaste");

KeyEvent key(std::uint16_t code, bool down, std::uint64_t flags, State state, std::string unicode = {}) {
  return KeyEvent{code, down, flags, state, std::move(unicode)};
}

// US ANSI key and whether Shift is needed, for the characters typed by key code.
std::optional<std::pair<std::uint16_t, bool>> key_for(char c) {
  static const std::map<char, std::pair<std::uint16_t, bool>> kTable = [] {
    std::map<char, std::pair<std::uint16_t, bool>> t;
    const char* letters = "abcdefghijklmnopqrstuvwxyz";
    const std::uint16_t letter_codes[] = {0,  11, 8,  2,  14, 3, 5,  4,  34, 38, 40, 37, 46,
                                          45, 31, 35, 12, 15, 1, 17, 32, 9,  13, 7,  16, 6};
    for (int i = 0; i < 26; ++i) {
      t[letters[i]] = {letter_codes[i], false};
      t[static_cast<char>(letters[i] - 'a' + 'A')] = {letter_codes[i], true};
    }
    const char* digits = "1234567890";
    const char* shifted = "!@#$%^&*()";
    const std::uint16_t digit_codes[] = {18, 19, 20, 21, 23, 22, 26, 28, 25, 29};
    for (int i = 0; i < 10; ++i) {
      t[digits[i]] = {digit_codes[i], false};
      if (shifted[i] != '@') t[shifted[i]] = {digit_codes[i], true};
    }
    t[' '] = {49, false};
    const std::pair<char, char> pairs[] = {{'-', '_'}, {'=', '+'}, {'[', '{'}, {']', '}'}, {';', ':'},
                                           {',', '<'}, {'.', '>'}, {'/', '?'}, {'`', '~'}};
    const std::uint16_t pair_codes[] = {27, 24, 33, 30, 41, 43, 47, 44, 50};
    for (int i = 0; i < 9; ++i) {
      t[pairs[i].first] = {pair_codes[i], false};
      t[pairs[i].second] = {pair_codes[i], true};
    }
    t['\\'] = {42, false};
    t['"'] = {39, true};
    return t;
  }();
  auto it = kTable.find(c);
  if (it == kTable.end()) return std::nullopt;
  return it->second;
}

}  // namespace

Result Autopaste::post(const KeyEvent& event, std::optional<TapLocation> tap, std::optional<std::int32_t> pid,
                       const char* error) {
  return guarded(utils::runtime_safety::runtime_try([&]() -> Result {
    bool made = pid ? synth_.post_key_to_pid(event, *pid) : synth_.post_key(event, *tap);
    if (!made) return core::fail(PasteErrorKind::KeyEvent, error);
    events_posted_.fetch_add(1);
    return {};
  }));
}

Result Autopaste::paste_sequence(State state, std::optional<TapLocation> tap, std::optional<std::int32_t> pid,
                                 std::uint16_t k) {
  wait_ms(15);
  auto first = post(key(kc::kCommand, false, 0, state), tap, pid, "Failed to create Command key up event");
  if (!first && first.error().kind == PasteErrorKind::Raised) return first;
  wait_ms(5);
  TIVRO_TRY_VOID(
      post(key(kc::kCommand, true, 0, state), tap, pid, "Failed to create Command key down event"));
  wait_ms(3);
  if (k == kc::kV) consumption_.note_paste_keystroke();
  TIVRO_TRY_VOID(post(key(k, true, kFlagCommand, state), tap, pid, "Failed to create key down event"));
  wait_ms(6);
  TIVRO_TRY_VOID(post(key(k, false, kFlagCommand, state), tap, pid, "Failed to create key up event"));
  wait_ms(3);
  TIVRO_TRY_VOID(post(key(kc::kCommand, false, 0, state), tap, pid, "Failed to create Command key up event"));
  if (pid) release_command_key_globally();
  wait_ms(10);
  return {};
}

Result Autopaste::post_paste_sequence_at_tap(State state, TapLocation tap, std::uint16_t k) {
  return paste_sequence(state, tap, std::nullopt, k);
}

Result Autopaste::post_paste_sequence_to_pid(State state, std::int32_t pid, std::uint16_t k) {
  return paste_sequence(state, std::nullopt, pid, k);
}

Result Autopaste::send_paste_keystroke() {
  return post_paste_sequence_at_tap(State::CombinedSession, TapLocation::Session, kc::kV);
}
Result Autopaste::send_paste_keystroke_hid() {
  return post_paste_sequence_at_tap(State::HidSystem, TapLocation::Hid, kc::kV);
}
Result Autopaste::send_paste_keystroke_to_pid(std::int32_t pid) {
  return post_paste_sequence_to_pid(State::CombinedSession, pid, kc::kV);
}
Result Autopaste::send_paste_keystroke_to_pid_hid(std::int32_t pid) {
  return post_paste_sequence_to_pid(State::HidSystem, pid, kc::kV);
}

Result Autopaste::send_paste_keystroke_to_pid_fast(std::int32_t pid) {
  const auto s = State::CombinedSession;
  auto first =
      post(key(kc::kCommand, false, 0, s), std::nullopt, pid, "Failed to create Command key up event");
  if (!first && first.error().kind == PasteErrorKind::Raised) return first;
  wait_ms(1);
  TIVRO_TRY_VOID(
      post(key(kc::kCommand, true, 0, s), std::nullopt, pid, "Failed to create Command key down event"));
  wait_ms(1);
  consumption_.note_paste_keystroke();
  TIVRO_TRY_VOID(
      post(key(kc::kV, true, kFlagCommand, s), std::nullopt, pid, "Failed to create key down event"));
  wait_ms(2);
  TIVRO_TRY_VOID(
      post(key(kc::kV, false, kFlagCommand, s), std::nullopt, pid, "Failed to create key up event"));
  wait_ms(1);
  TIVRO_TRY_VOID(
      post(key(kc::kCommand, false, 0, s), std::nullopt, pid, "Failed to create Command key up event"));
  release_command_key_globally();
  wait_ms(2);
  return {};
}

std::expected<bool, PasteError> Autopaste::send_guarded_paste_keystroke(
    const std::function<bool()>& still_valid) {
  const auto s = State::CombinedSession;
  const auto tap = TapLocation::Session;
  // Clears a Command key left held; when it fails the sequence below reports its own failure.
  static_cast<void>(post_key_event(s, tap, kc::kCommand, false, false));
  wait_ms(5);
  if (!still_valid()) return false;
  if (auto r = post_key_event(s, tap, kc::kCommand, true, false); !r) return std::unexpected(r.error());
  wait_ms(3);
  if (!still_valid()) {
    if (auto r = post_key_event(s, tap, kc::kCommand, false, false); !r) return std::unexpected(r.error());
    return false;
  }
  consumption_.note_paste_keystroke();
  if (auto r = post_key_event(s, tap, kc::kV, true, true); !r) return std::unexpected(r.error());
  wait_ms(6);
  if (auto r = post_key_event(s, tap, kc::kV, false, true); !r) return std::unexpected(r.error());
  wait_ms(3);
  if (auto r = post_key_event(s, tap, kc::kCommand, false, false); !r) return std::unexpected(r.error());
  return true;
}

// The releases are best effort: a key that was not held needs none, and the paste already went out.
void Autopaste::release_command_key_globally() {
  static_cast<void>(post(key(kc::kCommand, false, 0, State::CombinedSession), TapLocation::Session,
                         std::nullopt, "Failed to create global Command key up event"));
  wait_ms(2);
  static_cast<void>(post(key(kc::kCommand, false, 0, State::HidSystem), TapLocation::Hid, std::nullopt,
                         "Failed to create HID Command key up event"));
}

void Autopaste::release_modifier_keys() {
  const std::uint16_t keys[] = {kc::kCommand, kc::kShift, kc::kOption, kc::kControl};
  for (auto k : keys)
    static_cast<void>(post_modifier_key_up(State::CombinedSession, TapLocation::Session, k));
  wait_ms(2);
  for (auto k : keys) static_cast<void>(post_modifier_key_up(State::HidSystem, TapLocation::Hid, k));
}

Result Autopaste::press_tab_key() {
  const auto s = State::CombinedSession;
  TIVRO_TRY_VOID(post(key(kc::kCommand, false, 0, s), TapLocation::Session, std::nullopt,
                      "Failed to create Command key up event"));
  wait_ms(5);
  TIVRO_TRY_VOID(post(key(kc::kTab, true, 0, s), TapLocation::Session, std::nullopt,
                      "Failed to create Tab key down event"));
  wait_ms(10);
  return post(key(kc::kTab, false, 0, s), TapLocation::Session, std::nullopt,
              "Failed to create Tab key up event");
}

Result Autopaste::press_return_key() {
  const auto s = State::CombinedSession;
  TIVRO_TRY_VOID(post(key(kc::kReturn, true, 0, s), TapLocation::Session, std::nullopt,
                      "Failed to create Return key down event"));
  wait_ms(10);
  return post(key(kc::kReturn, false, 0, s), TapLocation::Session, std::nullopt,
              "Failed to create Return key up event");
}

Result Autopaste::post_key_event(State state, TapLocation tap, std::uint16_t k, bool down,
                                 bool with_command) {
  return post(key(k, down, with_command ? kFlagCommand : 0, state), tap, std::nullopt,
              "Failed to create key event");
}

Result Autopaste::post_modifier_key_up(State state, TapLocation tap, std::uint16_t k) {
  return post(key(k, false, 0, state), tap, std::nullopt, "Failed to create modifier key up event");
}

Result Autopaste::post_key_with_flags(std::uint16_t k, std::uint64_t flags, bool down) {
  return post(key(k, down, flags, State::CombinedSession), TapLocation::Session, std::nullopt,
              "Failed to create key event");
}

Result Autopaste::type_text_fast(std::string_view text) {
  if (text.empty()) return {};
  // Chunks of at most kMaxUnitsPerEvent UTF-16 units, never splitting a character.
  std::string chunk;
  std::size_t units = 0;
  auto flush = [&]() -> Result {
    if (chunk.empty()) return {};
    TIVRO_TRY_VOID(post(key(0, true, 0, State::CombinedSession, chunk), TapLocation::Session, std::nullopt,
                        "Failed to create fast key down event"));
    TIVRO_TRY_VOID(post(key(0, false, 0, State::CombinedSession, chunk), TapLocation::Session, std::nullopt,
                        "Failed to create fast key up event"));
    chunk.clear();
    units = 0;
    return {};
  };
  for (const auto& ch : core::decode_utf8_chars(text)) {
    std::size_t n = ch.cp >= 0x10000 ? 2 : 1;
    if (units + n > kMaxUnitsPerEvent) TIVRO_TRY_VOID(flush());
    chunk.append(text.substr(ch.offset, ch.length));
    units += n;
  }
  return flush();
}

Result Autopaste::type_text_by_keys(std::string_view text) {
  for (const auto& ch : core::decode_utf8_chars(text)) {
    std::optional<std::pair<std::uint16_t, bool>> k;
    if (ch.cp < 0x80) k = key_for(static_cast<char>(ch.cp));
    if (k) {
      std::uint64_t flags = k->second ? kFlagShift : 0;
      TIVRO_TRY_VOID(post_key_with_flags(k->first, flags, true));
      TIVRO_TRY_VOID(post_key_with_flags(k->first, flags, false));
    } else {
      std::string one(text.substr(ch.offset, ch.length));
      TIVRO_TRY_VOID(post(key(0, true, 0, State::HidSystem, one), TapLocation::Session, std::nullopt,
                          "Failed to create key down event for unicode char"));
      TIVRO_TRY_VOID(post(key(0, false, 0, State::HidSystem, one), TapLocation::Session, std::nullopt,
                          "Failed to create key up event for unicode char"));
    }
    wait_ms(2);
  }
  return {};
}

std::string prefix_for_tag(std::string_view tag) {
  if (tag.empty()) return "@";
  auto chars = core::decode_utf8_chars(tag);
  return std::string(tag.substr(0, chars.front().length));
}

std::pair<bool, std::size_t> next_spacing(std::string_view text, std::size_t position) {
  if (position >= text.size()) return {false, position};
  auto c = static_cast<unsigned char>(text[position]);
  if ((c & 0xC0) == 0x80) return {false, position};  // not on a character boundary
  if (c == '\n' || c == '\r') return {false, position};
  if (c == ' ' || c == '\t') return {true, position + 1};
  return {true, position};
}

std::expected<TagsTyped, PasteError> Autopaste::simulate_type_with_tabs(std::string_view text,
                                                                        const TypeWithTabsOptions& o) {
  auto tags = find_tags(text, o.pattern);
  if (tags.empty()) return TagsTyped{0, 0};
  logger()->info(
      "Typing automation: starting @file sequence tags={} pre_name_delay_ms={} post_name_delay_ms={}",
      tags.size(), o.pre_name_delay_ms, o.post_name_delay_ms);
  std::size_t typed = 0;
  std::size_t confirmed = 0;
  for (const auto& tag : tags) {
    // The tag is dictated text: only its hash and length reach the log.
    logger()->info(
        "Typing automation: typing tag tag_hash={} tag_len={} idx={} total={} pre_name_delay_ms={} "
        "post_name_delay_ms={}",
        utils::sanitization::hash_identifier(tag.text), tag.text.size(), confirmed + 1, tags.size(),
        o.pre_name_delay_ms, o.post_name_delay_ms);
    if (tag.start > typed) TIVRO_TRY_VOID(type_text_fast(text.substr(typed, tag.start - typed)));
    auto prefix = prefix_for_tag(tag.text);
    TIVRO_TRY_VOID(type_text_by_keys(prefix));
    clock_.sleep_for(std::chrono::milliseconds(o.pre_name_delay_ms));
    if (tag.text.size() > 1)
      TIVRO_TRY_VOID(type_text_by_keys(std::string_view(tag.text).substr(prefix.size())));
    clock_.sleep_for(std::chrono::milliseconds(o.post_name_delay_ms));
    bool ok = false;
    if (auto tab = press_tab_key(); tab) {
      ok = true;
    } else {
      logger()->warn("Tab press failed after typing tag: {}", tab.error().message);
      if (o.retry_tab) {
        wait_ms(60);
        if (auto again = press_tab_key(); again) {
          ok = true;
          logger()->info("Tab retry succeeded after initial failure");
        } else {
          logger()->warn("Tab retry failed after initial failure: {}", again.error().message);
        }
      }
    }
    if (!ok && o.return_fallback) {
      if (auto ret = press_return_key(); ret) {
        ok = true;
      } else {
        logger()->warn("Enter fallback failed after tab error: {}", ret.error().message);
        if (tag.end < text.size()) TIVRO_TRY_VOID(type_text_fast(text.substr(tag.end)));
        return TagsTyped{tags.size(), confirmed};
      }
    }
    if (ok) ++confirmed;
    if (o.post_tab_settle_ms > 0) clock_.sleep_for(std::chrono::milliseconds(o.post_tab_settle_ms));
    typed = tag.end;
    auto [space, resume] = next_spacing(text, tag.end);
    if (space && !o.skip_forced_space) {
      TIVRO_TRY_VOID(type_text_by_keys(" "));
      typed = resume;
    }
  }
  if (typed < text.size()) TIVRO_TRY_VOID(type_text_fast(text.substr(typed)));
  return TagsTyped{tags.size(), confirmed};
}

}  // namespace tivro::pasteboard::autopaste
