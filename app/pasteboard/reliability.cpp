#include "app/pasteboard/reliability.h"

#include <array>

#include "app/base/sanitization.h"
#include "core/ascii.h"
#include "core/log.h"

namespace tivro::pasteboard {
namespace {

constexpr std::array<std::string_view, 16> kUnreliableBundles{"com.anthropic.claudefordesktop",
                                                              "com.anysphere.sand",
                                                              "com.discord.discord",
                                                              "com.figma.desktop",
                                                              "com.github.githubclient",
                                                              "com.hnc.discord",
                                                              "com.hnc.discordcanary",
                                                              "com.hnc.discordptb",
                                                              "com.microsoft.teams",
                                                              "com.microsoft.teams2",
                                                              "com.nousresearch.hermes",
                                                              "com.postmanlabs.mac",
                                                              "com.t3tools.t3code",
                                                              "md.obsidian",
                                                              "notion.id",
                                                              "org.whispersystems.signal-desktop"};

constexpr std::array<std::string_view, 10> kUnreliableFragments{
    "chrome", "brave", "edgemac", "slack", "vscode", "codex", "cursor", "windsurf", "todesktop", "ghostty"};

constexpr std::string_view kClaudeDesktop = "com.anthropic.claudefordesktop";

bool is_blank(std::string_view s) {
  for (char c : s)
    if (!(c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v')) return false;
  return true;
}

}  // namespace

bool focused_snapshot_likely_unavailable(const std::optional<std::string>& bundle_id,
                                         const std::optional<std::string>& app_name) {
  auto bundle = core::ascii_lower(bundle_id.value_or(""));
  auto name = core::ascii_lower(app_name.value_or(""));
  if (name == "electron") return true;
  for (auto entry : kUnreliableBundles)
    if (bundle == entry) return true;
  for (auto fragment : kUnreliableFragments)
    if (bundle.find(fragment) != std::string::npos) return true;
  return false;
}

bool claude_desktop_snapshot_verification_unavailable(const std::optional<std::string>& bundle_id) {
  return bundle_id && core::ascii_lower(*bundle_id) == kClaudeDesktop;
}

bool paste_snapshot_verification_likely_unavailable(const std::optional<std::string>& bundle_id,
                                                    const std::optional<std::string>& app_name) {
  return focused_snapshot_likely_unavailable(bundle_id, app_name) ||
         claude_desktop_snapshot_verification_unavailable(bundle_id);
}

bool should_start_focused_before_capture(bool auto_paste_intent, bool target_settled,
                                         const std::optional<std::string>& bundle_id) {
  return auto_paste_intent && target_settled && bundle_id && !is_blank(*bundle_id) &&
         !claude_desktop_snapshot_verification_unavailable(bundle_id);
}

void ensure_manual_accessibility_if_needed(const std::optional<std::string>& app_name,
                                           const std::optional<std::string>& bundle_id,
                                           std::optional<std::int32_t> pid,
                                           const EnsureManualAccessibility& ensure) {
  auto log = core::log::get("tivro::pasteboard");
  if (!bundle_id || is_blank(*bundle_id) || !pid) {
    // The application's name stays out of the log; its hash identifies it.
    log->trace(
        "Manual accessibility skipped (missing bundle/pid) for app={}",
        app_name ? "Some(" + utils::sanitization::hash_identifier(*app_name) + ")" : std::string("None"));
    return;
  }
  auto h = utils::sanitization::hash_identifier(*bundle_id);
  auto outcome = ensure(*bundle_id, *pid);
  if (!outcome)
    log->debug("Failed to force manual accessibility for bundle {}: {}", h, outcome.error().message);
  else if (*outcome)
    log->debug("Forced AXManualAccessibility for bundle {}", h);
  else
    log->trace("Bundle {} not in manual accessibility allowlist", h);
}

}  // namespace tivro::pasteboard
