#pragma once
// The HTTP client of one local model server: health, streamed chat completions (server-sent
// events), prompt-cache prefill and one-shot background chat requests. Copyable; a copy talks to the
// same server. Every request carries the server's key as a bearer token.

#include <atomic>
#include <chrono>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "app/llm/stream_channel.h"
#include "app/llm/types.h"

namespace httplib {
class Client;
}

namespace tivro::llm {

// Lets another thread cut a running request short (the socket is shut down at once).
class RequestAbort {
 public:
  void abort();
  bool aborted() const { return aborted_.load(); }

 private:
  friend class HttpEngine;
  bool attach(httplib::Client* client);  // false when already aborted
  void detach();
  std::mutex mutex_;
  httplib::Client* client_ = nullptr;
  std::atomic<bool> aborted_{false};
};

struct PrefillOutcome {
  std::uint32_t slot = 0;
  std::uint32_t prompt_tokens = 0;
  bool performed = false;
};

// Splits a server-sent-events body of a streamed chat completion into stream events.
class SseChatParser {
 public:
  // Returns false when reading must stop (a bad event, a server error, or `emit` refusing).
  bool feed(std::string_view data, const std::function<bool(StreamEvent)>& emit);
  bool done() const { return done_; }
  const std::optional<LlmError>& error() const { return error_; }

 private:
  std::string pending_;
  bool done_ = false;
  std::optional<LlmError> error_;
};

// Builds the chat messages of a request when it carries none: a system prompt for its mode (with the
// style preset's text) and the dictated text as the user turn.
std::expected<std::vector<ChatMessage>, LlmError> build_chat_messages(const LlmRequest& request);

class HttpEngine {
 public:
  HttpEngine(std::string origin, std::string model_name, std::optional<std::string> api_key);

  void update_endpoint(std::string origin, std::optional<std::string> api_key);
  const std::string& origin() const { return origin_; }
  const std::optional<std::string>& api_key() const { return api_key_; }
  const std::string& model_name() const { return model_name_; }

  std::expected<void, LlmError> health_check(std::chrono::milliseconds limit = std::chrono::seconds(2)) const;

  // Streams a chat completion into `sender`: chunks, cache timings, then the completion signal.
  std::expected<void, LlmError> process_text_streaming(const LlmRequest& request, ModelType model_type,
                                                       const GenerationParams& params, StreamSender& sender,
                                                       RequestAbort& abort) const;

  // Renders the request's prompt and evaluates it on `slot` without generating.
  std::expected<PrefillOutcome, LlmError> prefill_prompt_cache(const LlmRequest& request, std::uint32_t slot,
                                                               ModelType model_type, bool flag) const;

  // One non-streamed chat request; returns the reply text.
  std::expected<std::string, LlmError> chat_once(const std::vector<ChatMessage>& messages,
                                                 const GenerationParams& params, RequestAbort& abort) const;

  // GET on the server with the bearer key; the status and body.
  std::expected<std::pair<int, std::string>, LlmError> get(const std::string& path,
                                                           std::chrono::milliseconds limit) const;

  std::chrono::milliseconds read_timeout{120'000};

 private:
  std::unique_ptr<httplib::Client> client(std::chrono::milliseconds read_limit) const;

  std::string origin_;
  std::string model_name_;
  std::optional<std::string> api_key_;
};

}  // namespace tivro::llm
