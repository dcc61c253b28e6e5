#pragma once
// The rule-based clean-up used when no local model can serve a request: collapses runs of blanks,
// drops a few spoken fillers, capitalises the first letter and ends the text with a full stop.

#include <string>
#include <string_view>

namespace tivro::llm {

class MicroCleaner {
 public:
  static std::string clean_text(std::string_view text, std::string_view language);
};

}  // namespace tivro::llm
