#include "app/language.h"

#include <array>
#include <utility>

namespace tivro::language {
namespace {

// Three-letter codes and English names of the languages the program recognises, with their short
// code. Whole texts are looked up first, then their first piece.
constexpr std::array<std::pair<std::string_view, std::string_view>, 58> kAliases{{
    {"eng", "en"},       {"english", "en"}, {"fra", "fr"},        {"fre", "fr"},        {"french", "fr"},
    {"deu", "de"},       {"ger", "de"},     {"german", "de"},     {"spa", "es"},        {"spanish", "es"},
    {"ita", "it"},       {"italian", "it"}, {"por", "pt"},        {"portuguese", "pt"}, {"nld", "nl"},
    {"dut", "nl"},       {"dutch", "nl"},   {"rus", "ru"},        {"russian", "ru"},    {"ukr", "uk"},
    {"ukrainian", "uk"}, {"pol", "pl"},     {"polish", "pl"},     {"jpn", "ja"},        {"japanese", "ja"},
    {"zho", "zh"},       {"chi", "zh"},     {"chinese", "zh"},    {"cmn", "zh"},        {"kor", "ko"},
    {"korean", "ko"},    {"ara", "ar"},     {"arabic", "ar"},     {"hin", "hi"},        {"hindi", "hi"},
    {"tur", "tr"},       {"turkish", "tr"}, {"swe", "sv"},        {"swedish", "sv"},    {"nor", "no"},
    {"nob", "nb"},       {"dan", "da"},     {"danish", "da"},     {"fin", "fi"},        {"finnish", "fi"},
    {"ces", "cs"},       {"cze", "cs"},     {"czech", "cs"},      {"ell", "el"},        {"gre", "el"},
    {"greek", "el"},     {"heb", "he"},     {"hebrew", "he"},     {"iw", "he"},         {"tha", "th"},
    {"thai", "th"},      {"vie", "vi"},     {"vietnamese", "vi"},
}};

bool is_blank(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

std::string_view lookup(std::string_view key) {
  for (const auto& [alias, code] : kAliases)
    if (alias == key) return code;
  return {};
}

}  // namespace

std::string normalize_language_code(std::string_view text) {
  while (!text.empty() && is_blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_blank(text.back())) text.remove_suffix(1);
  std::string lowered(text);
  for (char& c : lowered)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  if (lowered.empty()) return {};
  if (auto code = lookup(lowered); !code.empty()) return std::string(code);
  auto end = lowered.find_first_of(" \t()-,.;_");
  std::string first = lowered.substr(0, end);
  if (auto code = lookup(first); !code.empty()) return std::string(code);
  return first.empty() ? lowered : first;
}

}  // namespace tivro::language
