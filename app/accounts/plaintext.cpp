#include "app/accounts/plaintext.h"

#include <nlohmann/json.hpp>

namespace tivro::accounts {

namespace {

// Valid UTF-8 whose control characters are only tab, line feed and carriage return.
bool is_clean_text(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    const auto c = static_cast<unsigned char>(s[i]);
    std::size_t len = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
    if (len == 0 || i + len > s.size()) return false;
    char32_t cp = len == 1 ? c : c & (0x7F >> len);
    for (std::size_t k = 1; k < len; ++k) {
      const auto cc = static_cast<unsigned char>(s[i + k]);
      if ((cc & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (cc & 0x3F);
    }
    // Overlong forms, surrogates and values past U+10FFFF are not UTF-8.
    if ((len == 2 && cp < 0x80) || (len == 3 && cp < 0x800) ||
        (len == 4 && (cp < 0x10000 || cp > 0x10FFFF)) || (cp >= 0xD800 && cp <= 0xDFFF))
      return false;
    if ((cp < 32 || (cp >= 127 && cp <= 159)) && cp != '\t' && cp != '\n' && cp != '\r') return false;
    i += len;
  }
  return true;
}

}  // namespace

bool looks_like_plaintext(std::string_view b) {
  if (b.empty()) return true;
  for (std::string_view magic : {"RIFF", "fLaC", "OggS", "ID3"})
    if (b.starts_with(magic)) return true;
  if (b.size() >= 8 && b.substr(4, 4) == "ftyp") return true;
  if (nlohmann::json::accept(b)) return true;
  return is_clean_text(b);
}

}  // namespace tivro::accounts
