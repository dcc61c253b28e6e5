#include "app/language.h"

#include <algorithm>
#include <array>
#include <utility>

namespace tivro::language {

namespace {
constexpr std::array<std::pair<std::string_view, std::string_view>, 44> kAliases{{
    {"eng", "en"},    {"english", "en"}, {"deu", "de"},     {"ger", "de"},        {"german", "de"},
    {"fra", "fr"},    {"fre", "fr"},     {"french", "fr"},  {"spa", "es"},        {"spanish", "es"},
    {"ita", "it"},    {"italian", "it"}, {"por", "pt"},     {"portuguese", "pt"}, {"nld", "nl"},
    {"dut", "nl"},    {"dutch", "nl"},   {"jpn", "ja"},     {"japanese", "ja"},   {"zho", "zh"},
    {"chi", "zh"},    {"chinese", "zh"}, {"cmn", "zh"},     {"kor", "ko"},        {"korean", "ko"},
    {"rus", "ru"},    {"russian", "ru"}, {"ukr", "uk"},     {"ukrainian", "uk"},  {"pol", "pl"},
    {"polish", "pl"}, {"swe", "sv"},     {"swedish", "sv"}, {"tur", "tr"},        {"turkish", "tr"},
    {"ara", "ar"},    {"arabic", "ar"},  {"hin", "hi"},     {"hindi", "hi"},      {"ell", "el"},
    {"gre", "el"},    {"greek", "el"},   {"ces", "cs"},     {"czech", "cs"},
}};
}  // namespace

std::string normalize_language_code(std::string_view text) {
  const auto b = text.find_first_not_of(" \t\r\n");
  if (b == std::string_view::npos) return {};
  const auto e = text.find_last_not_of(" \t\r\n");
  std::string s(text.substr(b, e - b + 1));
  std::ranges::transform(s, s.begin(), [](char c) { return (c >= 'A' && c <= 'Z') ? c + 32 : c; });
  for (const auto& [alias, code] : kAliases)
    if (s == alias) return std::string(code);
  const auto sep = s.find_first_of("-_.@ ");
  if (sep != std::string::npos) s.resize(sep);
  for (const auto& [alias, code] : kAliases)
    if (s == alias) return std::string(code);
  return s;
}

}  // namespace tivro::language
