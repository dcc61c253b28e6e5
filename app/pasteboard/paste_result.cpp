#include "app/pasteboard/paste_result.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "core/enum_text.h"

namespace tivro::pasteboard {
namespace {

template <class T>
OrderedJson or_null(const std::optional<T>& value) {
  return value ? OrderedJson(*value) : OrderedJson(nullptr);
}

}  // namespace

const char* paste_method_name(PasteMethod method) {
  static constexpr auto kTexts =
      core::make_enum_texts<PasteMethod>("PasteMethod", "AutoPaste", "ClipboardOnly", "Blocked");
  return kTexts.text(method).data();
}

const char* retry_outcome_name(RetryPasteOutcome outcome) {
  static constexpr auto kTexts =
      core::make_enum_texts<RetryPasteOutcome>("RetryPasteOutcome", "pasted", "refused", "unavailable");
  return kTexts.text(outcome).data();
}

const char* block_reason_name(BlockReason reason) {
  static constexpr auto kTexts = core::make_enum_texts<BlockReason>(
      "BlockReason", "blocked_app", "secure_field", "manual_required", "unsafe_target");
  return kTexts.text(reason).data();
}

OrderedJson to_json(const PasteResult& r) {
  OrderedJson j = OrderedJson::object();
  j["success"] = r.success;
  j["method"] = paste_method_name(r.method);
  j["message"] = or_null(r.message);
  j["sessionId"] = or_null(r.session_id);
  j["appName"] = or_null(r.app_name);
  j["bundleId"] = or_null(r.bundle_id);
  j["language"] = or_null(r.language);
  j["scriptHint"] = or_null(r.script_hint);
  j["verified"] = or_null(r.verified);
  if (r.dispatch_ms) j["dispatchMs"] = *r.dispatch_ms;
  if (r.verification_ms) j["verificationMs"] = *r.verification_ms;
  if (r.target_is_self) j["targetIsSelf"] = *r.target_is_self;
  if (r.target_known) j["targetKnown"] = *r.target_known;
  return j;
}

OrderedJson to_json(const AutoPasteBlockedPayload& p) {
  OrderedJson j = OrderedJson::object();
  j["app_name"] = or_null(p.app_name);
  j["bundle_id"] = or_null(p.bundle_id);
  j["reason"] = block_reason_name(p.reason);
  if (p.cursor_position && p.screen_size) {
    j["cursor_position"] = {{"x", p.cursor_position->x}, {"y", p.cursor_position->y}};
    j["screen_size"] = {{"width", p.screen_size->width},
                        {"height", p.screen_size->height},
                        {"origin_x", p.screen_size->origin_x},
                        {"origin_y", p.screen_size->origin_y},
                        {"scale", p.screen_size->scale}};
  } else {
    j["cursor_position"] = nullptr;
    j["screen_size"] = nullptr;
  }
  j["timestamp"] = p.timestamp;
  if (p.attempt) j["attempt"] = *p.attempt;
  if (p.retry_id) j["retry_id"] = *p.retry_id;
  if (p.text_copied) j["text_copied"] = *p.text_copied;
  return j;
}

Point alert_card_origin(std::optional<Point> cursor, std::optional<Rect> screen, double width, double height,
                        double margin, double offset) {
  if (!cursor || !screen) return {margin, margin};
  double min_x = screen->x + margin;
  double max_x = std::max(screen->x + screen->width - width - margin, min_x);
  double min_y = screen->y + margin;
  double max_y = std::max(screen->y + screen->height - height - margin, min_y);
  return {std::clamp(cursor->x - width * 0.5, min_x, max_x), std::clamp(cursor->y + offset, min_y, max_y)};
}

double display_scale_factor(std::optional<DisplayModeInfo> mode, double bounds_width, double pixels_wide) {
  if (mode && mode->width_points != 0) return std::max(mode->width_pixels / mode->width_points, 1.0);
  if (bounds_width > 0) return std::max(pixels_wide / bounds_width, 1.0);
  return 1.0;
}

CursorAndScreen cursor_and_screen(std::optional<Point> cursor, const std::vector<DisplayInfo>& displays) {
  if (!cursor || displays.empty()) return {};
  double bottom = std::numeric_limits<double>::lowest();
  for (const auto& d : displays) bottom = std::max(bottom, d.bounds.y + d.bounds.height);
  if (!std::isfinite(bottom)) return {};
  const DisplayInfo* screen = nullptr;
  for (const auto& d : displays) {
    const Rect& b = d.bounds;
    if (cursor->x >= b.x && cursor->x <= b.x + b.width && cursor->y >= b.y && cursor->y <= b.y + b.height) {
      screen = &d;
      break;
    }
  }
  if (!screen) {
    for (const auto& d : displays)
      if (d.main) screen = &d;
    if (!screen) screen = &displays.front();
  }
  const Rect& b = screen->bounds;
  CursorAndScreen out;
  out.cursor_position = CursorPositionPayload{cursor->x, bottom - cursor->y};
  out.screen_size = ScreenSizePayload{b.width, b.height, b.x, bottom - (b.y + b.height),
                                      display_scale_factor(screen->mode, b.width, screen->pixels_wide)};
  return out;
}

std::optional<Point> card_anchor(std::optional<Point> cursor, std::optional<Rect> frame) {
  if (!cursor) return std::nullopt;
  if (frame && frame->width > 0 && frame->height > 0) {
    bool inside = cursor->x >= frame->x && cursor->x <= frame->x + frame->width && cursor->y >= frame->y &&
                  cursor->y <= frame->y + frame->height;
    if (!inside)
      return Point{frame->x + frame->width * 0.5,
                   frame->y + std::min(frame->height * 0.5, kAnchorMaxBelowTop)};
  }
  return cursor;
}

Rect card_frame(const AutoPasteBlockedPayload& payload) {
  double s = payload.screen_size ? payload.screen_size->scale : 1.0;
  double width = kCardWidth * s;
  double height = kCardHeight * s;
  std::optional<Point> cursor;
  std::optional<Rect> screen;
  if (payload.cursor_position && payload.screen_size) {
    cursor = Point{payload.cursor_position->x, payload.cursor_position->y};
    const auto& sc = *payload.screen_size;
    screen = Rect{sc.origin_x, sc.origin_y, sc.width, sc.height};
  }
  Point origin = alert_card_origin(cursor, screen, width, height, kCardMargin * s, kCardOffset * s);
  return {origin.x, origin.y, width, height};
}

}  // namespace tivro::pasteboard
