#pragma once
// The speech-model runtime the whisper engine drives, as an interface of ours: a context loaded
// from a model file without a decoding state, decoding states, full decodes with explicit
// parameters, language detection, segment and token data, and one process-wide log hook.
//
// The implementation in this build is a deterministic stand-in: the model file is a small JSON
// script (see native_stand_in.cpp) that says what non-silent audio decodes to, per language and per
// decode, and which steps fail. Silence decodes to no segments.

#include <cfloat>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tivro::whisper::native {

struct Context;
struct State;

enum class AlignmentHeadsPreset { None };

struct ContextParams {
  bool use_gpu = true;
  bool flash_attn = false;
  int gpu_device = 0;
  bool dtw_token_timestamps = false;
  AlignmentHeadsPreset dtw_aheads_preset = AlignmentHeadsPreset::None;
  int dtw_n_top = -1;
  std::size_t dtw_mem_size = 128u * 1024 * 1024;
};

ContextParams context_default_params();
// Null when the file cannot be read or is not a model.
Context* init_from_file_with_params_no_state(const char* path, ContextParams params);
int n_audio_ctx(const Context* ctx);
// Null when the state cannot be created.
State* init_state(Context* ctx);
void free_state(State* state);
void free_context(Context* ctx);

// One process-wide log callback; null restores the default (lines go nowhere).
using LogCallback = void (*)(int level, const char* text, void* user_data);
void log_set(LogCallback callback, void* user_data);

enum class SamplingStrategy { Greedy, BeamSearch };

struct VadParams {
  float threshold = 0.5f;
  int min_speech_duration_ms = 250;
  int min_silence_duration_ms = 100;
  float max_speech_duration_s = FLT_MAX;
  int speech_pad_ms = 30;
  float samples_overlap = 0.1f;
};

struct FullParams {
  SamplingStrategy strategy = SamplingStrategy::Greedy;
  int n_threads = 4;
  int n_max_text_ctx = 16384;
  bool translate = false;
  bool no_context = true;
  bool no_timestamps = false;
  bool single_segment = false;
  bool print_special = false;
  bool print_progress = true;
  bool print_realtime = false;
  bool print_timestamps = true;
  bool token_timestamps = false;
  int audio_ctx = 0;
  std::optional<std::string> initial_prompt;
  std::optional<std::string> language = std::string("en");  // none = detect
  bool suppress_blank = true;
  bool suppress_nst = false;
  float temperature = 0.0f;
  float temperature_inc = 0.2f;
  float entropy_thold = 2.4f;
  float logprob_thold = -1.0f;
  float no_speech_thold = 0.6f;
  struct {
    int best_of = 5;
  } greedy;
  struct {
    int beam_size = 5;
    float patience = -1.0f;
  } beam_search;
  bool vad = false;
  std::optional<std::string> vad_model_path;
  VadParams vad_params;
};

FullParams full_default_params(SamplingStrategy strategy);
// 0 on success, a negative code on failure.
int full_with_state(Context* ctx, State* state, const FullParams& params, const float* samples,
                    int n_samples);
// The most probable language id (negative on failure); `lang_probs`, when given, receives
// lang_max_id() + 1 probabilities.
int lang_auto_detect_with_state(Context* ctx, State* state, int offset_ms, int n_threads, float* lang_probs);
int lang_max_id();
const char* lang_str(int id);   // null for an unknown id
int lang_id(const char* code);  // -1 when unknown

int full_n_segments_from_state(const State* state);
const char* full_get_segment_text_from_state(const State* state, int segment);  // null if none
int full_n_tokens_from_state(const State* state, int segment);
const char* full_get_token_text_from_state(const Context* ctx, const State* state, int segment, int token);

struct TokenData {
  int id = 0;
  float p = 0.0f;
  std::int64_t t0 = 0;  // 10 ms units
  std::int64_t t1 = 0;
};
TokenData full_get_token_data_from_state(const State* state, int segment, int token);
float full_get_token_p_from_state(const State* state, int segment, int token);
int full_lang_id_from_state(const State* state);

// --- stand-in inspection, for tests ---
struct DecodeRecord {
  FullParams params;
  std::size_t n_samples = 0;
  int state_serial = 0;  // which state decoded it (1 = first state of the context)
};
std::vector<DecodeRecord> stand_in_decodes(const Context* ctx);
int stand_in_states_created(const Context* ctx);

}  // namespace tivro::whisper::native
