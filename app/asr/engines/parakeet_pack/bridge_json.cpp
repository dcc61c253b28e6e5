#include "app/asr/engines/parakeet_pack/bridge_json.h"

#include <cmath>

#include "core/json.h"

namespace tivro::asr::engines::parakeet_pack {

namespace {

using core::Json;
template <class T>
using Parsed = std::expected<T, ParseError>;

ParseError error(std::string message) {
  return ParseError{ParseErrorKind::Shape, std::move(message)};
}

const Json* find(const Json& object, std::string_view key) {
  auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

Parsed<std::string> as_string(const Json& v, std::string_view key) {
  if (!v.is_string()) return std::unexpected(error("field '" + std::string(key) + "': expected a string"));
  return v.get<std::string>();
}

Parsed<std::uint64_t> as_count(const Json& v, std::string_view key) {
  if (v.is_number_unsigned()) return v.get<std::uint64_t>();
  if (v.is_number_integer() && v.get<std::int64_t>() >= 0) return v.get<std::uint64_t>();
  return std::unexpected(error("field '" + std::string(key) + "': expected a non-negative integer"));
}

Parsed<float> as_float(const Json& v, std::string_view key) {
  if (!v.is_number()) return std::unexpected(error("field '" + std::string(key) + "': expected a number"));
  return static_cast<float>(v.get<double>());
}

Parsed<bool> as_bool(const Json& v, std::string_view key) {
  if (!v.is_boolean()) return std::unexpected(error("field '" + std::string(key) + "': expected a boolean"));
  return v.get<bool>();
}

Parsed<std::vector<std::string>> as_strings(const Json& v, std::string_view key) {
  if (!v.is_array()) return std::unexpected(error("field '" + std::string(key) + "': expected an array"));
  std::vector<std::string> out;
  for (const auto& item : v) {
    auto s = as_string(item, key);
    if (!s) return std::unexpected(s.error());
    out.push_back(std::move(*s));
  }
  return out;
}

template <class F>
auto required(const Json& object, std::string_view key, F read) -> decltype(read(object, key)) {
  const Json* v = find(object, key);
  if (v == nullptr) return std::unexpected(error("missing field '" + std::string(key) + "'"));
  return read(*v, key);
}

Parsed<Json> parse_object(std::string_view text) {
  auto parsed = core::parse_json(text);
  if (!parsed) return core::fail(ParseErrorKind::Syntax, std::move(parsed.error().message));
  if (!parsed->is_object()) return std::unexpected(error("expected a JSON object"));
  return std::move(*parsed);
}

#define READ_OR_FAIL(target, expr)                     \
  do {                                                 \
    auto read_ = (expr);                               \
    if (!read_) return std::unexpected(read_.error()); \
    target = std::move(*read_);                        \
  } while (false)

Parsed<BridgeWord> read_word(const Json& v) {
  if (!v.is_object()) return std::unexpected(error("word: expected an object"));
  BridgeWord w;
  READ_OR_FAIL(w.word, required(v, "word", as_string));
  READ_OR_FAIL(w.start_ms, required(v, "start_ms", as_count));
  READ_OR_FAIL(w.end_ms, required(v, "end_ms", as_count));
  READ_OR_FAIL(w.confidence, required(v, "confidence", as_float));
  return w;
}

Parsed<BridgeSegment> read_segment(const Json& v) {
  if (!v.is_object()) return std::unexpected(error("segment: expected an object"));
  BridgeSegment s;
  READ_OR_FAIL(s.start_ms, required(v, "start_ms", as_count));
  READ_OR_FAIL(s.end_ms, required(v, "end_ms", as_count));
  READ_OR_FAIL(s.text, required(v, "text", as_string));
  if (const Json* c = find(v, "confidence"); c != nullptr && !c->is_null()) {
    READ_OR_FAIL(s.confidence, as_float(*c, "confidence"));
  }
  if (const Json* words = find(v, "words"); words != nullptr && !words->is_null()) {
    if (!words->is_array()) return std::unexpected(error("field 'words': expected an array"));
    std::vector<BridgeWord> list;
    for (const auto& item : *words) {
      auto w = read_word(item);
      if (!w) return std::unexpected(w.error());
      list.push_back(std::move(*w));
    }
    s.words = std::move(list);
  }
  return s;
}

}  // namespace

std::expected<BridgeResponse, ParseError> parse_bridge_response(std::string_view text) {
  auto parsed = parse_object(text);
  if (!parsed) return std::unexpected(parsed.error());
  const Json& j = *parsed;
  BridgeResponse r;
  READ_OR_FAIL(r.text, required(j, "text", as_string));
  if (const Json* v = find(j, "detected_language"); v != nullptr && !v->is_null()) {
    READ_OR_FAIL(r.detected_language, as_string(*v, "detected_language"));
  }
  if (const Json* v = find(j, "confidence"); v != nullptr && !v->is_null()) {
    READ_OR_FAIL(r.confidence, as_float(*v, "confidence"));
  }
  READ_OR_FAIL(r.duration_ms, required(j, "duration_ms", as_count));
  READ_OR_FAIL(r.processing_ms, required(j, "processing_ms", as_count));
  if (const Json* v = find(j, "segments")) {
    if (!v->is_array()) return std::unexpected(error("field 'segments': expected an array"));
    for (const auto& item : *v) {
      auto s = read_segment(item);
      if (!s) return std::unexpected(s.error());
      r.segments.push_back(std::move(*s));
    }
  }
  if (const Json* v = find(j, "ctc_detected_terms"))
    READ_OR_FAIL(r.ctc_detected_terms, as_strings(*v, "ctc_detected_terms"));
  if (const Json* v = find(j, "ctc_applied_terms"))
    READ_OR_FAIL(r.ctc_applied_terms, as_strings(*v, "ctc_applied_terms"));
  if (const Json* v = find(j, "ctc_boosting_enabled"))
    READ_OR_FAIL(r.ctc_boosting_enabled, as_bool(*v, "ctc_boosting_enabled"));
  if (const Json* v = find(j, "ctc_vocabulary_term_count"))
    READ_OR_FAIL(r.ctc_vocabulary_term_count, as_count(*v, "ctc_vocabulary_term_count"));
  if (const Json* v = find(j, "ctc_transcript_changed"))
    READ_OR_FAIL(r.ctc_transcript_changed, as_bool(*v, "ctc_transcript_changed"));
  return r;
}

std::expected<CtcResponse, ParseError> parse_ctc_response(std::string_view text) {
  auto parsed = parse_object(text);
  if (!parsed) return std::unexpected(parsed.error());
  CtcResponse r;
  READ_OR_FAIL(r.text, required(*parsed, "text", as_string));
  return r;
}

std::expected<Manifest, ParseError> parse_manifest(std::string_view text) {
  auto parsed = parse_object(text);
  if (!parsed) return std::unexpected(parsed.error());
  Manifest m;
  READ_OR_FAIL(m.id, required(*parsed, "id", as_string));
  return m;
}

core::asr::AsrTranscription to_transcription(const BridgeResponse& r) {
  core::asr::AsrTranscription t;
  t.text = r.text;
  t.language = r.detected_language;
  t.processing_ms = r.processing_ms;
  for (const auto& s : r.segments) {
    core::asr::AsrSegment seg;
    seg.text = s.text;
    seg.start_ms = s.start_ms;
    seg.end_ms = s.end_ms;
    seg.confidence = s.confidence;
    if (s.words) {
      std::vector<core::asr::AsrWord> words;
      for (const auto& w : *s.words) {
        words.push_back({w.word, std::nullopt, w.start_ms, w.end_ms, std::clamp(w.confidence, 0.0f, 1.0f)});
      }
      seg.words = std::move(words);
    }
    t.segments.push_back(std::move(seg));
  }
  if (r.ctc_boosting_enabled) {
    t.vocabulary_boost =
        core::asr::VocabularyBoostMetadata{true, r.ctc_vocabulary_term_count, r.ctc_detected_terms,
                                           r.ctc_applied_terms, r.ctc_transcript_changed};
  }
  return t;
}

}  // namespace tivro::asr::engines::parakeet_pack
