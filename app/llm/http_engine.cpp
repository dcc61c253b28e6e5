#include "app/llm/http_engine.h"

#include <httplib.h>

#include "app/llm/context_sizing.h"
#include "core/json.h"

namespace tivro::llm {

namespace {

void set_timeouts(httplib::Client& c, std::chrono::milliseconds limit) {
  auto us = std::chrono::duration_cast<std::chrono::microseconds>(limit).count();
  auto sec = static_cast<time_t>(us / 1'000'000);
  auto usec = static_cast<time_t>(us % 1'000'000);
  c.set_connection_timeout(sec, usec);
  c.set_read_timeout(sec, usec);
  c.set_write_timeout(sec, usec);
}

std::string system_prompt_for(const LlmRequest& r) {
  std::string base;
  switch (r.mode) {
    case RewriteMode::None:
      base = "Return the text unchanged.";
      break;
    case RewriteMode::Clean:
      base = "Clean up the dictated text: fix punctuation and casing, keep the meaning.";
      break;
    case RewriteMode::SlackTags:
      base = "Rewrite the dictated text as a short chat message.";
      break;
    case RewriteMode::Email:
      base = "Rewrite the dictated text as an email.";
      break;
    case RewriteMode::Note:
      base = "Rewrite the dictated text as a structured note.";
      break;
    case RewriteMode::MeetingSummary:
      base = "Summarise the meeting transcript.";
      break;
    case RewriteMode::Translate:
      base = "Translate the dictated text into " + r.target_language.value_or("English") + ".";
      break;
    case RewriteMode::Assistant:
      base = "Answer the user's request.";
      break;
  }
  if (r.preset_prompt && !r.preset_prompt->system_text.empty()) base += "\n" + r.preset_prompt->system_text;
  return base;
}

core::Json params_json(const GenerationParams& p) {
  core::Json j{{"temperature", p.temperature},
               {"top_p", p.top_p},
               {"top_k", p.top_k},
               {"min_p", p.min_p},
               {"presence_penalty", p.presence_penalty},
               {"repeat_penalty", p.repeat_penalty},
               {"max_tokens", p.max_tokens},
               {"stop", p.stop},
               {"cache_prompt", p.cache_prompt}};
  if (p.id_slot) j["id_slot"] = *p.id_slot;
  return j;
}

httplib::Headers auth_headers(const std::optional<std::string>& key) {
  httplib::Headers h;
  if (key) h.emplace("Authorization", "Bearer " + *key);
  return h;
}

std::string server_error_text(int status, const std::string& body) {
  auto parsed = core::parse_json(body);
  if (parsed && parsed->is_object() && parsed->contains("error")) {
    const auto& e = (*parsed)["error"];
    if (e.is_object() && e.contains("message") && e["message"].is_string()) {
      return std::to_string(status) + ": " + e["message"].get<std::string>();
    }
  }
  return "HTTP " + std::to_string(status);
}

}  // namespace

bool SseChatParser::feed(std::string_view data, const std::function<bool(StreamEvent)>& emit) {
  pending_.append(data);
  std::size_t pos;
  while ((pos = pending_.find('\n')) != std::string::npos) {
    std::string line = pending_.substr(0, pos);
    pending_.erase(0, pos + 1);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (!line.starts_with("data:")) continue;
    std::string payload = line.substr(5);
    if (!payload.empty() && payload.front() == ' ') payload.erase(0, 1);
    if (payload == "[DONE]") {
      done_ = true;
      continue;
    }
    auto j = core::parse_json(payload);
    if (!j || !j->is_object()) {
      error_ = LlmError::parse("invalid stream event");
      return false;
    }
    if (j->contains("error")) {
      error_ = LlmError::server(server_error_text(500, payload));
      return false;
    }
    if (j->contains("choices") && (*j)["choices"].is_array() && !(*j)["choices"].empty()) {
      const auto& choice = (*j)["choices"][0];
      if (choice.is_object() && choice.contains("delta") && choice["delta"].is_object()) {
        const auto& delta = choice["delta"];
        if (delta.contains("content") && delta["content"].is_string()) {
          std::string text = delta["content"].get<std::string>();
          if (!text.empty() && !emit(StreamEvent::chunk(std::move(text)))) return false;
        }
      }
    }
    if (j->contains("timings")) {
      if (!emit(StreamEvent{StreamEvent::Kind::CacheTimings, core::to_json_text((*j)["timings"])}))
        return false;
    }
  }
  return true;
}

void RequestAbort::abort() {
  aborted_.store(true);
  std::lock_guard lock(mutex_);
  if (client_ != nullptr) client_->stop();
}

bool RequestAbort::attach(httplib::Client* client) {
  std::lock_guard lock(mutex_);
  client_ = client;
  return !aborted_.load();
}

void RequestAbort::detach() {
  std::lock_guard lock(mutex_);
  client_ = nullptr;
}

std::expected<std::vector<ChatMessage>, LlmError> build_chat_messages(const LlmRequest& request) {
  if (!request.messages.empty()) return request.messages;
  std::vector<ChatMessage> out;
  out.push_back({"system", system_prompt_for(request)});
  out.push_back({"user", request.text});
  return out;
}

HttpEngine::HttpEngine(std::string origin, std::string model_name, std::optional<std::string> api_key)
    : origin_(std::move(origin)), model_name_(std::move(model_name)), api_key_(std::move(api_key)) {}

void HttpEngine::update_endpoint(std::string origin, std::optional<std::string> api_key) {
  origin_ = std::move(origin);
  api_key_ = std::move(api_key);
}

std::unique_ptr<httplib::Client> HttpEngine::client(std::chrono::milliseconds read_limit) const {
  auto c = std::make_unique<httplib::Client>(origin_);
  set_timeouts(*c, read_limit);
  c->set_connection_timeout(2, 0);
  return c;
}

std::expected<void, LlmError> HttpEngine::health_check(std::chrono::milliseconds limit) const {
  auto c = client(limit);
  auto res = c->Get("/health", auth_headers(api_key_));
  if (!res)
    return std::unexpected(LlmError::server("Health check failed: " + httplib::to_string(res.error())));
  if (res->status < 200 || res->status > 299) {
    return std::unexpected(LlmError::server("Health check failed: status " + std::to_string(res->status)));
  }
  return {};
}

std::expected<std::pair<int, std::string>, LlmError> HttpEngine::get(const std::string& path,
                                                                     std::chrono::milliseconds limit) const {
  auto c = client(limit);
  auto res = c->Get(path, auth_headers(api_key_));
  if (!res) return std::unexpected(LlmError::network(httplib::to_string(res.error())));
  return std::make_pair(res->status, res->body);
}

std::expected<void, LlmError> HttpEngine::process_text_streaming(const LlmRequest& request, ModelType,
                                                                 const GenerationParams& params,
                                                                 StreamSender& sender,
                                                                 RequestAbort& abort) const {
  auto messages = build_chat_messages(request);
  if (!messages) return std::unexpected(messages.error());
  core::Json body = params_json(params);
  // The request's own token budget at the server's context replaces a small default, so a long
  // dictation is not cut short.
  if (params.budget_context_size && !request.max_tokens) {
    auto budget = request_token_budget(request, *messages, *params.budget_context_size, kMaxContext);
    std::uint32_t cap = params.budget_output_cap.value_or(budget.output_budget);
    body["max_tokens"] = std::max(params.max_tokens, std::min(budget.output_budget, cap));
  }
  body["model"] = model_name_;
  body["stream"] = true;
  core::Json msgs = core::Json::array();
  for (const auto& m : *messages) msgs.push_back({{"role", m.role}, {"content", m.content}});
  body["messages"] = msgs;

  auto c = client(read_timeout);
  if (!abort.attach(c.get())) return std::unexpected(LlmError::cancelled());
  bool receiver_gone = false;
  int status = 0;
  std::string error_body;

  httplib::Request req;
  req.method = "POST";
  req.path = "/v1/chat/completions";
  req.headers = auth_headers(api_key_);
  req.headers.emplace("Accept", "text/event-stream");
  req.body = core::to_json_text(body);
  req.set_header("Content-Type", "application/json");
  req.response_handler = [&](const httplib::Response& r) {
    status = r.status;
    return true;
  };
  SseChatParser parser;
  req.content_receiver = [&](const char* data, size_t len, uint64_t, uint64_t) {
    if (status < 200 || status > 299) {
      error_body.append(data, len);
      return true;
    }
    bool go_on = parser.feed(std::string_view(data, len), [&](StreamEvent e) {
      bool chunk = e.kind == StreamEvent::Kind::Chunk;
      if (!sender.send(std::move(e)) && chunk) {
        receiver_gone = true;
        return false;
      }
      return true;
    });
    return go_on && !abort.aborted();
  };
  auto res = c->send(req);
  abort.detach();
  if (abort.aborted()) return std::unexpected(LlmError::cancelled());
  if (parser.error()) return std::unexpected(*parser.error());
  if (receiver_gone)
    return std::unexpected(LlmError{LlmError::Kind::GenerationFailed, "stream receiver dropped"});
  if (!res) return std::unexpected(LlmError::network(httplib::to_string(res.error())));
  if (status < 200 || status > 299)
    return std::unexpected(LlmError::server(server_error_text(status, error_body)));
  if (!parser.done()) return std::unexpected(LlmError::network("stream ended before completion"));
  sender.send(StreamEvent::done());
  return {};
}

std::expected<PrefillOutcome, LlmError> HttpEngine::prefill_prompt_cache(const LlmRequest& request,
                                                                         std::uint32_t slot, ModelType,
                                                                         bool) const {
  auto messages = build_chat_messages(request);
  if (!messages) return std::unexpected(messages.error());
  core::Json msgs = core::Json::array();
  for (const auto& m : *messages) msgs.push_back({{"role", m.role}, {"content", m.content}});
  auto c = client(read_timeout);
  auto templ = c->Post("/apply-template", auth_headers(api_key_), core::to_json_text({{"messages", msgs}}),
                       "application/json");
  if (!templ) return std::unexpected(LlmError::network(httplib::to_string(templ.error())));
  if (templ->status < 200 || templ->status > 299) {
    return std::unexpected(LlmError::server(server_error_text(templ->status, templ->body)));
  }
  auto parsed = core::parse_json(templ->body);
  if (!parsed || !parsed->contains("prompt"))
    return std::unexpected(LlmError::parse("apply-template answer"));
  std::string prompt = (*parsed)["prompt"].get<std::string>();
  core::Json body{{"prompt", prompt}, {"n_predict", 0}, {"id_slot", slot}, {"cache_prompt", true}};
  auto res = c->Post("/completion", auth_headers(api_key_), core::to_json_text(body), "application/json");
  if (!res) return std::unexpected(LlmError::network(httplib::to_string(res.error())));
  if (res->status < 200 || res->status > 299) {
    return std::unexpected(LlmError::server(server_error_text(res->status, res->body)));
  }
  auto answer = core::parse_json(res->body);
  PrefillOutcome out;
  out.slot = slot;
  out.performed = true;
  if (answer && answer->is_object()) out.prompt_tokens = answer->value("tokens_evaluated", 0u);
  return out;
}

std::expected<std::string, LlmError> HttpEngine::chat_once(const std::vector<ChatMessage>& messages,
                                                           const GenerationParams& params,
                                                           RequestAbort& abort) const {
  core::Json body = params_json(params);
  body["model"] = model_name_;
  body["stream"] = false;
  core::Json msgs = core::Json::array();
  for (const auto& m : messages) msgs.push_back({{"role", m.role}, {"content", m.content}});
  body["messages"] = msgs;
  auto c = client(read_timeout);
  if (!abort.attach(c.get())) return std::unexpected(LlmError::cancelled());
  auto res =
      c->Post("/v1/chat/completions", auth_headers(api_key_), core::to_json_text(body), "application/json");
  abort.detach();
  if (abort.aborted()) return std::unexpected(LlmError::cancelled());
  if (!res) return std::unexpected(LlmError::network(httplib::to_string(res.error())));
  if (res->status < 200 || res->status > 299) {
    return std::unexpected(LlmError::server(server_error_text(res->status, res->body)));
  }
  auto parsed = core::parse_json(res->body);
  try {
    if (parsed) return (*parsed)["choices"][0]["message"]["content"].get<std::string>();
  } catch (const std::exception&) {
  }
  return std::unexpected(LlmError::parse("chat completion answer"));
}

}  // namespace tivro::llm
