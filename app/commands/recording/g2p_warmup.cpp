#include "app/commands/recording/g2p_warmup.h"

namespace tivro::commands::recording {

void run_g2p_warmup_off_start_path(core::Runtime& runtime, std::vector<std::string> languages,
                                   G2pPrewarm prewarm) {
  if (!prewarm) return;
  (void)runtime.spawn_blocking(
      [languages = std::move(languages), prewarm = std::move(prewarm)] {
        for (const auto& language : languages) prewarm(language);
      },
      "g2p-warmup");
}

void run_g2p_warmup_off_start_path(core::Runtime& runtime, G2pPrewarm prewarm) {
  if (!prewarm) return;
  (void)runtime.spawn_blocking([prewarm = std::move(prewarm)] { prewarm(""); }, "g2p-warmup-primary");
}

std::vector<std::string> g2p_warmup_languages(const std::vector<std::string>& session_languages) {
  if (session_languages.empty()) return {"en"};
  if (session_languages.size() == 1) return session_languages;
  return {};
}

}  // namespace tivro::commands::recording
