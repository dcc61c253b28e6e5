#include "app/pasteboard/verification.h"

#include <limits>

#include "app/base/sanitization.h"
#include "app/pasteboard/reliability.h"
#include "app/pasteboard/session_context.h"
#include "core/log.h"
#include "core/utf8.h"

namespace tivro::pasteboard {
namespace {

using namespace std::chrono_literals;
using utils::sanitization::hash_identifier;

TIVRO_DEFINE_LOGGER("tivro::pasteboard::verification");

std::u32string to_u32(std::string_view s) {
  std::u32string out;
  for (const auto& c : core::decode_utf8_chars(s)) out.push_back(c.cp);
  return out;
}

std::string to_u8(std::u32string_view s) {
  std::string out;
  for (char32_t c : s) core::append_utf8(out, c);
  return out;
}

std::size_t count_occurrences(std::u32string_view haystack, std::u32string_view needle) {
  if (needle.empty()) return 0;
  std::size_t n = 0;
  for (auto pos = haystack.find(needle); pos != std::u32string_view::npos;
       pos = haystack.find(needle, pos + 1))
    ++n;
  return n;
}

std::optional<FocusedControlSnapshot> read_after(const SnapshotReader& read, core::Clock& clock) {
  for (int attempt = 0; attempt < 4; ++attempt) {
    if (attempt > 0) clock.sleep_for(120ms);
    if (auto snapshot = read()) return snapshot;
  }
  return std::nullopt;
}

}  // namespace

std::string normalize_for_verification_match(std::string_view text) {
  std::u32string out;
  bool last_space = false;
  for (const auto& ch : core::decode_utf8_chars(text)) {
    char32_t c = ch.cp;
    if (c == 0x200B || c == 0x200C || c == 0x200D || c == 0x2060 || c == 0xFEFF) continue;
    if (core::is_unicode_white_space(c) || c == 0x00A0) {
      if (!last_space) out.push_back(U' ');
      last_space = true;
      continue;
    }
    out.push_back(c);
    last_space = false;
  }
  std::size_t start = 0;
  while (start < out.size() && out[start] == U' ') ++start;
  std::size_t end = out.size();
  while (end > start && out[end - 1] == U' ') --end;
  return to_u8(std::u32string_view(out).substr(start, end - start));
}

bool strong_expected_text_match_normalized(std::string_view observed_text, std::string_view expected_text) {
  if (expected_text.empty()) return false;
  if (observed_text.find(expected_text) != std::string_view::npos) return true;
  auto expected = to_u32(expected_text);
  if (expected.size() < 25) return false;
  auto observed = to_u32(observed_text);
  auto prefix = expected.substr(0, 24);
  auto suffix = expected.substr(expected.size() - 24);
  auto at = observed.find(prefix);
  if (at == std::u32string::npos) return false;
  return observed.find(suffix, at) != std::u32string::npos;
}

bool plausible_insertion_growth(std::string_view before, std::string_view after, std::string_view expected) {
  std::size_t e = to_u32(expected).size();
  if (e == 0) return false;
  std::size_t b = to_u32(before).size();
  std::size_t a = to_u32(after).size();
  if (a <= b) return false;
  std::size_t delta = a - b;
  std::size_t minimum = std::max<std::size_t>((2 * e) / 5, 1);
  if (delta < minimum) return false;
  if (e > std::numeric_limits<std::size_t>::max() / 3) return true;
  return delta <= std::max(3 * e, e + 24);
}

VerifyOutcome verify_paste_landed_once(const std::string& expected, const FocusedControlSnapshot* before,
                                       const SnapshotReader& read, core::Clock& clock) {
  auto after = read_after(read, clock);
  if (!after) return {};
  auto expected_norm = normalize_for_verification_match(expected);
  auto after_norm = normalize_for_verification_match(after->value);
  auto expected_u = to_u32(expected_norm);
  auto prefix_hash = hash_identifier(to_u8(std::u32string_view(expected_u).substr(0, 24)));
  auto suffix_hash = hash_identifier(
      to_u8(std::u32string_view(expected_u).substr(expected_u.size() > 24 ? expected_u.size() - 24 : 0)));
  bool strong = strong_expected_text_match_normalized(after_norm, expected_norm);
  VerifyOutcome out;
  out.after = after;
  if (before) {
    auto before_norm = normalize_for_verification_match(before->value);
    // A field that already held the text before the paste (a short reply, a repeated dictation)
    // proves nothing by containing it now: the paste must have added an occurrence.
    if (strong) {
      auto after_u = to_u32(after_norm);
      auto before_u = to_u32(before_norm);
      std::size_t after_count = count_occurrences(after_u, expected_u);
      std::size_t before_count = count_occurrences(before_u, expected_u);
      bool added = after_norm != before_norm &&
                   (after_count > before_count ||
                    (after_count == 0 && !strong_expected_text_match_normalized(before_norm, expected_norm)));
      strong = added;
    }
    bool growth = plausible_insertion_growth(before_norm, after_norm, expected_norm);
    const char* evidence = "none";
    auto delta = static_cast<std::int64_t>(to_u32(after_norm).size()) -
                 static_cast<std::int64_t>(to_u32(before_norm).size());
    if (strong) {
      out.verified = true;
      evidence = "strong_match";
    } else if (growth) {
      evidence = "plausible_growth";
      logger()->info(
          "AutoPaste verification: plausible insertion growth detected; skipping fallback retries "
          "normalized_delta={} expected_norm_len={}",
          delta, expected_u.size());
    } else {
      out.verified = false;
    }
    logger()->info(
        "AutoPaste verification snapshot comparison changed={} strong_match={} plausible_growth={} "
        "evidence={} "
        "before_len={} after_len={} before_norm_len={} after_norm_len={} expected_norm_len={} "
        "normalized_delta={} "
        "expected_norm_hash={} expected_norm_prefix_hash={} expected_norm_suffix_hash={} after_norm_hash={}",
        before->value != after->value, strong, growth, evidence, before->value.size(), after->value.size(),
        to_u32(before_norm).size(), to_u32(after_norm).size(), expected_u.size(), delta,
        hash_identifier(expected_norm), prefix_hash, suffix_hash, hash_identifier(after_norm));
    return out;
  }
  if (strong) out.verified = true;
  logger()->info(
      "AutoPaste verification: before snapshot unavailable after_len={} after_norm_len={} selection_start={} "
      "selection_length={} strong_match={} expected_norm_len={} expected_norm_hash={} "
      "expected_norm_prefix_hash={} "
      "expected_norm_suffix_hash={} after_norm_hash={}",
      after->value.size(), to_u32(after_norm).size(), after->selection_start.value_or(0),
      after->selection_length.value_or(0), strong, expected_u.size(), hash_identifier(expected_norm),
      prefix_hash, suffix_hash, hash_identifier(after_norm));
  return out;
}

VerifyOutcome verify_paste_landed(const std::string& expected, const FocusedControlSnapshot* before,
                                  bool allow_missing_before, const SnapshotReader& read, core::Clock& clock) {
  if (!before && !allow_missing_before) {
    logger()->info("AutoPaste verification skipped because focused-control preflight was unavailable");
    return {};
  }
  static constexpr int kOffsetsMs[] = {20, 45, 70, 90};
  std::optional<FocusedControlSnapshot> latest;
  std::optional<bool> running;
  int previous = 0;
  for (int offset : kOffsetsMs) {
    clock.sleep_for(std::chrono::milliseconds(offset - previous));
    previous = offset;
    auto once = verify_paste_landed_once(expected, before, read, clock);
    if (once.after) latest = std::move(once.after);
    if (once.verified == true) {
      logger()->info("AutoPaste verification: early positive snapshot match elapsed_ms={}", offset);
      return {true, std::move(latest)};
    }
    if (once.verified == false) running = false;
  }
  if (running == false) {
    clock.sleep_for(320ms);
    auto recheck = verify_paste_landed_once(expected, before, read, clock);
    if (recheck.after) latest = std::move(recheck.after);
    if (recheck.verified != false) {
      logger()->info(
          "AutoPaste verification: delayed recheck changed outcome; suppressing immediate fallback paste "
          "initial_verified=false grace_verified={}",
          recheck.verified ? (*recheck.verified ? "true" : "false") : "none");
      running = recheck.verified;
    } else {
      logger()->info(
          "AutoPaste verification: delayed recheck still found no insertion evidence initial_verified=false "
          "grace_verified=false");
    }
  }
  std::optional<std::string> before_value = before ? std::optional(before->value) : std::nullopt;
  std::optional<std::string> after_value = latest ? std::optional(latest->value) : std::nullopt;
  auto final_outcome = downgrade_unverified_when_value_never_changed(running, before_value, after_value);
  if (final_outcome != running)
    logger()->info(
        "AutoPaste verification: focused value never changed, so failure is unproven; treating as unverified "
        "instead of failed to avoid duplicate insertion previous_verified=false");
  return {final_outcome, std::move(latest)};
}

TimedVerifyOutcome verify_paste_landed_timed(const std::string& expected,
                                             const FocusedControlSnapshot* before, bool allow_missing_before,
                                             const SnapshotReader& read, core::Clock& clock) {
  auto start = clock.now();
  auto result = verify_paste_landed(expected, before, allow_missing_before, read, clock);
  auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(clock.now() - start).count();
  return {result.verified, std::move(result.after), elapsed < 0 ? 0 : static_cast<std::uint64_t>(elapsed)};
}

std::optional<bool> downgrade_unverified_when_value_never_changed(std::optional<bool> verified,
                                                                  const std::optional<std::string>& before,
                                                                  const std::optional<std::string>& after) {
  if (verified == false && before && after && *before == *after) return std::nullopt;
  return verified;
}

bool paste_failure_is_unproven(std::optional<bool> verified, const std::optional<std::string>& before,
                               const std::optional<std::string>& after) {
  return !verified && before && after && *before == *after;
}

std::optional<std::string> paste_verification_mode_label(PasteMethod method, std::optional<bool> verified,
                                                         const std::optional<std::string>& bundle_id,
                                                         const std::optional<std::string>& app_name) {
  if (method != PasteMethod::AutoPaste) return std::nullopt;
  if (verified) return "snapshot_compare";
  if (paste_snapshot_verification_likely_unavailable(bundle_id, app_name))
    return "skipped_snapshot_unreliable";
  return "snapshot_compare_unverified";
}

}  // namespace tivro::pasteboard
