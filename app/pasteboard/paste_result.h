#pragma once
// What a paste run hands back to the interface pages: the paste result, the outcome of a "Paste now"
// retry, the refusal of a paste and the payload of the paste card with the geometry that places it.
// Each record is written as JSON with its keys in declaration order; nothing is read back.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/json.h"

namespace tivro::pasteboard {

// Records for the interface keep their keys in declaration order.
using OrderedJson = core::Json;

enum class PasteMethod { AutoPaste, ClipboardOnly, Blocked };
const char* paste_method_name(PasteMethod method);

enum class RetryPasteOutcome { Pasted, Refused, Unavailable };
const char* retry_outcome_name(RetryPasteOutcome outcome);

enum class BlockReason { BlockedApp, SecureField, ManualRequired, UnsafeTarget };
const char* block_reason_name(BlockReason reason);

struct BlockContext {
  std::optional<std::string> app_name;
  std::optional<std::string> bundle_id;
  BlockReason reason = BlockReason::SecureField;
};

// Note for callers: `success` is true for blocked and clipboard-only pastes as well; read `method`
// and `verified` to know whether the text landed.
struct PasteResult {
  bool success = false;
  PasteMethod method = PasteMethod::ClipboardOnly;
  std::optional<std::string> message;
  std::optional<std::string> session_id;
  std::optional<std::string> app_name;
  std::optional<std::string> bundle_id;
  std::optional<std::string> language;
  std::optional<std::string> script_hint;
  std::optional<bool> verified;
  std::optional<std::uint64_t> dispatch_ms;
  std::optional<std::uint64_t> verification_ms;
  std::optional<bool> target_is_self;
  std::optional<bool> target_known;
};
OrderedJson to_json(const PasteResult& result);

struct Point {
  double x = 0;
  double y = 0;
  bool operator==(const Point&) const = default;
};

struct Rect {
  double x = 0;
  double y = 0;
  double width = 0;
  double height = 0;
  bool operator==(const Rect&) const = default;
};

struct CursorPositionPayload {
  double x = 0;
  double y = 0;
};

struct ScreenSizePayload {
  double width = 0;
  double height = 0;
  double origin_x = 0;
  double origin_y = 0;
  double scale = 1;
};

struct AutoPasteBlockedPayload {
  std::optional<std::string> app_name;
  std::optional<std::string> bundle_id;
  BlockReason reason = BlockReason::UnsafeTarget;
  std::optional<CursorPositionPayload> cursor_position;
  std::optional<ScreenSizePayload> screen_size;
  std::int64_t timestamp = 0;
  std::optional<std::uint64_t> attempt;
  std::optional<std::uint64_t> retry_id;
  std::optional<bool> text_copied;
  std::optional<Point> anchor;  // system display space; never serialised
};
OrderedJson to_json(const AutoPasteBlockedPayload& payload);

// Card constants in card-space units before scaling.
inline constexpr double kCardWidth = 360;
inline constexpr double kCardHeight = 134;
inline constexpr double kCardMargin = 16;
inline constexpr double kCardOffset = 24;
inline constexpr double kAnchorMaxBelowTop = 48;

// Where the card goes: centred over the cursor, `offset` above it, kept `margin` inside the screen;
// (margin, margin) when the cursor or screen is unknown.
Point alert_card_origin(std::optional<Point> cursor, std::optional<Rect> screen, double width, double height,
                        double margin, double offset);

// The backing scale of a display: pixels over points of its current mode, else of its bounds, at
// least 1; 1 when neither is known.
struct DisplayModeInfo {
  double width_points = 0;
  double width_pixels = 0;
};
double display_scale_factor(std::optional<DisplayModeInfo> mode, double bounds_width, double pixels_wide);

// One active display as the window system reports it (system space: origin top-left, y down).
struct DisplayInfo {
  Rect bounds;
  std::optional<DisplayModeInfo> mode;
  double pixels_wide = 0;
  bool main = false;
};

// The cursor and its screen in card space (origin bottom, y up) from the cursor and the active
// displays in system space; both absent without displays.
struct CursorAndScreen {
  std::optional<CursorPositionPayload> cursor_position;
  std::optional<ScreenSizePayload> screen_size;
};
CursorAndScreen cursor_and_screen(std::optional<Point> cursor, const std::vector<DisplayInfo>& displays);

// The anchor for native placement: the target window's centre (at most 48 below its top) when the
// cursor is outside that window, else the cursor; none without a cursor.
std::optional<Point> card_anchor(std::optional<Point> cursor, std::optional<Rect> window_frame);

// The card's frame from the payload, scaled by its screen's backing scale.
Rect card_frame(const AutoPasteBlockedPayload& payload);

}  // namespace tivro::pasteboard
