#include "app/pasteboard/activation.h"

#include "app/utils/runtime_safety.h"
#include "core/ascii.h"
#include "core/log.h"

namespace tivro::pasteboard::autopaste {
namespace {

using namespace std::chrono_literals;
using utils::runtime_safety::runtime_try;

TIVRO_DEFINE_LOGGER("tivro::pasteboard::autopaste");

}  // namespace

std::optional<std::int32_t> Activation::frontmost_pid() {
  auto r = runtime_try([&]() -> std::optional<std::int32_t> {
    auto app = workspace_.frontmost_application();
    if (!app) return std::nullopt;
    return app->pid;
  });
  return r ? *r : std::nullopt;
}

std::optional<std::int32_t> Activation::running_pid_for_bundle(std::string_view bundle_id) {
  if (bundle_id.empty()) return std::nullopt;
  auto r = runtime_try([&]() -> std::optional<std::int32_t> {
    auto apps = workspace_.running_applications_with_bundle_id(bundle_id);
    if (!apps || apps->empty()) return std::nullopt;
    auto pid = apps->front().pid;
    if (pid <= 0) return std::nullopt;
    return pid;
  });
  return r ? *r : std::nullopt;
}

void Activation::raise_pid_for_refocus(std::int32_t pid) {
  auto r = runtime_try([&] {
    bool found = false;
    for (const auto& app : workspace_.running_applications()) found = found || app.pid == pid;
    if (!found) {
      logger()->warn("[diag] raise_pid_for_refocus: NSRunningApplication nil for pid={}", pid);
      return;
    }
    bool success = workspace_.activate_with_options(pid, kRefocusActivationOptions);
    auto front = workspace_.frontmost_application();
    bool active = front && front->pid == pid;
    logger()->info(
        "[diag] raise_pid_for_refocus: NSRunningApplication.activate pid={} success={} is_active={}", pid,
        success, active);
  });
  (void)r;
}

void Activation::wait_activation_settle() {
  clock_.sleep_for(50ms);
}

bool Activation::bring_app_forward(std::optional<std::int32_t> pid,
                                   const std::optional<std::string>& bundle_id) {
  auto own = runtime_try([&] { return workspace_.current_application().pid; });
  std::optional<std::int32_t> target;
  if (pid && *pid > 0)
    target = pid;
  else if (bundle_id)
    target = running_pid_for_bundle(*bundle_id);
  if (!target) return false;
  if (own && *own == *target) return false;
  if (frontmost_pid() == target) return true;
  raise_pid_for_refocus(*target);
  for (int check = 0; check < 4; ++check) {
    wait_activation_settle();
    if (frontmost_pid() == target) return true;
  }
  logger()->info("Ask Insert: the asking app did not come forward");
  return false;
}

std::optional<std::string> Activation::read_focused_attribute(std::int32_t pid, std::string_view attribute) {
  auto r = runtime_try([&]() -> std::optional<std::string> {
    auto app = ax_.create_application(pid);
    if (!app) return std::nullopt;
    platform::AxValue focused;
    if (ax_.copy_attribute(*app, "AXFocusedUIElement", focused) != platform::AxError::Success)
      return std::nullopt;
    auto* element = std::get_if<platform::AxElement>(&focused);
    if (!element) return std::nullopt;
    platform::AxValue value;
    if (ax_.copy_attribute(*element, attribute, value) != platform::AxError::Success) return std::nullopt;
    if (auto* text = std::get_if<std::string>(&value)) return *text;
    return std::nullopt;
  });
  return r ? *r : std::nullopt;
}

std::optional<std::string> Activation::read_focused_role(std::int32_t pid) {
  return read_focused_attribute(pid, "AXRole");
}
std::optional<std::string> Activation::read_focused_subrole(std::int32_t pid) {
  return read_focused_attribute(pid, "AXSubrole");
}
bool Activation::focused_is_secure_text_field(std::int32_t pid) {
  return read_focused_subrole(pid) == "AXSecureTextField";
}

bool is_text_input_role(std::string_view role) {
  const std::string lowered = core::ascii_lower(role);
  return lowered == "axtextarea" || lowered == "axtextfield" || lowered == "axcombobox" ||
         lowered == "axsearchfield";
}

}  // namespace tivro::pasteboard::autopaste
