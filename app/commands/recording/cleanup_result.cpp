#include "app/commands/recording/cleanup_result.h"

#include "core/enum_text.h"

namespace tivro::commands::recording {

const char* prefill_cache_hit_label(PrefillCacheHit hit) {
  static constexpr auto kTexts = core::make_enum_texts<PrefillCacheHit>(
      "PrefillCacheHit", "not_requested", "strong_hit", "weak_hit", "effective_miss");
  return kTexts.text(hit).data();
}

}  // namespace tivro::commands::recording
