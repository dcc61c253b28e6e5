#pragma once
// Chat @mentions of the names the user marked as mentionable: their keys, and the stripping of their
// "@" again when a text goes somewhere that is not a chat. Lines inside code fences and lines that look
// like code are left alone.

#include <set>
#include <string>
#include <string_view>

namespace tivro::core::shaping::chat_mentions {

using MentionKeys = std::set<std::string, std::less<>>;

// The words of `name` (split at Unicode white space) lower-cased with full Unicode case mapping and
// joined by one space: "  Anna   BERG " -> "anna berg".
std::string mention_key(std::string_view name);

// Adds the key of `name` (when not empty) and the key of its first word: "Anna Berg" adds "anna berg"
// and "anna".
void add_mention_key(MentionKeys& keys, std::string_view name);

// A captured name is mentionable when it has a lower-case letter (acronyms never are) and its key is
// in `keys`.
bool is_mentionable(std::string_view name, const MentionKeys& keys);

// "@Anna Berg" becomes "Anna Berg" where "anna berg" is a key; every other text stays as it is. An empty
// key set or a blank text returns the text unchanged.
std::string strip_chat_mentions_with_keys(std::string_view text, const MentionKeys& keys);

}  // namespace tivro::core::shaping::chat_mentions
