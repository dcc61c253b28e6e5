// A stand-in for the local language-model server: it accepts the command line the program passes,
// requires the per-run key from its environment (LLAMA_API_KEY) as a bearer token, and answers the
// endpoints the program uses with deterministic results. A scenario file named by
// TIVRO_FAKE_LLAMA_SCENARIO (JSON) makes it slow to start, crash, fail requests or stall a stream:
//   start_delay_ms, exit_before_listen (exit code), health_fail_count, health_fail_after_calls,
//   health_fail_for_calls, exit_after_ms,
//   chat_fail_status, chunk_delay_ms, stall_after_chunks, drop_after_chunks, reply,
//   total_slots, props_omit_total_slots, stdout_lines, stderr_lines, record_path, journal_path.

#include <httplib.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <mutex>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "core/ascii.h"

using nlohmann::json;

namespace {

json scenario = json::object();
std::string api_key;
std::mutex journal_mutex;
std::atomic<int> health_calls{0};

template <class T>
T opt(const char* key, T fallback) {
  auto it = scenario.find(key);
  if (it == scenario.end() || it->is_null()) return fallback;
  return it->get<T>();
}

void journal(const std::string& path, const std::string& body) {
  auto file = opt<std::string>("journal_path", "");
  if (file.empty()) return;
  std::lock_guard lock(journal_mutex);
  std::ofstream out(file, std::ios::app);
  out << json{{"path", path}, {"body", body}}.dump() << "\n";
}

bool authorised(const httplib::Request& req, httplib::Response& res) {
  if (api_key.empty()) return true;
  if (req.get_header_value("Authorization") == "Bearer " + api_key) return true;
  res.status = 401;
  res.set_content(R"({"error":{"code":401,"message":"Invalid API Key","type":"authentication_error"}})",
                  "application/json");
  return false;
}

std::string last_user_message(const json& body) {
  std::string text;
  if (body.contains("messages")) {
    for (const auto& m : body["messages"]) {
      if (m.value("role", "") == "user") text = m.value("content", "");
    }
  } else if (body.contains("prompt") && body["prompt"].is_string()) {
    text = body["prompt"].get<std::string>();
  }
  return text;
}

// The deterministic clean-up: trimmed, first letter upper-cased, a final full stop.
std::string reply_for(const std::string& input) {
  auto fixed = opt<std::string>("reply", "");
  if (!fixed.empty()) return fixed;
  std::string s(tivro::core::ascii_trim(input));
  if (s.empty()) return s;
  s[0] = tivro::core::ascii_to_upper(s[0]);
  char last = s.back();
  if (last != '.' && last != '!' && last != '?') s += '.';
  return s;
}

std::vector<std::string> split_chunks(const std::string& text) {
  std::vector<std::string> out;
  std::string current;
  for (char c : text) {
    current += c;
    if (c == ' ') {
      out.push_back(current);
      current.clear();
    }
  }
  if (!current.empty()) out.push_back(current);
  return out;
}

std::string sse(const json& payload) {
  return "data: " + payload.dump() + "\n\n";
}

json chunk_payload(const std::string& text) {
  return json{
      {"object", "chat.completion.chunk"},
      {"model", "tivro-llm"},
      {"choices",
       json::array({json{{"index", 0}, {"delta", json{{"content", text}}}, {"finish_reason", nullptr}}})}};
}

// Sleeps in small steps while the client is still there; false when it went away.
bool pause_while_connected(httplib::DataSink& sink, int ms) {
  auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (std::chrono::steady_clock::now() < until) {
    if (!sink.is_writable()) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return sink.is_writable();
}

}  // namespace

int main(int argc, char** argv) {
  int port = 0;
  std::string host = "127.0.0.1";
  std::string model;
  int ctx = 4096;
  int parallel = 1;
  std::vector<std::string> args(argv + 1, argv + argc);
  for (std::size_t i = 0; i < args.size(); ++i) {
    auto next = [&]() -> std::string { return i + 1 < args.size() ? args[++i] : std::string(); };
    const std::string a = args[i];
    if (a == "--port") {
      port = std::atoi(next().c_str());
    } else if (a == "--host") {
      host = next();
    } else if (a == "-m") {
      model = next();
    } else if (a == "-c") {
      ctx = std::atoi(next().c_str());
    } else if (a == "--parallel") {
      parallel = std::atoi(next().c_str());
    }
  }
  if (const char* key = std::getenv("LLAMA_API_KEY")) api_key = key;
  if (const char* path = std::getenv("TIVRO_FAKE_LLAMA_SCENARIO")) {
    std::ifstream in(path);
    if (in) scenario = json::parse(in, nullptr, false);
    if (scenario.is_discarded()) scenario = json::object();
  }

  auto record = opt<std::string>("record_path", "");
  if (!record.empty()) {
    std::ofstream out(record, std::ios::app);
    out << json{{"argv", args}, {"has_api_key_env", !api_key.empty()}, {"pid", ::getpid()}, {"ctx", ctx}}
               .dump()
        << "\n";
  }
  for (int i = 0; i < opt<int>("stdout_lines", 0); ++i) std::cout << "fake stdout line " << i << std::endl;
  for (int i = 0; i < opt<int>("stderr_lines", 0); ++i) std::cerr << "fake stderr line " << i << std::endl;
  std::cout << "ggml: fake model " << model << " loaded with n_ctx " << ctx << std::endl;

  if (int code = opt<int>("exit_before_listen", 0); code != 0) return code;
  if (int delay = opt<int>("start_delay_ms", 0); delay > 0)
    std::this_thread::sleep_for(std::chrono::milliseconds(delay));

  httplib::Server server;
  server.Get("/health", [](const httplib::Request&, httplib::Response& res) {
    int n = ++health_calls;
    int after = opt<int>("health_fail_after_calls", -1);
    bool scripted_gap = after >= 0 && n > after && n <= after + opt<int>("health_fail_for_calls", 0);
    if (n <= opt<int>("health_fail_count", 0) || scripted_gap) {
      res.status = 503;
      res.set_content(R"({"error":{"code":503,"message":"Loading model"}})", "application/json");
      return;
    }
    res.set_content(R"({"status":"ok"})", "application/json");
  });
  server.Get("/props", [&](const httplib::Request& req, httplib::Response& res) {
    if (!authorised(req, res)) return;
    json body{{"default_generation_settings", json{{"n_ctx", ctx}}}, {"model_path", model}};
    if (!opt<bool>("props_omit_total_slots", false)) body["total_slots"] = opt<int>("total_slots", parallel);
    res.set_content(body.dump(), "application/json");
  });
  server.Get("/slots", [&](const httplib::Request& req, httplib::Response& res) {
    if (!authorised(req, res)) return;
    json slots = json::array();
    for (int i = 0; i < opt<int>("total_slots", parallel); ++i)
      slots.push_back(json{{"id", i}, {"n_ctx", ctx}, {"is_processing", false}});
    res.set_content(slots.dump(), "application/json");
  });
  server.Post("/v1/chat/completions", [&](const httplib::Request& req, httplib::Response& res) {
    if (!authorised(req, res)) return;
    journal(req.path, req.body);
    if (int status = opt<int>("chat_fail_status", 0); status != 0) {
      res.status = status;
      res.set_content(R"({"error":{"code":500,"message":"scripted failure"}})", "application/json");
      return;
    }
    json body = json::parse(req.body, nullptr, false);
    if (body.is_discarded()) {
      res.status = 400;
      res.set_content(R"({"error":{"message":"bad json"}})", "application/json");
      return;
    }
    std::string reply = reply_for(last_user_message(body));
    if (!body.value("stream", false)) {
      json out{{"object", "chat.completion"},
               {"choices", json::array({json{{"index", 0},
                                             {"message", json{{"role", "assistant"}, {"content", reply}}},
                                             {"finish_reason", "stop"}}})},
               {"usage", json{{"prompt_tokens", 10}, {"completion_tokens", split_chunks(reply).size()}}}};
      res.set_content(out.dump(), "application/json");
      return;
    }
    auto chunks = std::make_shared<std::vector<std::string>>(split_chunks(reply));
    res.set_chunked_content_provider("text/event-stream", [chunks](size_t, httplib::DataSink& sink) {
      int delay = opt<int>("chunk_delay_ms", 0);
      int stall_after = opt<int>("stall_after_chunks", -1);
      int drop_after = opt<int>("drop_after_chunks", -1);
      for (std::size_t i = 0; i < chunks->size(); ++i) {
        if (static_cast<int>(i) == drop_after) return false;  // connection closed mid-stream
        if (static_cast<int>(i) == stall_after) {
          pause_while_connected(sink, opt<int>("stall_ms", 60'000));
          return false;
        }
        std::string data = sse(chunk_payload((*chunks)[i]));
        if (!sink.write(data.data(), data.size())) return false;
        if (delay > 0 && !pause_while_connected(sink, delay)) return false;
      }
      json last{{"object", "chat.completion.chunk"},
                {"choices",
                 json::array({json{{"index", 0}, {"delta", json::object()}, {"finish_reason", "stop"}}})},
                {"timings", json{{"prompt_n", 10}, {"predicted_n", chunks->size()}}}};
      std::string tail = sse(last) + "data: [DONE]\n\n";
      sink.write(tail.data(), tail.size());
      sink.done();
      return true;
    });
  });
  server.Post("/completion", [&](const httplib::Request& req, httplib::Response& res) {
    if (!authorised(req, res)) return;
    journal(req.path, req.body);
    json body = json::parse(req.body, nullptr, false);
    if (body.is_discarded()) body = json::object();
    int n_predict = body.value("n_predict", -1);
    std::string prompt = body.value("prompt", "");
    json out{{"content", n_predict == 0 ? std::string() : reply_for(prompt)},
             {"id_slot", body.value("id_slot", 0)},
             {"tokens_evaluated", split_chunks(prompt).size()},
             {"tokens_cached", 0}};
    res.set_content(out.dump(), "application/json");
  });
  server.Post("/apply-template", [&](const httplib::Request& req, httplib::Response& res) {
    if (!authorised(req, res)) return;
    json body = json::parse(req.body, nullptr, false);
    std::string prompt;
    if (!body.is_discarded() && body.contains("messages")) {
      for (const auto& m : body["messages"]) {
        prompt += "<|im_start|>" + m.value("role", "") + "\n" + m.value("content", "") + "<|im_end|>\n";
      }
    }
    prompt += "<|im_start|>assistant\n";
    res.set_content(json{{"prompt", prompt}}.dump(), "application/json");
  });
  server.Post("/tokenize", [&](const httplib::Request& req, httplib::Response& res) {
    if (!authorised(req, res)) return;
    json body = json::parse(req.body, nullptr, false);
    std::string content = body.is_discarded() ? std::string() : body.value("content", "");
    json tokens = json::array();
    for (std::size_t i = 0; i < split_chunks(content).size(); ++i) tokens.push_back(static_cast<int>(i + 1));
    res.set_content(json{{"tokens", tokens}}.dump(), "application/json");
  });
  server.Post("/embedding", [&](const httplib::Request& req, httplib::Response& res) {
    if (!authorised(req, res)) return;
    json body = json::parse(req.body, nullptr, false);
    std::string content = body.is_discarded() ? std::string() : body.value("content", "");
    std::size_t h = std::hash<std::string>{}(content);
    json vec = json::array();
    for (int i = 0; i < 8; ++i) vec.push_back(static_cast<double>((h >> (i * 4)) & 0xF) / 15.0);
    res.set_content(json{{"embedding", vec}}.dump(), "application/json");
  });

  if (int after = opt<int>("exit_after_ms", 0); after > 0) {
    std::thread([after] {
      std::this_thread::sleep_for(std::chrono::milliseconds(after));
      std::cerr << "fake server: scripted crash" << std::endl;
      std::_Exit(3);
    }).detach();
  }
  if (!server.bind_to_port(host, port)) {
    std::cerr << "error: failed to bind " << host << ":" << port << std::endl;
    return 1;
  }
  std::cout << "main: server is listening on http://" << host << ":" << port << std::endl;
  server.listen_after_bind();
  return 0;
}
