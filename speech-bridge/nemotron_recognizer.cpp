#include "speech-bridge/nemotron_recognizer.h"

#include <cmath>

#include "core/atomic_file.h"

namespace tivro::speech_bridge {

namespace {
BridgeError recognizer_error(std::string text) {
  return {"NemotronRecognizer", -1, std::move(text)};
}
}  // namespace

BridgeResult<void> NemotronRecognizer::load_models(const std::filesystem::path& folder) {
  std::lock_guard lock(mutex_);
  if (auto text = core::read_file(folder / "simulation.json")) {
    auto script = nlohmann::json::parse(*text, nullptr, false);
    if (script.is_discarded() || !script.is_object())
      return std::unexpected(recognizer_error("Model configuration is damaged"));
    if (script.contains("fail_load"))
      return std::unexpected(recognizer_error(script["fail_load"].get<std::string>()));
    script_ = std::move(script);
  }
  return {};
}

void NemotronRecognizer::reset() {
  std::lock_guard lock(mutex_);
  voiced_ = false;
  samples_ = 0;
}

void NemotronRecognizer::set_language(std::optional<std::string> language) {
  std::lock_guard lock(mutex_);
  language_ = std::move(language);
}

BridgeResult<std::string> NemotronRecognizer::process(std::span<const float> samples) {
  std::lock_guard lock(mutex_);
  if (script_.contains("fail")) return std::unexpected(recognizer_error(script_["fail"].get<std::string>()));
  for (float s : samples) voiced_ = voiced_ || std::fabs(s) > 0.001f;
  samples_ += samples.size();
  return std::string();
}

BridgeResult<std::string> NemotronRecognizer::finish() {
  std::lock_guard lock(mutex_);
  if (!voiced_) return std::string();
  const auto& texts = script_.value("texts", nlohmann::json::object());
  if (language_ && texts.contains(*language_)) return texts[*language_].get<std::string>();
  return script_.value("text", std::string(" hallo nemotron \n"));
}

std::optional<std::string> NemotronRecognizer::detected_language() const {
  std::lock_guard lock(mutex_);
  if (language_) return language_;
  if (script_.contains("language") && script_["language"].is_string())
    return script_["language"].get<std::string>();
  return std::nullopt;
}

}  // namespace tivro::speech_bridge
