#include "speech-bridge/ctc.h"

#include <cmath>
#include <cstdlib>
#include <limits>
#include <memory>
#include <nlohmann/json.hpp>

#include "core/ascii.h"
#include "core/log.h"
#include "speech-bridge/speech_bridge.h"

namespace tivro::speech_bridge {

namespace {

constexpr std::string_view kDomain = "ParakeetCTCBridge";
TIVRO_DEFINE_LOGGER("tivro::speech_bridge::parakeet_ctc");

BridgeError processing(std::string what) {
  return {std::string(kDomain), -10, "ASR processing failed: " + what};
}

// Frames per window and the half of the overlap, in frames: each seam is cut at the overlap's middle
// so that the second of audio two windows share is transcribed once.
constexpr std::int64_t kSeamFrames =
    static_cast<std::int64_t>((kCtcWindowSamples - kCtcStepSamples) / 2 / kCtcFrameSamples);

}  // namespace

std::vector<EmittedToken> greedy_ctc_decode(const MultiArray& logits, std::int64_t blank_id) {
  std::vector<EmittedToken> out;
  if (logits.shape.size() < 3) return out;
  const std::int64_t frames = logits.shape[1], classes = logits.shape[2];
  std::int64_t previous = -1;
  for (std::int64_t t = 0; t < frames; ++t) {
    float best_value = -std::numeric_limits<float>::infinity();
    std::int64_t best = 0;
    for (std::int64_t v = 0; v < classes; ++v) {
      const float value = logits.values[static_cast<std::size_t>(t * classes + v)];
      if (value > best_value) {
        best_value = value;
        best = v;
      }
    }
    if (best != blank_id && best != previous) out.push_back({best, t});
    previous = best;
  }
  return out;
}

std::string tokens_to_text(const std::vector<EmittedToken>& tokens,
                           const std::map<std::int64_t, std::string>& vocabulary) {
  std::string text;
  for (const auto& t : tokens) {
    auto it = vocabulary.find(t.id);
    if (it != vocabulary.end()) text += it->second;
  }
  std::string spaced;
  constexpr std::string_view kMark = "\xE2\x96\x81";
  for (std::size_t i = 0; i < text.size();) {
    if (text.compare(i, kMark.size(), kMark) == 0) {
      spaced.push_back(' ');
      i += kMark.size();
    } else {
      spaced.push_back(text[i++]);
    }
  }
  return std::string(core::ascii_trim(spaced));
}

std::vector<std::pair<std::size_t, std::size_t>> ctc_windows(std::size_t count) {
  std::vector<std::pair<std::size_t, std::size_t>> windows;
  if (count == 0) return windows;
  if (count <= kCtcWindowSamples) return {{0, count}};
  for (std::size_t start = 0;; start += kCtcStepSamples) {
    const std::size_t length = std::min(kCtcWindowSamples, count - start);
    windows.emplace_back(start, length);
    if (start + kCtcWindowSamples >= count) break;
  }
  return windows;
}

BridgeResult<std::vector<EmittedToken>> TivroCtcZhCnManager::transcribe_chunk(
    std::span<const float> window) const {
  std::lock_guard lock(executor_);
  std::vector<float> padded(kCtcWindowSamples, 0.0f);
  const std::size_t used = std::min(window.size(), kCtcWindowSamples);
  std::copy_n(window.begin(), used, padded.begin());
  Features pre_in;
  pre_in["audio_signal"] = MultiArray{{1, static_cast<std::int64_t>(kCtcWindowSamples)}, std::move(padded)};
  pre_in["audio_length"] = MultiArray{{1}, {static_cast<float>(used)}};
  auto pre = models_.preprocessor.predict(pre_in);
  if (!pre) return std::unexpected(pre.error());
  if (!pre->count("mel") || !pre->count("mel_length")) {
    return std::unexpected(processing("Failed to extract mel or mel_length from CTC preprocessor"));
  }
  auto enc = models_.encoder.predict({{"audio_signal", pre->at("mel")}, {"length", pre->at("mel_length")}});
  if (!enc) return std::unexpected(enc.error());
  if (!enc->count("encoder_output"))
    return std::unexpected(processing("Failed to extract encoder_output from CTC encoder"));
  auto dec = models_.decoder.predict({{"encoder_output", enc->at("encoder_output")}});
  if (!dec) return std::unexpected(dec.error());
  if (!dec->count("ctc_logits"))
    return std::unexpected(processing("Failed to extract ctc_logits from CTC decoder"));
  return greedy_ctc_decode(dec->at("ctc_logits"), models_.blank_id);
}

BridgeResult<std::string> TivroCtcZhCnManager::transcribe(std::span<const float> samples) const {
  const auto windows = ctc_windows(samples.size());
  std::vector<std::string> texts;
  for (std::size_t w = 0; w < windows.size(); ++w) {
    const auto [start, length] = windows[w];
    auto tokens = wait_for_async<std::vector<EmittedToken>>(
        [&] { return transcribe_chunk(samples.subspan(start, length)); });
    if (!tokens) return std::unexpected(tokens.error());
    if (windows.size() > 1) {
      // Keep the shared second once: the earlier window up to the overlap's middle, the later one
      // from there on.
      const std::int64_t last_frame =
          static_cast<std::int64_t>(kCtcStepSamples / kCtcFrameSamples) + kSeamFrames;
      std::erase_if(*tokens, [&](const EmittedToken& t) {
        return (w > 0 && t.frame < kSeamFrames) || (w + 1 < windows.size() && t.frame >= last_frame);
      });
    }
    auto text = tokens_to_text(*tokens, models_.vocabulary);
    if (!text.empty()) texts.push_back(std::move(text));
  }
  std::string joined;
  for (std::size_t i = 0; i < texts.size(); ++i) {
    if (i > 0) joined += ' ';
    joined += texts[i];
  }
  return joined;
}

namespace {

struct ParakeetCTCContext {
  std::unique_ptr<TivroCtcZhCnManager> manager;
};
using Handle = std::shared_ptr<ParakeetCTCContext>;

BridgeResult<std::string> encode_ctc_result(const std::string& text) {
  try {
    std::string json = nlohmann::json{{"text", text}}.dump();
    std::string escaped;
    for (char c : json) {
      if (c == '/')
        escaped += "\\/";
      else
        escaped += c;
    }
    return escaped;
  } catch (const nlohmann::json::exception&) {
    return std::unexpected(family_error(kDomain, -5, "Failed to encode CTC response JSON."));
  }
}

}  // namespace
}  // namespace tivro::speech_bridge

using namespace tivro::speech_bridge;

extern "C" {

bool parakeet_ctc_supported(void) {
  return true;
}

void* parakeet_ctc_create(const char* model_id, int32_t compute_units, char** error) {
  auto id = input_text(model_id);
  if (!id) {
    export_error(family_error(kDomain, -2, "Invalid model id pointer."), error);
    return nullptr;
  }
  const auto units = map_compute_units(compute_units);
  if (id->find("zh") == std::string::npos) {
    export_error(family_error(kDomain, -100, "Unknown CTC language variant in model ID: " + *id), error);
    return nullptr;
  }
  logger()->info("ParakeetCTCBridge: loading Mandarin CTC models for {}", *id);
  auto models = wait_for_async<TivroCtcZhCnModels>([units]() -> BridgeResult<TivroCtcZhCnModels> {
    const auto folder = ctc_default_cache_directory();
    if (auto done = download_ctc_models(folder); !done) return std::unexpected(done.error());
    auto loaded = load_ctc_models(folder, units);
    if (loaded) return loaded;
    // A cached set that no longer loads (a damaged file) is fetched once more instead of failing
    // every later start.
    logger()->warn("ParakeetCTCBridge: cached models failed to load; fetching them again: {}",
                   loaded.error().description);
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
    if (auto done = download_ctc_models(folder); !done) return std::unexpected(done.error());
    return load_ctc_models(folder, units);
  });
  if (!models) {
    export_error(models.error(), error);
    return nullptr;
  }
  auto context = std::make_shared<ParakeetCTCContext>();
  context->manager = std::make_unique<TivroCtcZhCnManager>(std::move(*models));
  logger()->info("ParakeetCTCBridge: CTC context ready for {}", *id);
  return new Handle(std::move(context));
}

char* parakeet_ctc_transcribe(void* handle, const float* samples, intptr_t count, char** error) {
  if (handle == nullptr) {
    export_error(family_error(kDomain, -3, "Parakeet CTC context handle is null."), error);
    return nullptr;
  }
  if (samples == nullptr || count < 0) {
    export_error(family_error(kDomain, -4, "Invalid sample buffer."), error);
    return nullptr;
  }
  Handle context = *static_cast<Handle*>(handle);
  std::vector<float> copy(samples, samples + count);
  auto text = context->manager->transcribe(copy);
  if (!text) {
    export_error(text.error(), error);
    return nullptr;
  }
  auto json = encode_ctc_result(*text);
  if (!json) {
    export_error(json.error(), error);
    return nullptr;
  }
  return copy_c_string(*json);
}

void parakeet_ctc_free(void* handle) {
  if (handle != nullptr) delete static_cast<Handle*>(handle);
}

}  // extern "C"
