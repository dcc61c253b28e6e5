#pragma once
// Language identification of a pasted text: the most likely language with a confidence in [0, 1].

#include <optional>
#include <string>
#include <string_view>

namespace tivro::pasteboard {

struct IdentifiedLanguage {
  std::string code;  // ISO 639 code as the identifier gives it (two or three letters)
  double confidence = 0;
};

class LanguageIdentifier {
 public:
  virtual ~LanguageIdentifier() = default;
  virtual std::optional<IdentifiedLanguage> identify(std::string_view text) const = 0;
};

// The compact language detector: confidence is the share of the text in the top language when the
// detector calls its answer reliable, else 0.
const LanguageIdentifier& default_language_identifier();

}  // namespace tivro::pasteboard
