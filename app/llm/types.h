#pragma once
// The shared vocabulary of language-model work: requests, modes, model families, sampling parameters,
// errors and the events of a streamed generation.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/enum_text.h"

namespace tivro::llm {

enum class RewriteMode : std::uint8_t {
  None = 0,
  Clean = 1,
  SlackTags = 2,
  Email = 3,
  Note = 4,
  MeetingSummary = 5,
  Translate = 6,
  Assistant = 7,
};
TIVRO_ENUM_TEXTS(RewriteMode, "none", "clean", "slack_tags", "email", "note", "meeting_summary", "translate",
                 "assistant");

// "none", "clean", "slack_tags", "email", "note", "meeting_summary", "translate", "assistant".
std::string_view as_str(RewriteMode mode);

enum class ModelType { Qwen3, Unknown };

// Display names used in log lines: "Qwen3", "Unknown".
std::string_view display_name(ModelType type);
// Serialised form: "qwen3", "Unknown".
std::string_view serialized_name(ModelType type);

struct ChatMessage {
  std::string role;
  std::string content;
  bool operator==(const ChatMessage&) const = default;
};
using PromptMessageSnapshot = ChatMessage;

// The preset prompt chosen for a request's style group and language.
struct BuiltPresetPrompt {
  std::string preset_id;
  std::string language;
  std::string system_text;
  std::string user_text;
};

struct StylePrompt {
  std::string first;
  std::string second;
  bool is_active() const;
};

struct LlmRequest {
  RewriteMode mode = RewriteMode::Clean;
  std::string text;
  std::string language;
  // Generation options.
  std::optional<std::string> model_id;
  std::optional<float> temperature;
  std::optional<std::uint32_t> max_tokens;
  std::optional<std::int32_t> id_slot;
  bool cache_prompt = false;
  std::optional<std::uint32_t> max_output_chars;
  std::optional<std::uint32_t> max_output_words;
  std::vector<ChatMessage> messages;
  // Filled by request assembly.
  std::vector<std::string> guardrails_keep;
  std::vector<std::string> guardrails_avoid;
  std::vector<std::string> guardrails_extra;
  std::string task;
  std::string destination;
  std::optional<std::string> target_language;
  std::optional<std::string> style_group;
  std::optional<std::string> style_language;
  std::optional<std::string> style_preset_id;
  std::optional<BuiltPresetPrompt> preset_prompt;
  std::optional<bool> style_enabled;
  std::optional<std::string> emphasis_mode;
  std::optional<StylePrompt> style_prompt;
  bool translate = false;
};

struct GenerationParams {
  float temperature = 0.7f;
  float top_p = 0.9f;
  std::uint32_t top_k = 40;
  float min_p = 0.0f;
  float presence_penalty = 0.0f;
  float repeat_penalty = 1.2f;
  std::uint32_t max_tokens = 2500;
  std::vector<std::string> stop{"<think>", "</think>"};
  std::optional<std::int32_t> id_slot;
  bool cache_prompt = false;
  std::optional<std::uint32_t> budget_context_size;
  std::optional<std::uint32_t> budget_output_cap;
  std::optional<std::uint32_t> max_output_chars;
  std::optional<std::uint32_t> max_output_words;
};

struct LlmError {
  enum class Kind {
    ModelNotFound,
    ModelLoadingFailed,
    GenerationFailed,
    Cancelled,
    Timeout,
    InsufficientMemory,
    InvalidPrompt,
    Io,
    Network,
    Server,
    Parse,
  };
  Kind kind = Kind::GenerationFailed;
  std::string text;

  static LlmError server(std::string text) { return {Kind::Server, std::move(text)}; }
  static LlmError cancelled() { return {Kind::Cancelled, {}}; }
  static LlmError network(std::string text) { return {Kind::Network, std::move(text)}; }
  static LlmError parse(std::string text) { return {Kind::Parse, std::move(text)}; }

  // "Server error: ...", "Generation cancelled", ...
  std::string display() const;
  bool operator==(const LlmError&) const = default;
};

// One item of a streamed generation. The stream ends when its sender is gone.
struct StreamEvent {
  enum class Kind { Chunk, PromptSnapshot, PromptMetadata, CacheTimings, Done, Error };
  Kind kind = Kind::Chunk;
  std::string text;  // chunk text, error text, or JSON of the metadata kinds

  static StreamEvent chunk(std::string t) { return {Kind::Chunk, std::move(t)}; }
  static StreamEvent done() { return {Kind::Done, {}}; }
  static StreamEvent error(std::string t) { return {Kind::Error, std::move(t)}; }
};

}  // namespace tivro::llm
