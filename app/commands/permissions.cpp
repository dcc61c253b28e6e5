#include "app/commands/permissions.h"

#include <type_traits>

#include "app/pasteboard/focus_inspector.h"
#include "app/utils/main_thread.h"
#include "app/utils/runtime_safety.h"

namespace tivro::commands::permissions {

using service_handler::ServiceHandler;
using utils::runtime_safety::runtime_try;

namespace {

std::unexpected<FocusRestoreError> timed_out() {
  return core::fail(FocusRestoreErrorKind::TimedOut, "Timed out restoring focus to source app after " +
                                                         std::to_string(kFocusRestoreLimit.count()) + "ms");
}

// Folds the runner's outcome, the guard's failure and the step's own error into one.
template <class T>
std::expected<T, FocusRestoreError> fold(
    std::expected<std::expected<std::expected<T, std::string>, std::string>, std::string> r) {
  if (!r) return core::fail(FocusRestoreErrorKind::Failed, std::move(r.error()));
  if (!*r) return core::fail(FocusRestoreErrorKind::Failed, std::move(r->error()));
  if (!**r) return core::fail(FocusRestoreErrorKind::Failed, std::move((*r)->error()));
  if constexpr (std::is_void_v<T>)
    return {};
  else
    return std::move(***r);
}

}  // namespace

std::expected<void, FocusRestoreError> restore_focus_to_source_app(const FocusRestoreDeps& deps) {
  ServiceHandler& handler = *deps.handler;
  core::Clock& clock = *deps.clock;
  auto record = handler.get_source_app_info();
  if (record && pasteboard::focus_inspector::is_app_bundle_id(record->bundle_id) && deps.last_foreign_app) {
    if (auto other = deps.last_foreign_app())
      handler.set_source_app_info_for_focus_restore(other->bundle_id, other->pid);
  }

  auto* runner = handler.app_handle();
  if (runner == nullptr) {
    auto guarded = runtime_try([&] { return handler.restore_focus_to_source_app(); });
    if (!guarded) return core::fail(FocusRestoreErrorKind::Failed, std::move(guarded.error()));
    if (!*guarded) return core::fail(FocusRestoreErrorKind::Failed, std::move(guarded->error()));
    return {};
  }

  record = handler.get_source_app_info();
  if (!record) return core::fail(FocusRestoreErrorKind::NoSourceApp, "No source app information available");
  const std::string bundle_id = record->bundle_id;
  const std::int32_t pid = record->pid;
  const auto deadline = clock.now() + kFocusRestoreLimit;

  // A step that the UI thread reaches only after the time limit still runs; it keeps the handler alive.
  auto first = runner->run_on_main_async([h = deps.handler, &clock, deadline, bundle_id, pid] {
    return runtime_try(
        [&] { return service_handler::activate_if_unchanged(clock, deadline, *h, bundle_id, pid); });
  });
  auto first_outcome = first.wait_until(clock, deadline);
  if (!first_outcome) return timed_out();
  // Any error of the first step (normally "activation is pending") starts polling.
  if (fold<void>(std::move(*first_outcome))) return {};

  for (;;) {
    clock.sleep_until(std::min(clock.now() + kFocusPollInterval, deadline));
    if (clock.now() >= deadline) return timed_out();
    auto poll = runner->run_on_main_async([h = deps.handler, &clock, deadline, bundle_id, pid] {
      return runtime_try(
          [&] { return service_handler::confirm_activation(clock, deadline, *h, bundle_id, pid); });
    });
    auto outcome = poll.wait_until(clock, deadline);
    if (!outcome) return timed_out();
    auto confirmed = fold<bool>(std::move(*outcome));
    if (!confirmed) return std::unexpected(confirmed.error());
    if (*confirmed) return {};
  }
}

std::optional<service_handler::SourceAppInfo> get_source_app_info(const FocusRestoreDeps& deps) {
  return deps.handler->get_source_app_info();
}

void clear_source_app_info(const FocusRestoreDeps& deps) {
  deps.handler->clear_source_app_info();
}

void register_source_app_commands(CommandTable& table, FocusRestoreDeps deps) {
  table.add_async("restore_focus_to_source_app", [deps] { return restore_focus_to_source_app(deps); });
  table.add_async("get_source_app_info", [deps] { return get_source_app_info(deps); });
  table.add_async("clear_source_app_info", [deps] { clear_source_app_info(deps); });
}

}  // namespace tivro::commands::permissions
