#include "app/pasteboard/paste_result.h"

#include <gtest/gtest.h>

namespace tivro::pasteboard {
namespace {

std::vector<std::string> keys(const OrderedJson& j) {
  std::vector<std::string> out;
  for (auto it = j.begin(); it != j.end(); ++it) out.push_back(it.key());
  return out;
}

TEST(PasteResultJson, NineKeysInOrderWithNullsThenTrailingFieldsOnlyWhenPresent) {
  PasteResult r;
  r.success = true;
  r.method = PasteMethod::Blocked;
  OrderedJson j = to_json(r);
  EXPECT_EQ(j.size(), 9u);
  EXPECT_TRUE(j["verified"].is_null());
  EXPECT_TRUE(j["sessionId"].is_null());
  EXPECT_EQ(j["method"], "Blocked");

  r.verified = false;
  r.dispatch_ms = 12;
  r.target_known = true;
  j = to_json(r);
  EXPECT_EQ(j.size(), 11u);
  EXPECT_EQ(j["dispatchMs"], 12);
  EXPECT_EQ(j["verified"], false);
  EXPECT_FALSE(j.contains("verificationMs"));
  EXPECT_FALSE(j.contains("targetIsSelf"));
}

TEST(PasteResultJson, KeysAreWrittenInDeclarationOrder) {
  PasteResult r;
  r.dispatch_ms = 1;
  r.verification_ms = 2;
  r.target_is_self = false;
  r.target_known = true;
  EXPECT_EQ(keys(to_json(r)),
            (std::vector<std::string>{"success", "method", "message", "sessionId", "appName", "bundleId",
                                      "language", "scriptHint", "verified", "dispatchMs", "verificationMs",
                                      "targetIsSelf", "targetKnown"}));
}

TEST(PasteCardPayload, OptionalKeysAndPairedCursorScreen) {
  AutoPasteBlockedPayload p;
  p.reason = BlockReason::UnsafeTarget;
  p.timestamp = 1234;
  p.attempt = 7;
  OrderedJson j = to_json(p);
  EXPECT_EQ(keys(j), (std::vector<std::string>{"app_name", "bundle_id", "reason", "cursor_position",
                                               "screen_size", "timestamp", "attempt"}));
  EXPECT_EQ(j["reason"], "unsafe_target");
  EXPECT_TRUE(j["cursor_position"].is_null());
  EXPECT_TRUE(j["screen_size"].is_null());

  p.cursor_position = CursorPositionPayload{1, 2};
  p.screen_size = ScreenSizePayload{100, 50, 0, 0, 2};
  p.retry_id = 3;
  p.text_copied = false;
  p.anchor = Point{5, 5};
  j = to_json(p);
  EXPECT_EQ(j.size(), 9u);
  EXPECT_EQ(j["screen_size"]["scale"], 2.0);
  EXPECT_EQ(j["text_copied"], false);
  EXPECT_FALSE(j.contains("anchor"));
}

TEST(PasteCardGeometry, OriginClampsToScreen) {
  const double s = 2;
  Rect screen{0, 0, 2000, 1000};
  auto origin = [&](Point cursor) {
    return alert_card_origin(cursor, screen, 360 * s, 134 * s, 16 * s, 24 * s);
  };
  EXPECT_EQ(origin({1000, 500}), (Point{1000 - 180 * s, 500 + 24 * s}));
  EXPECT_EQ(origin({5, 500}).x, 16 * s);                      // near left edge
  EXPECT_EQ(origin({1000, 995}).y, 1000 - 134 * s - 16 * s);  // near top edge (card space: y up)
  // A screen smaller than the card keeps the card at the lower end.
  EXPECT_EQ(alert_card_origin(Point{10, 10}, Rect{0, 0, 100, 50}, 360, 134, 16, 24), (Point{16, 16}));
  EXPECT_EQ(alert_card_origin(std::nullopt, screen, 360, 134, 16, 24), (Point{16, 16}));
}

TEST(PasteCardGeometry, FrameWithoutDisplayIsUnscaledAtMargin) {
  AutoPasteBlockedPayload p;
  EXPECT_EQ(card_frame(p), (Rect{16, 16, 360, 134}));
  auto cs = cursor_and_screen(Point{1, 1}, {});
  EXPECT_FALSE(cs.cursor_position);
  EXPECT_FALSE(cs.screen_size);
}

TEST(PasteCardGeometry, ScaleFactor) {
  EXPECT_EQ(display_scale_factor(DisplayModeInfo{1440, 2880}, 1440, 0), 2.0);
  EXPECT_EQ(display_scale_factor(DisplayModeInfo{1440, 1000}, 1440, 0), 1.0);
  EXPECT_EQ(display_scale_factor(std::nullopt, 0, 5000), 1.0);
  EXPECT_EQ(display_scale_factor(std::nullopt, 1000, 3000), 3.0);
}

TEST(PasteCardGeometry, CursorAndScreenInCardSpace) {
  // Main display 1000x800 at the origin, a second one above it (negative y).
  std::vector<DisplayInfo> displays{{Rect{0, 0, 1000, 800}, DisplayModeInfo{1000, 2000}, 0, true},
                                    {Rect{0, -600, 800, 600}, std::nullopt, 800, false}};
  auto cs = cursor_and_screen(Point{100, 700}, displays);
  ASSERT_TRUE(cs.cursor_position);
  EXPECT_EQ(cs.cursor_position->y, 100);  // bottom is 800
  EXPECT_EQ(cs.screen_size->origin_y, 0);
  EXPECT_EQ(cs.screen_size->scale, 2);
  cs = cursor_and_screen(Point{100, -100}, displays);
  EXPECT_EQ(cs.screen_size->origin_y, 800);
  EXPECT_EQ(cs.screen_size->height, 600);
  EXPECT_EQ(cs.screen_size->scale, 1);
  // Off every display: the main display.
  cs = cursor_and_screen(Point{5000, 5000}, displays);
  EXPECT_EQ(cs.screen_size->width, 1000);
}

TEST(PasteCardGeometry, Anchor) {
  Rect tall{100, 100, 400, 600};
  Rect short_window{100, 100, 400, 80};
  EXPECT_EQ(card_anchor(Point{200, 200}, tall), (Point{200, 200}));  // inside
  EXPECT_EQ(card_anchor(Point{0, 0}, tall), (Point{300, 148}));
  EXPECT_EQ(card_anchor(Point{0, 0}, short_window), (Point{300, 140}));
  EXPECT_EQ(card_anchor(std::nullopt, tall), std::nullopt);
  EXPECT_EQ(card_anchor(Point{0, 0}, std::nullopt), (Point{0, 0}));
}

}  // namespace
}  // namespace tivro::pasteboard
