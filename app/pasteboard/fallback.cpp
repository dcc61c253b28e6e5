#include "app/pasteboard/fallback.h"

#include <fmt/format.h>

#include "core/log.h"

namespace tivro::pasteboard {
namespace {

TIVRO_DEFINE_LOGGER("tivro::pasteboard");

}  // namespace

core::Task<BlockDetection> spawn_block_detection_preflight_task(core::Runtime& runtime, BlockCheck check,
                                                                ManualAccessibilityStep manual,
                                                                PasteSessionContext target) {
  std::weak_ptr<macos_paste_observation::Observation> observation;
  if (target.pid)
    if (auto active = macos_paste_observation::Observation::active(); active && active->pid() == *target.pid)
      observation = active;
  return runtime.spawn(
      [&runtime, check = std::move(check), manual = std::move(manual), target = std::move(target),
       observation]() -> BlockDetection {
        if (manual && target.bundle_id && target.pid) {
          auto step = runtime.spawn_blocking([&] { manual(target); });
          (void)step.wait();
        }
        auto result = check ? check(target) : BlockDetection{focus_inspector::BlockDecision{}};
        if (result && !result->blocked)
          if (auto o = observation.lock()) o->mark_block_check_passed();
        return result;
      },
      "block_detection_preflight");
}

BlockDetection detect_auto_paste_block_with_preflight(std::optional<core::Task<BlockDetection>>& slot,
                                                      core::Clock& clock, const BlockCheck& check,
                                                      const ManualAccessibilityStep& manual,
                                                      const PasteSessionContext& target) {
  auto task = std::move(slot);
  slot.reset();
  if (task) {
    auto done = task->wait_until(clock, core::Clock::time_point::max());
    if (done) return std::move(*done);
    logger()->debug("AutoPaste: block-detection preflight task failed; falling back to direct check error={}",
                    done.error().message);
  }
  if (manual) manual(target);
  return check ? check(target) : BlockDetection{focus_inspector::BlockDecision{}};
}

std::expected<edit_monitor::ReplaceOutcome, PasteError> accessibility_direct_insert(
    core::Runtime& runtime, const SelectionReplacer& replace, const std::string& text,
    std::optional<std::int32_t> pid) {
  auto task = runtime.spawn_blocking([replace, text, pid] { return replace(text, pid); }, "ax_direct_insert");
  auto outcome = task.wait_for(runtime.clock(), kDirectInsertLimit);
  if (!outcome) {
    if (outcome.error().kind == core::TaskError::Kind::TimedOut)
      return core::fail(
          PasteErrorKind::TimedOut,
          fmt::format("Accessibility direct insert timed out after {}ms", kDirectInsertLimit.count()));
    return core::fail(PasteErrorKind::Task,
                      "Accessibility direct insert task failed: " + outcome.error().message);
  }
  return std::move(*outcome);
}

std::string await_insertion_proof(DictationClipboard& dictation, core::Clock& clock, InsertionProofInputs in,
                                  std::stop_token stop) {
  bool proven = false;
  if (in.observation) {
    if (in.observation->wait_settled(clock, stop))
      proven = macos_paste_observation::Proof::confirm_if_proven(*in.observation);
  }
  auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(clock.now() - in.start).count();
  if (proven)
    (void)dictation.run_guarded_clipboard_restore_attempt(
        in.restore_id, 1, false, std::nullopt, in.bundle_id.value_or(""), in.app_name.value_or(""));
  ProofMessage message;
  if (in.channel)
    if (auto received = in.channel->recv()) message = std::move(*received);
  auto line = fmt::format(
      "paste.insertion_proof proven={} sessionId={} waitedMs={} targetBundleId={} "
      "verificationMode={}",
      proven, message.session_id.value_or(""), waited < 0 ? 0 : waited, in.bundle_id.value_or(""),
      message.verification_mode.value_or(""));
  logger()->info("{}", line);
  return line;
}

}  // namespace tivro::pasteboard
