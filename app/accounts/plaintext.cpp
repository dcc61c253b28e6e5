#include "app/accounts/plaintext.h"

#include <nlohmann/json.hpp>

#include "core/utf8.h"

namespace tivro::accounts {

namespace {

// Valid UTF-8 whose control characters are only tab, line feed and carriage return.
bool is_clean_text(std::string_view s) {
  if (!core::is_valid_utf8(s)) return false;
  for (char32_t cp : core::decode_utf8(s)) {
    if ((cp < 32 || (cp >= 127 && cp <= 159)) && cp != '\t' && cp != '\n' && cp != '\r') return false;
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
