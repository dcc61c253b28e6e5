#pragma once
// The grapheme-to-phoneme warm-up of a dictation start. The near-match correction after the stop
// needs the phoneme engine; warming it beside the start keeps it off the key press's path.

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "core/runtime.h"

namespace tivro::commands::recording {

// Warms the engine of one language ("" asks for the primary engine).
using G2pPrewarm = std::function<void(std::string_view language)>;

// Returns at once; the blocking pool warms each language in list order. Nobody waits for it, and a
// failure inside stays there.
void run_g2p_warmup_off_start_path(core::Runtime& runtime, std::vector<std::string> languages,
                                   G2pPrewarm prewarm);
// The same for the primary (English) engine.
void run_g2p_warmup_off_start_path(core::Runtime& runtime, G2pPrewarm prewarm);

// The languages the start warms: the one session language, "en" without any, none for several.
std::vector<std::string> g2p_warmup_languages(const std::vector<std::string>& session_languages);

}  // namespace tivro::commands::recording
