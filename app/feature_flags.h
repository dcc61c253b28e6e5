#pragma once
// Switches read from the environment once per process.

namespace tivro::feature_flags {

// True when TIVRO_DEBUG_ASR_BIASING, trimmed and lower-cased, is "1", "true", "yes" or "on". Read on
// the first call; the answer holds for the life of the process.
bool asr_biasing_verbose_logs_enabled();

}  // namespace tivro::feature_flags
