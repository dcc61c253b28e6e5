// Deterministic stand-in for the speech-model runtime. A model file is JSON:
//
//   {"whisper_stand_in": 1,            required marker
//    "audio_ctx": 1500,                the model's audio context
//    "text": "hello world",            what non-silent audio decodes to ...
//    "segments": ["a", "b"],           ... or several segments
//    "texts": {"fr": "bonjour"},       per fixed language
//    "language": "en", "probability": 0.9,   detected language and its probability
//    "tokens": [["▁Hello", 15, 50, 0.9]],    explicit tokens of a one-segment result
//    "fail_state": false,              every state creation fails
//    "decodes": [{"fail": true}, {"temperature_fallback": true, "language": "de",
//                 "probability": 0.3, "text": "..."}]}   per decode of this context, in order
//
// Silence (no sample above 0.001) decodes to no segments.
#include <algorithm>
#include <atomic>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <nlohmann/json.hpp>
#include <sstream>

#include "app/whisper/native.h"

namespace tivro::whisper::native {

namespace {

constexpr const char* kLanguages[] = {"en", "zh", "de", "es", "ru", "ko", "fr", "ja", "pt", "tr",
                                      "pl", "ca", "nl", "ar", "sv", "it", "id", "hi", "fi", "vi",
                                      "he", "uk", "el", "ms", "cs", "ro", "da", "hu", "ta", "no"};
constexpr int kLanguageCount = static_cast<int>(std::size(kLanguages));

std::mutex g_log_mutex;
LogCallback g_log_callback = nullptr;
void* g_log_user_data = nullptr;

void emit_log(const std::string& line) {
  std::lock_guard lock(g_log_mutex);
  if (g_log_callback != nullptr) g_log_callback(4, line.c_str(), g_log_user_data);
}

struct Token {
  std::string text;
  std::int64_t t0 = 0, t1 = 0;
  float p = 0.0f;
};

struct Segment {
  std::string text;
  std::vector<Token> tokens;
};

}  // namespace

struct Context {
  nlohmann::json script;
  int audio_ctx = 1500;
  mutable std::mutex mutex;
  int decodes = 0;
  int states_created = 0;
  std::vector<DecodeRecord> journal;
};

struct State {
  int serial = 0;
  std::vector<Segment> segments;
  int lang_id = -1;
  float lang_probability = 0.0f;
};

ContextParams context_default_params() {
  return {};
}

Context* init_from_file_with_params_no_state(const char* path, ContextParams) {
  if (path == nullptr) return nullptr;
  std::ifstream in(path, std::ios::binary);
  if (!in) return nullptr;
  std::stringstream buffer;
  buffer << in.rdbuf();
  auto script = nlohmann::json::parse(buffer.str(), nullptr, false);
  if (script.is_discarded() || !script.is_object() || !script.contains("whisper_stand_in")) return nullptr;
  auto* ctx = new Context;
  ctx->audio_ctx = script.value("audio_ctx", 1500);
  ctx->script = std::move(script);
  return ctx;
}

int n_audio_ctx(const Context* ctx) {
  return ctx == nullptr ? 0 : ctx->audio_ctx;
}

State* init_state(Context* ctx) {
  if (ctx == nullptr || ctx->script.value("fail_state", false)) return nullptr;
  std::lock_guard lock(ctx->mutex);
  auto* state = new State;
  state->serial = ++ctx->states_created;
  return state;
}

void free_state(State* state) {
  delete state;
}
void free_context(Context* ctx) {
  delete ctx;
}

void log_set(LogCallback callback, void* user_data) {
  std::lock_guard lock(g_log_mutex);
  g_log_callback = callback;
  g_log_user_data = user_data;
}

FullParams full_default_params(SamplingStrategy strategy) {
  FullParams params;
  params.strategy = strategy;
  return params;
}

int lang_max_id() {
  return kLanguageCount - 1;
}

const char* lang_str(int id) {
  return id >= 0 && id < kLanguageCount ? kLanguages[id] : nullptr;
}

int lang_id(const char* code) {
  if (code == nullptr) return -1;
  for (int i = 0; i < kLanguageCount; ++i) {
    if (std::string_view(kLanguages[i]) == code) return i;
  }
  return -1;
}

namespace {

std::vector<std::string> split_words(const std::string& text) {
  std::vector<std::string> words;
  std::istringstream in(text);
  for (std::string w; in >> w;) words.push_back(w);
  return words;
}

// Tokens spread evenly over the voiced part of the audio, with whisper's begin and end markers.
std::vector<Token> make_tokens(const std::string& text, std::size_t first, std::size_t last, float p) {
  std::vector<Token> tokens;
  auto words = split_words(text);
  const auto t = [](std::size_t sample) { return static_cast<std::int64_t>(sample / 160); };
  tokens.push_back({"[_BEG_]", t(first), t(first), 1.0f});
  const std::size_t span = last > first ? last - first : 1;
  for (std::size_t i = 0; i < words.size(); ++i) {
    std::size_t a = first + span * i / words.size();
    std::size_t b = first + span * (i + 1) / words.size();
    tokens.push_back({" " + words[i], t(a), t(b), p});
  }
  tokens.push_back({"<|endoftext|>", t(last), t(last), 1.0f});
  return tokens;
}

}  // namespace

int full_with_state(Context* ctx, State* state, const FullParams& params, const float* samples,
                    int n_samples) {
  if (ctx == nullptr || state == nullptr || n_samples < 0) return -1;
  nlohmann::json decode = nlohmann::json::object();
  {
    std::lock_guard lock(ctx->mutex);
    const int index = ctx->decodes++;
    ctx->journal.push_back({params, static_cast<std::size_t>(n_samples), state->serial});
    const auto& list = ctx->script.value("decodes", nlohmann::json::array());
    if (list.is_array() && index < static_cast<int>(list.size())) decode = list[index];
  }
  const auto& script = ctx->script;
  auto get = [&](const char* key, auto fallback) {
    if (decode.contains(key)) return decode[key].get<decltype(fallback)>();
    return script.value(key, fallback);
  };
  emit_log("whisper_full_with_state: decoding " + std::to_string(n_samples) + " samples\n");
  if (params.vad) {
    if (!params.vad_model_path || !std::filesystem::exists(*params.vad_model_path)) {
      emit_log("whisper_vad_init_from_file_with_params: failed to load VAD model\n");
      return -3;
    }
  }
  if (get("temperature_fallback", false)) {
    emit_log("whisper_full_with_state: failed to decode with temperature = 0.00\n");
  }
  if (get("fail", false)) return -2;

  state->segments.clear();
  const std::string detected = get("language", std::string("en"));
  state->lang_probability = get("probability", 0.9f);
  std::string language = params.language.value_or(detected);
  state->lang_id = lang_id(language.c_str());

  std::size_t first = SIZE_MAX, last = 0;
  for (int i = 0; i < n_samples; ++i) {
    if (std::fabs(samples[i]) > 0.001f) {
      first = std::min(first, static_cast<std::size_t>(i));
      last = static_cast<std::size_t>(i) + 1;
    }
  }
  if (first == SIZE_MAX) return 0;  // silence

  std::vector<std::string> texts;
  const auto& per_language = script.value("texts", nlohmann::json::object());
  if (params.language && per_language.contains(*params.language)) {
    texts.push_back(per_language[*params.language].get<std::string>());
  } else if (decode.contains("text")) {
    texts.push_back(decode["text"].get<std::string>());
  } else if (script.contains("segments")) {
    texts = script["segments"].get<std::vector<std::string>>();
  } else {
    texts.push_back(script.value("text", std::string("hello world")));
  }
  const float token_p = script.value("token_probability", 0.9f);
  if (script.contains("tokens") && texts.size() == 1) {
    Segment seg{texts[0], {}};
    for (const auto& t : script["tokens"]) {
      seg.tokens.push_back(
          {t[0].get<std::string>(), t[1].get<std::int64_t>(), t[2].get<std::int64_t>(), t[3].get<float>()});
    }
    state->segments.push_back(std::move(seg));
    return 0;
  }
  const std::size_t span = last - first;
  for (std::size_t i = 0; i < texts.size(); ++i) {
    std::size_t a = first + span * i / texts.size();
    std::size_t b = first + span * (i + 1) / texts.size();
    state->segments.push_back({texts[i], make_tokens(texts[i], a, b, token_p)});
  }
  return 0;
}

int lang_auto_detect_with_state(Context* ctx, State* state, int, int, float* lang_probs) {
  if (ctx == nullptr || state == nullptr || state->lang_id < 0) return -1;
  if (lang_probs != nullptr) {
    std::fill(lang_probs, lang_probs + kLanguageCount, 0.0f);
    lang_probs[state->lang_id] = state->lang_probability;
  }
  return state->lang_id;
}

int full_n_segments_from_state(const State* state) {
  return state == nullptr ? 0 : static_cast<int>(state->segments.size());
}

const char* full_get_segment_text_from_state(const State* state, int segment) {
  if (state == nullptr || segment < 0 || segment >= full_n_segments_from_state(state)) return nullptr;
  return state->segments[static_cast<std::size_t>(segment)].text.c_str();
}

int full_n_tokens_from_state(const State* state, int segment) {
  if (state == nullptr || segment < 0 || segment >= full_n_segments_from_state(state)) return 0;
  return static_cast<int>(state->segments[static_cast<std::size_t>(segment)].tokens.size());
}

namespace {
const Token* token_at(const State* state, int segment, int token) {
  if (token < 0 || token >= full_n_tokens_from_state(state, segment)) return nullptr;
  return &state->segments[static_cast<std::size_t>(segment)].tokens[static_cast<std::size_t>(token)];
}
}  // namespace

const char* full_get_token_text_from_state(const Context*, const State* state, int segment, int token) {
  const Token* t = token_at(state, segment, token);
  return t == nullptr ? nullptr : t->text.c_str();
}

TokenData full_get_token_data_from_state(const State* state, int segment, int token) {
  const Token* t = token_at(state, segment, token);
  if (t == nullptr) return {};
  return {token, t->p, t->t0, t->t1};
}

float full_get_token_p_from_state(const State* state, int segment, int token) {
  const Token* t = token_at(state, segment, token);
  return t == nullptr ? 0.0f : t->p;
}

int full_lang_id_from_state(const State* state) {
  return state == nullptr ? -1 : state->lang_id;
}

std::vector<DecodeRecord> stand_in_decodes(const Context* ctx) {
  std::lock_guard lock(ctx->mutex);
  return ctx->journal;
}

int stand_in_states_created(const Context* ctx) {
  std::lock_guard lock(ctx->mutex);
  return ctx->states_created;
}

}  // namespace tivro::whisper::native
