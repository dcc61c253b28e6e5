#include "app/pasteboard/focus_capture.h"

#include "app/base/sanitization.h"
#include "app/pasteboard/reliability.h"
#include "core/log.h"

namespace tivro::pasteboard {
namespace {

using namespace std::chrono_literals;

std::string hashed(const std::optional<std::string>& s) {
  return s ? utils::sanitization::hash_identifier(*s) : std::string("none");
}

}  // namespace

core::Task<FocusedBeforeCapture> spawn_focused_before_capture(core::Runtime& runtime, SnapshotReader read,
                                                              std::optional<std::string> bundle_id,
                                                              std::optional<std::string> app_name) {
  return runtime.spawn(
      [&runtime, read = std::move(read), bundle_id, app_name](std::stop_token stop) {
        auto& clock = runtime.clock();
        FocusedBeforeCapture out;
        out.bundle_id = bundle_id;
        out.app_name = app_name;
        out.budget_ms = focused_snapshot_likely_unavailable(bundle_id, app_name) ? kCaptureBudgetUnreliableMs
                                                                                 : kCaptureBudgetMs;
        const auto budget = std::chrono::milliseconds(out.budget_ms);
        const auto start = clock.now();
        auto left = [&] {
          auto spent = clock.now() - start;
          return spent >= budget ? core::Clock::duration::zero() : budget - spent;
        };
        for (int read_no = 0; read_no < 3 && !stop.stop_requested(); ++read_no) {
          if (left() == core::Clock::duration::zero()) break;
          if (read_no > 0) {
            auto wait = std::min<core::Clock::duration>(40ms, left());
            if (wait > core::Clock::duration::zero() && !clock.sleep_for(wait, stop)) break;
          }
          if (left() == core::Clock::duration::zero()) break;
          ++out.attempts;
          auto limit = std::min<core::Clock::duration>(120ms, left());
          auto task = runtime.spawn_blocking([read] { return read(); }, "focused control read");
          auto got = task.wait_for(clock, limit, stop);
          if (got && *got) {
            out.snapshot = std::move(**got);
            break;
          }
        }
        out.elapsed_ms = static_cast<std::uint64_t>(
            std::chrono::duration_cast<std::chrono::milliseconds>(clock.now() - start).count());
        return out;
      },
      "focused control capture");
}

FocusedBeforeStatus resolve_focused_before_snapshot(FocusedBeforeState& state, core::Clock& clock,
                                                    bool verbose_logs) {
  if (state.snapshot) return FocusedBeforeStatus::Captured;
  if (!state.task) return FocusedBeforeStatus::NoCapture;
  auto task = std::move(*state.task);
  state.task.reset();
  auto result = task.wait_until(clock, core::Clock::time_point::max());
  auto log = core::log::get("tivro::pasteboard");
  if (!result) {
    log->debug("Focused snapshot: capture(before) task join failed error={}", result.error().message);
    return FocusedBeforeStatus::CaptureFailed;
  }
  if (result->elapsed_ms >= 150 || verbose_logs)
    log->info(
        "Focused snapshot: capture(before) bundle={} app={} budget_ms={} got_snapshot={} attempts={} "
        "elapsed_ms={}",
        hashed(result->bundle_id), hashed(result->app_name), result->budget_ms, result->snapshot.has_value(),
        result->attempts, result->elapsed_ms);
  state.snapshot = std::move(result->snapshot);
  return state.snapshot ? FocusedBeforeStatus::Captured : FocusedBeforeStatus::CaptureFailed;
}

}  // namespace tivro::pasteboard
