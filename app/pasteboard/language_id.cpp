#include "app/pasteboard/language_id.h"

#include <cld2/public/compact_lang_det.h>

namespace CLD2 {
const char* LanguageCode(Language lang);
}

namespace tivro::pasteboard {
namespace {

class Cld2Identifier final : public LanguageIdentifier {
 public:
  std::optional<IdentifiedLanguage> identify(std::string_view text) const override {
    CLD2::Language language3[3];
    int percent3[3] = {0, 0, 0};
    double scores[3] = {0, 0, 0};
    int text_bytes = 0;
    bool reliable = false;
    int valid_prefix = 0;
    CLD2::Language top = CLD2::ExtDetectLanguageSummaryCheckUTF8(
        text.data(), static_cast<int>(text.size()), true, nullptr, 0, language3, percent3, scores, nullptr,
        &text_bytes, &reliable, &valid_prefix);
    if (top == CLD2::UNKNOWN_LANGUAGE) return std::nullopt;
    const char* code = CLD2::LanguageCode(top);
    if (!code || !*code) return std::nullopt;
    return IdentifiedLanguage{code, reliable ? percent3[0] / 100.0 : 0.0};
  }
};

}  // namespace

const LanguageIdentifier& default_language_identifier() {
  static const Cld2Identifier identifier;
  return identifier;
}

}  // namespace tivro::pasteboard
