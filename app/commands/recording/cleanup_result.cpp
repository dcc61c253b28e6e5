#include "app/commands/recording/cleanup_result.h"

namespace tivro::commands::recording {

const char* prefill_cache_hit_label(PrefillCacheHit hit) {
  switch (hit) {
    case PrefillCacheHit::NotRequested:
      return "not_requested";
    case PrefillCacheHit::StrongHit:
      return "strong_hit";
    case PrefillCacheHit::WeakHit:
      return "weak_hit";
    case PrefillCacheHit::EffectiveMiss:
      return "effective_miss";
  }
  return "not_requested";
}

}  // namespace tivro::commands::recording
