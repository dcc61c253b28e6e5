#include "app/keychain_helper.h"

#include <sys/prctl.h>
#include <unistd.h>

#include <filesystem>
#include <thread>

#include "app/platform/secret_store.h"
#include "app/platform/sim_secret_store.h"
#include "core/clock.h"

namespace tivro::keychain_helper {
namespace {
using platform::SecretItemQuery;

constexpr std::string_view kServicePrefix = "com.tivro.";
constexpr std::string_view kProgramServices[] = {"com.tivro.auth", "com.tivro.history", "com.tivro.style"};

// A generic-password lookup returning the item's bytes; not found is a value, not an error.
enum class Lookup { Found, NotFound, Failed };
Lookup copy_matching(platform::SecretStore& store, const SecretItemQuery& query, std::string& bytes) {
  auto r = store.copy_matching(query);
  if (r.status == platform::kSecItemNotFound) return Lookup::NotFound;
  if (r.status != platform::kSecSuccess || r.kind != platform::CopyResultKind::Data) return Lookup::Failed;
  bytes = std::move(r.data);
  return Lookup::Found;
}

int migrate(const HelperArgs& a, platform::SecretStore& store) {
  std::string bytes;
  switch (copy_matching(store, {a.service, a.account, false, false}, bytes)) {
    case Lookup::NotFound:
      return kExitLegacyMissing;
    case Lookup::Failed:
      return kExitKeychainFailure;
    case Lookup::Found:
      break;
  }
  auto added = store.add({a.service, a.account, true, false}, bytes);
  if (added != platform::kSecSuccess && added != platform::kSecDuplicateItem) return kExitKeychainFailure;
  store.set_user_interaction_allowed(false);
  (void)store.remove({a.service, a.account, false, true});
  return kExitDone;
}

int delete_legacy(const HelperArgs& a, platform::SecretStore& store) {
  auto status = store.remove({a.service, a.account, false, false});
  if (status == platform::kSecSuccess || status == platform::kSecItemNotFound) return kExitDone;
  return kExitKeychainFailure;
}

int current_parent() {
  return static_cast<int>(getppid());
}
}  // namespace

bool is_program_service(std::string_view service) {
  return std::ranges::find(kProgramServices, service) != std::end(kProgramServices);
}

bool parent_is_same_program(int parent_pid) {
  std::error_code ec1, ec2;
  auto own = std::filesystem::read_symlink("/proc/self/exe", ec1);
  auto parent =
      std::filesystem::read_symlink(std::filesystem::path("/proc") / std::to_string(parent_pid) / "exe", ec2);
  return !ec1 && !ec2 && own == parent;
}

std::optional<std::variant<HelperArgs, int>> parse_args(const std::vector<std::string>& argv) {
  if (argv.size() < 2 || argv[1] != kFlag) return std::nullopt;
  if (argv.size() < 5) return kExitUsage;
  HelperArgs args{argv[2], argv[3], argv[4]};
  if (!args.service.starts_with(kServicePrefix)) return kExitUsage;
  // Only the program's own items are served, whoever asks.
  if (!is_program_service(args.service)) return kExitUsage;
  if (args.mode != "migrate" && args.mode != "delete-legacy") return kExitUsage;
  return args;
}

int run_helper(const HelperArgs& args, platform::SecretStore& store) {
  store.set_user_interaction_allowed(true);
  if (args.mode == "migrate") return migrate(args, store);
  if (args.mode == "delete-legacy") return delete_legacy(args, store);
  return kExitUsage;
}

void start_watchdog(core::Clock& clock, WatchdogOptions options, int parent_pid,
                    std::function<int()> parent_now, std::function<void()> on_fire) {
  std::thread([&clock, options, parent_pid, parent_now = std::move(parent_now),
               on_fire = std::move(on_fire)] {
    prctl(PR_SET_NAME, "keychain-helper-watchdog");
    const auto deadline = clock.now() + options.limit;
    for (;;) {
      clock.sleep_for(options.interval);
      if (clock.now() >= deadline || parent_now() != parent_pid) {
        on_fire();
        return;
      }
    }
  }).detach();
}

std::optional<int> run_keychain_helper_if_requested(int argc, char** argv) {
  std::vector<std::string> args(argv, argv + argc);
  auto parsed = parse_args(args);
  if (!parsed) return std::nullopt;
  if (auto* code = std::get_if<int>(&*parsed)) return *code;
  const int parent = current_parent();
  if (!parent_is_same_program(parent)) return kExitUsage;
  start_watchdog(core::system_clock(), WatchdogOptions{}, parent, current_parent,
                 [] { _exit(kExitKeychainFailure); });
  // The simulated platform has no keychain shared between processes: the helper sees an empty one.
  platform::SimSecretStore store;
  store.set_data_protection_available(true);
  return run_helper(std::get<HelperArgs>(*parsed), store);
}

}  // namespace tivro::keychain_helper
