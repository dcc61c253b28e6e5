#include "app/asr/engines/parakeet_pack/bridge_json.h"

#include <gtest/gtest.h>

namespace tivro::asr::engines::parakeet_pack {
namespace {

constexpr std::string_view kLibraryResult =
    R"({"text":"hi 1/2","confidence":0.9,"duration_ms":1000,"processing_ms":20,"rtfx":50,)"
    R"("segments":[{"start_ms":0,"end_ms":1000,"text":"hi 1/2","confidence":0.9,)"
    R"("words":[{"word":"hi","start_ms":0,"end_ms":500,"confidence":0.8}]}],"metrics":{"x":1}})";

TEST(BridgeResponse, ReadsTheLibraryResultWithBoostingOff) {
  auto r = parse_bridge_response(kLibraryResult);
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ(r->text, "hi 1/2");
  EXPECT_EQ(r->duration_ms, 1000u);
  EXPECT_FALSE(r->ctc_boosting_enabled);
  EXPECT_EQ(r->ctc_vocabulary_term_count, 0u);
  EXPECT_TRUE(r->ctc_detected_terms.empty());
  ASSERT_EQ(r->segments.size(), 1u);
  ASSERT_TRUE(r->segments[0].words);
  EXPECT_EQ((*r->segments[0].words)[0].word, "hi");
  auto t = to_transcription(*r);
  EXPECT_FALSE(t.vocabulary_boost);
  EXPECT_EQ(t.segments[0].words->front().end_ms, 500u);

  auto nulls = parse_bridge_response(
      R"({"text":"a","duration_ms":1,"processing_ms":1,"detected_language":null,"confidence":null,)"
      R"("segments":[{"start_ms":0,"end_ms":1,"text":"a","words":null}]})");
  ASSERT_TRUE(nulls);
  EXPECT_FALSE(nulls->segments[0].words);
}

TEST(BridgeResponse, RefusesMalformedDocuments) {
  const std::string_view bad[] = {
      R"({"text":"a","duration_ms":1})",                               // no processing_ms
      R"({"text":"a","duration_ms":-1,"processing_ms":1})",            // negative
      R"({"text":"a","duration_ms":12.5,"processing_ms":1})",          // fractional
      R"({"text":"a","text":"b","duration_ms":1,"processing_ms":1})",  // repeated key
      R"({"text":"a","duration_ms":1,"processing_ms":1,"ctc_detected_terms":null})",
      R"({"text":"a","duration_ms":1,"processing_ms":1,"segments":[{"start_ms":0,"end_ms":1,)"
      R"("text":"a","words":[{"word":"x","start_ms":0,"end_ms":1}]}]})",  // word without confidence
      R"({"text":1,"duration_ms":1,"processing_ms":1})",
  };
  for (auto doc : bad) EXPECT_FALSE(parse_bridge_response(doc)) << doc;
}

TEST(BridgeReaders, CtcAndManifestNeedTheirOneKey) {
  EXPECT_EQ(parse_ctc_response(R"({"text":"你好","other":[1]})")->text, "你好");
  EXPECT_FALSE(parse_ctc_response(R"({"txt":"a"})"));
  EXPECT_EQ(parse_manifest(R"({"id":"parakeet-tdt-0.6b-v3","files":{}})")->id, "parakeet-tdt-0.6b-v3");
  EXPECT_FALSE(parse_manifest(R"({"id":3})"));
}

}  // namespace
}  // namespace tivro::asr::engines::parakeet_pack
