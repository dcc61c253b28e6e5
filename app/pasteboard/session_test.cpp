#include "app/pasteboard/session.h"

#include <gtest/gtest.h>

#include <regex>

#include "core/json.h"
#include "core/sim_clock.h"

namespace tivro::pasteboard::session {
namespace {

using namespace std::chrono_literals;

class SessionStoreTest : public ::testing::Test {
 protected:
  std::shared_ptr<core::SimClock> clock = std::make_shared<core::SimClock>();
  PasteSessionStore store{clock};

  std::string add(std::string text = "hello") { return store.record(NewPasteSession{.original_text = text}); }
};

TEST_F(SessionStoreTest, RecordGivesUuidV4AndWallTime) {
  auto id = add();
  EXPECT_TRUE(std::regex_match(
      id, std::regex("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}")));
  auto s = store.get(id);
  ASSERT_TRUE(s);
  EXPECT_EQ(s->created_at, 1'750'000'000'000u);
  EXPECT_NE(add(), id);
}

TEST_F(SessionStoreTest, CapacityDropsOldest) {
  auto first = add("first");
  auto second = add("second");
  for (int i = 0; i < 62; ++i) add();
  EXPECT_EQ(store.size(), 64u);
  add("65th");
  EXPECT_EQ(store.size(), 64u);
  EXPECT_FALSE(store.get(first));
  EXPECT_TRUE(store.get(second));
}

TEST_F(SessionStoreTest, ChangingTextKeepsSessionAliveUnchangedTextDoesNot) {
  auto id = add();
  clock->advance(200s);
  ASSERT_TRUE(store.update_observed_text(id, {.text = "a"}));
  clock->advance(200s);  // 400 s after creation, 200 s after the last change
  ASSERT_TRUE(store.update_observed_text(id, {.text = "a"}));  // unchanged: expiry not extended
  clock->advance(99s);
  EXPECT_TRUE(store.get(id));
  clock->advance(1s);
  EXPECT_FALSE(store.get(id));
}

TEST_F(SessionStoreTest, SweepStopsAtFirstLiveSession) {
  auto front = add("front");
  clock->advance(10s);
  auto behind = add("behind");  // expires at 310 s
  clock->advance(280s);
  ASSERT_TRUE(store.update_observed_text(front, {.text = "changed"}));  // front now lives to 590 s
  clock->advance(30s);                                                  // 320 s
  EXPECT_TRUE(store.get(behind)) << "an expired session behind a live front is still served";
  clock->advance(280s);  // 600 s: both expired
  EXPECT_FALSE(store.get(front));
  EXPECT_FALSE(store.get(behind));
}

TEST_F(SessionStoreTest, UnknownIdChangesNothing) {
  auto id = add();
  EXPECT_FALSE(store.update_observed_text("nope", {.text = "x"}));
  store.set_pre_paste("nope", PrePasteSnapshot{});
  store.mark_monitor_done("nope");
  auto s = store.get(id);
  EXPECT_FALSE(s->observed_text);
  EXPECT_FALSE(s->monitor_done);
}

TEST_F(SessionStoreTest, ElementChangeAndCaptureFieldRules) {
  auto id = add();
  store.update_observed_text(id,
                             {.text = "a", .selection_start = 3u, .element_id = 5u, .capture_method = "ax"});
  auto s = store.update_observed_text(id, {.text = "b", .element_id = std::nullopt});
  EXPECT_FALSE(s->element_changed);
  EXPECT_EQ(s->capture_method, "ax");  // absent keeps the earlier value
  EXPECT_FALSE(s->selection_start);    // absent clears
  s = store.update_observed_text(id, {.text = "c", .element_id = 7u});
  EXPECT_FALSE(s->element_changed) << "5, absent, 7 is not a change";
  EXPECT_EQ(s->first_observed_element_id, 5u);

  auto other = add();
  store.update_observed_text(other, {.text = "a", .element_id = 5u});
  s = store.update_observed_text(other, {.text = "a", .element_id = 7u});
  EXPECT_TRUE(s->element_changed);
  EXPECT_EQ(s->last_observed_at, 1'750'000'000'000u);
}

TEST_F(SessionStoreTest, JsonForm) {
  auto id = add();
  auto s = store.get(id);
  OrderedJson j = to_json(*s);
  std::vector<std::string> keys;
  for (auto it = j.begin(); it != j.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{
                      "id", "originalText", "createdAt", "appName", "bundleId", "appPid", "method",
                      "observedText", "lastObservedAt", "observedElementId", "language", "scriptHint",
                      "lowConfidenceHints", "selectionStart", "selectionLength", "editingState"}));
  EXPECT_TRUE(j["lowConfidenceHints"].is_null());
  EXPECT_TRUE(j["editingState"].is_null());
  EXPECT_EQ(j["method"], "AutoPaste");

  s = store.update_observed_text(
      id, {.text = "t", .editing_state = EditingState::Settled, .capture_role = "AXTextArea"});
  j = to_json(*s);
  EXPECT_EQ(j["editingState"], "settled");
  EXPECT_EQ(j["captureRole"], "AXTextArea");
  EXPECT_FALSE(j.contains("captureMethod"));
}

TEST(LowConfidenceHintJson, RoundTripAndStrictReading) {
  LowConfidenceHint h{"teh", "the", 0.25f, 10u, std::nullopt, "whisper"};
  auto j = to_json(h);
  EXPECT_FALSE(j.contains("endMs"));
  auto back = low_confidence_hint_from_json(core::Json::parse(j.dump()));
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, h);
  EXPECT_FALSE(low_confidence_hint_from_json(core::Json{{"text", "a"}, {"confidence", 1}}));
  EXPECT_FALSE(core::parse_json(R"({"text":"a","text":"b","normalized":"a","confidence":1})"));
  LowConfidenceHint nan{"a", "a", std::nanf(""), {}, {}, {}};
  EXPECT_TRUE(to_json(nan)["confidence"].is_null());
  EXPECT_TRUE(low_confidence_hint_from_json(
      core::Json{{"text", "a"}, {"normalized", "a"}, {"confidence", 1}, {"x", 2}}));
}

}  // namespace
}  // namespace tivro::pasteboard::session
