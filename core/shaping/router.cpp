#include "core/shaping/router.h"

#include <string>
#include <unordered_set>

#include "core/ascii.h"

namespace tivro::core::shaping::router {

namespace {

// A bundle table: its exact members and their ASCII-lower-cased forms, built once on first use.
class BundleTable {
 public:
  explicit BundleTable(std::initializer_list<std::string_view> members) {
    for (auto m : members) {
      exact_.emplace(m);
      lowered_.insert(core::ascii_lower(m));
    }
  }
  bool contains(std::string_view id) const {
    return exact_.contains(std::string(id)) || lowered_.contains(core::ascii_lower(id));
  }

 private:
  std::unordered_set<std::string> exact_;
  std::unordered_set<std::string> lowered_;
};

const BundleTable& chat_bundles() {
  static const BundleTable t{"com.apple.MobileSMS",
                             "com.facebook.messenger",
                             "com.hammerandchisel.discord",
                             "com.microsoft.skype.teams.ipphone",
                             "com.tinyspeck.chatlyio",
                             "com.tinyspeck.slackmacgap",
                             "windows.slack",
                             "windows.teams",
                             "windows.discord",
                             "windows.zoom",
                             "windows.whatsapp",
                             "windows.telegram",
                             "windows.signal",
                             "windows.messenger",
                             "com.discord.Discord",
                             "com.microsoft.teams",
                             "com.microsoft.teams2",
                             "com.telegram.desktop",
                             "ru.keepcoder.Telegram",
                             "WhatsApp",
                             "com.whatsapp.WhatsApp",
                             "net.whatsapp.WhatsApp",
                             "com.facebook.archon",
                             "com.skype.skype",
                             "com.viber.osx",
                             "com.hnc.DiscordCanary",
                             "com.hnc.DiscordPTB",
                             "com.linecorp.LINEMac",
                             "com.tencent.xinWeChat",
                             "com.beeper.Beeper",
                             "org.whispersystems.signal-desktop"};
  return t;
}
const BundleTable& email_bundles() {
  static const BundleTable t{"com.apple.mobilemail",
                             "com.apple.mail",
                             "com.google.gmail",
                             "com.microsoft.Outlook",
                             "windows.outlook",
                             "windows.chrome.gmail",
                             "windows.mail",
                             "windows.thunderbird",
                             "com.readdle.smartemail",
                             "com.google.Gmail",
                             "com.sparkmailapp.spark",
                             "com.postbox-inc.postbox",
                             "com.freron.MailMate",
                             "com.superhuman.electron",
                             "com.airmailapp.Airmail3",
                             "com.mimestream.Mimestream",
                             "com.mailplaneapp.Mailplane",
                             "com.hey.app.desktop"};
  return t;
}
const BundleTable& note_bundles() {
  static const BundleTable t{"com.apple.mobilenotes", "com.google.keep", "com.evernote.iPhone.Evernote",
                             "com.goodnotesapp.x", "com.notabilityapp.notability"};
  return t;
}
const BundleTable& doc_bundles() {
  static const BundleTable t{"com.apple.mobilenotes",
                             "com.microsoft.VSCode",
                             "com.microsoft.VSCodeInsiders",
                             "com.vscodium",
                             "windows.word",
                             "windows.chrome.docs",
                             "windows.vscode",
                             "windows.vscode-insiders",
                             "windows.vscodium",
                             "windows.cursor",
                             "windows.sublime",
                             "windows.intellij",
                             "windows.pycharm",
                             "windows.clion",
                             "windows.goland",
                             "windows.rider",
                             "windows.webstorm",
                             "windows.rustrover",
                             "windows.datagrip",
                             "windows.rubymine",
                             "windows.phpstorm",
                             "windows.android-studio",
                             "windows.terminal",
                             "com.sublimetext.4",
                             "com.sublimetext.3",
                             "com.apple.dt.Xcode",
                             "com.google.android.studio",
                             "com.jetbrains.AppCode",
                             "com.jetbrains.intellij",
                             "com.jetbrains.intellij.ce",
                             "com.jetbrains.PyCharm",
                             "com.jetbrains.PyCharmCE",
                             "com.jetbrains.CLion",
                             "com.jetbrains.GoLand",
                             "com.jetbrains.Rider",
                             "com.jetbrains.WebStorm",
                             "com.jetbrains.RustRover",
                             "com.jetbrains.DataGrip",
                             "com.jetbrains.RubyMine",
                             "com.jetbrains.PhpStorm",
                             "com.github.atom",
                             "com.panic.Nova",
                             "com.barebones.bbedit",
                             "org.vim.MacVim",
                             "com.googlecode.iterm2",
                             "com.apple.Terminal",
                             "co.zeit.hyper",
                             "net.kovidgoyal.kitty",
                             "org.gnu.emacs"};
  return t;
}

constexpr std::string_view kNoteTokens[] = {"notes", "note", "keep", "evernote", "goodnotes", "notability"};
constexpr std::string_view kWorkChatTokens[] = {"slack",  "teams", "discord", "skype", "mattermost",
                                                "rocket", "zulip", "webex",   "zoom"};
constexpr std::string_view kPersonalChatTokens[] = {"whatsapp", "telegram", "signal", "messenger", "messages",
                                                    "imessage", "wechat",   "line",   "viber",     "beeper"};
constexpr std::string_view kChatTokens[] = {"chat"};
constexpr std::string_view kEmailTokens[] = {"outlook",   "mail",       "gmail",   "superhuman",
                                             "spark",     "mimestream", "airmail", "postbox",
                                             "mailplane", "canary",     "trident", "hey"};
constexpr std::string_view kDocTokens[] = {"editor", "document", "docs",  "drafts",
                                           "notion", "obsidian", "pages", "word"};

// The identifier is lower-cased and cut at every character that is not an ASCII letter or digit; a
// piece that contains a token as a substring is a hit.
template <std::size_t N>
bool has_token(std::string_view id, const std::string_view (&tokens)[N]) {
  const std::string lowered = core::ascii_lower(id);
  std::size_t at = 0;
  while (at < lowered.size()) {
    auto alnum = [](char ch) { return (ch >= 'a' && ch <= 'z') || (ch >= '0' && ch <= '9'); };
    while (at < lowered.size() && !alnum(lowered[at])) ++at;
    std::size_t end = at;
    while (end < lowered.size() && alnum(lowered[end])) ++end;
    const std::string_view piece(lowered.data() + at, end - at);
    if (!piece.empty())
      for (auto token : tokens)
        if (piece.find(token) != std::string_view::npos) return true;
    at = end;
  }
  return false;
}

}  // namespace

bool is_note_bundle(std::string_view bundle_id) {
  return note_bundles().contains(bundle_id) || has_token(bundle_id, kNoteTokens);
}

std::optional<Destination> destination_for_bundle(std::string_view id) {
  if (chat_bundles().contains(id)) return Destination::Chat;
  if (email_bundles().contains(id)) return Destination::Email;
  if (is_note_bundle(id)) return Destination::Editor;
  if (doc_bundles().contains(id)) return Destination::Editor;
  if (has_token(id, kWorkChatTokens)) return Destination::Chat;
  if (has_token(id, kPersonalChatTokens)) return Destination::Chat;
  if (has_token(id, kChatTokens)) return Destination::Chat;
  if (has_token(id, kEmailTokens)) return Destination::Email;
  if (has_token(id, kDocTokens)) return Destination::Editor;
  return std::nullopt;
}

}  // namespace tivro::core::shaping::router
