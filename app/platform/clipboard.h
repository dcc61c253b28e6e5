#pragma once
// The general clipboard: a change count and a list of items, each holding one or more
// representations by pasteboard type name.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tivro::platform {

inline constexpr std::string_view kPasteboardTypeString = "public.utf8-plain-text";
inline constexpr std::string_view kPasteboardTypeHtml = "public.html";
inline constexpr std::string_view kPasteboardTypeRtf = "public.rtf";

struct ClipboardItem {
  std::vector<std::pair<std::string, std::string>> representations;  // type name, bytes

  std::optional<std::string> data_for(std::string_view type) const {
    for (const auto& [t, d] : representations)
      if (t == type) return d;
    return std::nullopt;
  }
  static ClipboardItem text(std::string s) { return {{{std::string(kPasteboardTypeString), std::move(s)}}}; }
  bool operator==(const ClipboardItem&) const = default;
};

class Clipboard {
 public:
  virtual ~Clipboard() = default;

  virtual std::int64_t change_count() = 0;
  virtual std::vector<ClipboardItem> items() = 0;
  // Empties the clipboard and returns the new change count.
  virtual std::int64_t clear_contents() = 0;
  // Adds items after clear_contents(); false when the system refused them.
  virtual bool write_items(std::vector<ClipboardItem> items) = 0;
  // The first item's representation of `type`.
  virtual std::optional<std::string> string_for_type(std::string_view type) = 0;
};

}  // namespace tivro::platform
