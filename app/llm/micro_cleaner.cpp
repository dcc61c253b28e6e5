#include "app/llm/micro_cleaner.h"

#include <sstream>
#include <vector>

#include "app/llm/env_values.h"
#include "core/ascii.h"

namespace tivro::llm {

std::string MicroCleaner::clean_text(std::string_view text, std::string_view language) {
  std::istringstream in{std::string(text)};
  std::vector<std::string> words;
  std::string w;
  bool english =
      core::ascii_lower(core::ascii_trim(language)).starts_with("en") || core::ascii_trim(language).empty();
  while (in >> w) {
    std::string bare = core::ascii_lower(w);
    while (!bare.empty() && (bare.back() == ',' || bare.back() == '.')) bare.pop_back();
    if (english && (bare == "um" || bare == "uh" || bare == "erm")) continue;
    words.push_back(w);
  }
  std::string out;
  for (const auto& word : words) {
    if (!out.empty()) out += ' ';
    out += word;
  }
  if (out.empty()) return out;
  if (out[0] >= 'a' && out[0] <= 'z') out[0] = static_cast<char>(out[0] - 'a' + 'A');
  char last = out.back();
  if (last != '.' && last != '!' && last != '?' && last != ':' && last != ';') out += '.';
  return out;
}

}  // namespace tivro::llm
