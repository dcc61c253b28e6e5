#include "app/commands/command_table.h"

#include <array>
#include <memory>

#include "core/log.h"

namespace tivro::commands {

namespace {

TIVRO_DEFINE_LOGGER("tivro::commands");

// Commands that delete the cloud account or erase the account's data on this computer. Overlay
// windows show outside text (application names, clipboard contents, transcripts), so only the main
// window may start these.
constexpr std::array<std::string_view, 4> kMainWindowOnly = {
    "delete_account",
    "account_erase_status",
    "account_erase_start",
    "account_erase_retry",
};

}  // namespace

bool is_main_window_only(std::string_view command) {
  for (auto name : kMainWindowOnly) {
    if (name == command) return true;
  }
  return false;
}

core::Json error_to_json(const CommandError& error) {
  return std::visit(
      [](const auto& e) -> core::Json {
        using E = std::decay_t<decltype(e)>;
        if constexpr (std::is_same_v<E, std::string>) {
          return core::Json(e);
        } else if constexpr (std::is_same_v<E, CommandErrorPayload>) {
          return core::Json(e);
        } else {
          return e.value;
        }
      },
      error);
}

namespace detail {

std::string missing_key(std::string_view command, std::string_view key) {
  return "command " + std::string(command) + " missing required key " + std::string(key);
}

std::string invalid_arg(std::string_view command, std::string_view key, std::string_view why) {
  return "invalid args `" + std::string(key) + "` for command `" + std::string(command) +
         "`: " + std::string(why);
}

std::string not_an_object(std::string_view command) {
  return "command " + std::string(command) + " expected a JSON object of arguments";
}

std::expected<std::int64_t, ArgError> json_signed(const core::Json& v) {
  if (v.is_number_unsigned()) {
    auto u = v.get<std::uint64_t>();
    if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
      return core::fail(ArgErrorKind::Invalid, "integer " + std::to_string(u) + " out of range");
    return static_cast<std::int64_t>(u);
  }
  if (v.is_number_integer()) return v.get<std::int64_t>();
  return core::fail(ArgErrorKind::Invalid,
                    std::string("expected an integer, found ") +
                        (v.is_number_float() ? "a floating-point number" : v.type_name()));
}

std::expected<std::uint64_t, ArgError> json_unsigned(const core::Json& v) {
  if (v.is_number_unsigned()) return v.get<std::uint64_t>();
  if (v.is_number_integer())
    return core::fail(ArgErrorKind::Invalid,
                      "integer " + std::to_string(v.get<std::int64_t>()) + " out of range");
  return core::fail(ArgErrorKind::Invalid,
                    std::string("expected an unsigned integer, found ") +
                        (v.is_number_float() ? "a floating-point number" : v.type_name()));
}

}  // namespace detail

void CommandTable::add_runner(CommandKind kind, std::string name, Runner runner) {
  if (index_.contains(name)) {
    logger()->error("Command {} registered twice; keeping the first handler", name);
    return;
  }
  index_.emplace(name, entries_.size());
  entries_.push_back(Entry{std::move(name), kind, std::move(runner)});
}

const CommandTable::Entry* CommandTable::find(std::string_view name) const {
  auto it = index_.find(std::string(name));
  return it == index_.end() ? nullptr : &entries_[it->second];
}

bool CommandTable::contains(std::string_view name) const {
  return find(name) != nullptr;
}

std::optional<CommandKind> CommandTable::kind_of(std::string_view name) const {
  const Entry* e = find(name);
  if (e == nullptr) return std::nullopt;
  return e->kind;
}

CommandOutcome CommandTable::run_entry(const Entry& entry, std::string_view window_label,
                                       const core::Json& args) const {
  if (is_main_window_only(entry.name) && window_label != kMainWindowLabel) {
    return std::unexpected(CommandError{"Command " + entry.name + " is only allowed from the main window"});
  }
  CallerContext ctx{window_label, entry.name};
  // A handler that throws must still answer its call, and the next call must be served as usual.
  std::string what;
  try {
    return entry.runner(ctx, args);
  } catch (const std::exception& e) {
    what = e.what();
  } catch (...) {
    what = "unknown exception";
  }
  logger()->error("Command {} failed: {}", entry.name, what);
  if (reporter_) reporter_(entry.name, what);
  return std::unexpected(CommandError{"command " + entry.name + " failed: " + what});
}

CommandOutcome CommandTable::invoke(std::string_view window_label, std::string_view name,
                                    const core::Json& args) const {
  const Entry* entry = find(name);
  if (entry == nullptr) return std::unexpected(CommandError{"Command " + std::string(name) + " not found"});
  return run_entry(*entry, window_label, args);
}

bool CommandTable::dispatch(std::string window_label, std::string name, core::Json args,
                            Responder respond) const {
  const Entry* entry = find(name);
  if (entry == nullptr) return false;
  if (entry->kind == CommandKind::Sync || runtime_ == nullptr) {
    respond(run_entry(*entry, window_label, args));
    return true;
  }
  // The responder moves into exactly one place: the task, or the rejection answer below.
  auto shared_respond = std::make_shared<Responder>(std::move(respond));
  auto task = runtime_->spawn([this, entry, label = std::move(window_label), json = std::move(args),
                               shared_respond] { (*shared_respond)(run_entry(*entry, label, json)); },
                              "command " + name);
  if (task.ready()) {
    auto r = task.wait();
    if (!r && r.error().kind == core::TaskError::Kind::Rejected) {
      (*shared_respond)(std::unexpected(CommandError{"command " + name + " failed: " + r.error().message}));
    }
  }
  return true;
}

}  // namespace tivro::commands
