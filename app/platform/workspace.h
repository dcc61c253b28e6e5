#pragma once
// The desktop's running applications: which exist, which is frontmost, and activating one.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tivro::platform {

struct RunningApplication {
  std::int32_t pid = 0;
  std::string bundle_id;
  std::string name;
  std::optional<std::string> bundle_url;  // none for processes without an application bundle
  bool operator==(const RunningApplication&) const = default;
};

// Activation option: activate ignoring other applications.
inline constexpr unsigned kActivateIgnoringOtherApps = 2;

struct OpenConfiguration {
  bool activates = true;
  bool creates_new_instance = false;
  bool adds_to_recent_items = false;
};

class Workspace {
 public:
  virtual ~Workspace() = default;

  virtual std::optional<RunningApplication> frontmost_application() = 0;
  // In the system's order.
  virtual std::vector<RunningApplication> running_applications() = 0;
  // None when the system gives no list at all.
  virtual std::optional<std::vector<RunningApplication>> running_applications_with_bundle_id(
      std::string_view bundle_id) = 0;
  // The program's own process.
  virtual RunningApplication current_application() = 0;

  // Whether the system offers cooperative activation (yield, then activate from an application).
  virtual bool supports_cooperative_activation() = 0;
  virtual void yield_activation_to(std::int32_t pid) = 0;
  [[nodiscard]] virtual bool activate_from(std::int32_t pid, std::int32_t from_pid, unsigned options) = 0;
  [[nodiscard]] virtual bool activate_with_options(std::int32_t pid, unsigned options) = 0;
  // Opens (or brings forward) the application at a bundle URL; does not wait for it.
  virtual void open_application(std::string_view bundle_url, const OpenConfiguration& configuration) = 0;
};

}  // namespace tivro::platform
