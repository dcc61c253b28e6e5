#include "app/commands/llm/language_codes.h"

#include <unordered_map>

#include "app/llm/env_values.h"
#include "core/ascii.h"

namespace tivro::commands::llm {

std::optional<std::string> recognised_language_code(std::string_view text) {
  static const std::unordered_map<std::string, std::string> kCodes = {
      {"en", "en"},        {"eng", "en"},      {"english", "en"}, {"de", "de"},      {"deu", "de"},
      {"ger", "de"},       {"german", "de"},   {"fr", "fr"},      {"fra", "fr"},     {"fre", "fr"},
      {"french", "fr"},    {"es", "es"},       {"spa", "es"},     {"spanish", "es"}, {"it", "it"},
      {"ita", "it"},       {"italian", "it"},  {"pt", "pt"},      {"por", "pt"},     {"portuguese", "pt"},
      {"nl", "nl"},        {"nld", "nl"},      {"dut", "nl"},     {"dutch", "nl"},   {"ja", "ja"},
      {"jpn", "ja"},       {"japanese", "ja"}, {"zh", "zh"},      {"zho", "zh"},     {"chi", "zh"},
      {"chinese", "zh"},   {"ko", "ko"},       {"kor", "ko"},     {"korean", "ko"},  {"ru", "ru"},
      {"rus", "ru"},       {"russian", "ru"},  {"pl", "pl"},      {"pol", "pl"},     {"polish", "pl"},
      {"sv", "sv"},        {"swe", "sv"},      {"swedish", "sv"}, {"uk", "uk"},      {"ukr", "uk"},
      {"ukrainian", "uk"}, {"ar", "ar"},       {"ara", "ar"},     {"arabic", "ar"},  {"hi", "hi"},
      {"hin", "hi"},       {"hindi", "hi"},    {"tr", "tr"},      {"tur", "tr"},     {"turkish", "tr"},
      {"he", "he"},        {"heb", "he"},      {"hebrew", "he"},  {"da", "da"},      {"dan", "da"},
      {"fi", "fi"},        {"fin", "fi"},      {"no", "no"},      {"nor", "no"},     {"nb", "no"},
      {"cs", "cs"},        {"ces", "cs"},
  };
  std::string v = core::ascii_lower(core::ascii_trim(text));
  if (v.empty()) return std::nullopt;
  if (auto it = kCodes.find(v); it != kCodes.end()) return it->second;
  auto dash = v.find_first_of("-_");
  if (dash != std::string::npos) {
    if (auto it = kCodes.find(v.substr(0, dash)); it != kCodes.end()) return it->second;
  }
  return std::nullopt;
}

}  // namespace tivro::commands::llm
