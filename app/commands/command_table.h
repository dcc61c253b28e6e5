#pragma once
// The command table: every command a page may send, by exact name, with its handler. Argument
// decoding and result encoding live here once, so a command registers in one line:
//
//   table.add_async("get_source_app_info", [h](const CallerContext&) { return h->get_source_app_info(); });
//   table.add_sync("set_overlay_sounds_enabled", set_enabled, arg<bool>("enabled"));
//
// A handler receives its decoded arguments in declaration order, optionally preceded by the
// CallerContext (the calling window's label). Injected values (application state, handles) are
// captured by the handler when it is registered. A handler returns a plain value, nothing, or
// std::expected<T, E> where E is a text (std::string), a module's error
// core::Error<Kind> (its message is sent as the text), a CommandErrorPayload or any type with a JSON
// encoding (sent as a structured error).

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

#include "app/commands/error_payload.h"
#include "core/expected.h"
#include "core/json.h"
#include "core/runtime.h"

namespace tivro::commands {

enum class CommandKind {
  Sync,   // runs inline on the thread that delivers the call (the UI thread)
  Async,  // runs as a detached task on the runtime
};

// Another subsystem's own structured error, already encoded.
struct StructuredError {
  core::Json value;
  bool operator==(const StructuredError&) const = default;
};

using CommandError = std::variant<std::string, CommandErrorPayload, StructuredError>;
using CommandOutcome = std::expected<core::Json, CommandError>;

// The error as the page receives it: a JSON string for a text, an object for a structured error.
core::Json error_to_json(const CommandError& error);

// Why a command's arguments could not be decoded; the message is the text the page receives.
enum class ArgErrorKind {
  NotAnObject,  // the arguments are not a JSON object
  Missing,      // a required key is absent
  Invalid,      // a value has the wrong type or lies out of range
};
using ArgError = core::Error<ArgErrorKind>;

// What a handler may know of its caller besides its arguments.
struct CallerContext {
  std::string_view window_label;
  std::string_view command;
};

// The one window allowed to call commands that delete or erase the account.
inline constexpr std::string_view kMainWindowLabel = "main";
// True for the commands only the main window may call.
bool is_main_window_only(std::string_view command);

template <class T>
struct Arg {
  std::string_view key;
};
template <class T>
constexpr Arg<T> arg(std::string_view key) {
  return Arg<T>{key};
}

namespace detail {

template <class T>
struct is_optional : std::false_type {};
template <class T>
struct is_optional<std::optional<T>> : std::true_type {};

template <class T>
struct is_expected : std::false_type {};
template <class T, class E>
struct is_expected<std::expected<T, E>> : std::true_type {};

template <class T>
struct is_kinded_error : std::false_type {};
template <class K>
struct is_kinded_error<core::Error<K>> : std::true_type {};

std::string missing_key(std::string_view command, std::string_view key);
std::string invalid_arg(std::string_view command, std::string_view key, std::string_view why);
std::string not_an_object(std::string_view command);
[[nodiscard]] std::expected<std::int64_t, ArgError> json_signed(const core::Json& v);
[[nodiscard]] std::expected<std::uint64_t, ArgError> json_unsigned(const core::Json& v);

// Decodes one value of type T (an Invalid error says why not). Integers are strict: no floats, no
// out-of-range values, no sign flips.
template <class T>
[[nodiscard]] std::expected<T, ArgError> decode_value(const core::Json& v) {
  if constexpr (std::is_same_v<T, core::Json>) {
    return v;
  } else if constexpr (std::is_same_v<T, bool>) {
    if (!v.is_boolean())
      return core::fail(ArgErrorKind::Invalid, std::string("expected a boolean, found ") + v.type_name());
    return v.get<bool>();
  } else if constexpr (std::is_integral_v<T> && std::is_signed_v<T>) {
    auto n = json_signed(v);
    if (!n) return std::unexpected(n.error());
    if (*n < std::numeric_limits<T>::min() || *n > std::numeric_limits<T>::max())
      return core::fail(ArgErrorKind::Invalid, "integer " + std::to_string(*n) + " out of range");
    return static_cast<T>(*n);
  } else if constexpr (std::is_integral_v<T>) {
    auto n = json_unsigned(v);
    if (!n) return std::unexpected(n.error());
    if (*n > std::numeric_limits<T>::max())
      return core::fail(ArgErrorKind::Invalid, "integer " + std::to_string(*n) + " out of range");
    return static_cast<T>(*n);
  } else {
    try {
      return v.get<T>();
    } catch (const std::exception& e) {
      return core::fail(ArgErrorKind::Invalid, e.what());
    }
  }
}

template <class T>
[[nodiscard]] std::expected<T, ArgError> decode_arg(std::string_view command, std::string_view key,
                                                    const core::Json& args) {
  if (!args.is_null() && !args.is_object())
    return core::fail(ArgErrorKind::NotAnObject, not_an_object(command));
  const core::Json* found = nullptr;
  if (args.is_object()) {
    auto it = args.find(key);
    if (it != args.end()) found = &*it;
  }
  if constexpr (is_optional<T>::value) {
    if (found == nullptr || found->is_null()) return T{};
    auto v = decode_value<typename T::value_type>(*found);
    if (!v) return core::fail(ArgErrorKind::Invalid, invalid_arg(command, key, v.error().message));
    return T{std::move(*v)};
  } else {
    if (found == nullptr) return core::fail(ArgErrorKind::Missing, missing_key(command, key));
    auto v = decode_value<T>(*found);
    if (!v) return core::fail(ArgErrorKind::Invalid, invalid_arg(command, key, v.error().message));
    return std::move(*v);
  }
}

template <class T>
[[nodiscard]] CommandOutcome encode_value(T&& value) {
  if constexpr (is_optional<std::remove_cvref_t<T>>::value) {
    if (!value) return core::Json(nullptr);
    return encode_value(*std::forward<T>(value));
  } else {
    try {
      return core::Json(std::forward<T>(value));
    } catch (const std::exception& e) {
      return std::unexpected(CommandError{std::string(e.what())});
    }
  }
}

template <class E>
CommandError encode_error(E&& error) {
  using D = std::remove_cvref_t<E>;
  if constexpr (std::is_same_v<D, std::string> || std::is_same_v<D, const char*>) {
    return std::string(std::forward<E>(error));
  } else if constexpr (is_kinded_error<D>::value) {
    return std::move(error.message);
  } else if constexpr (std::is_same_v<D, CommandErrorPayload> || std::is_same_v<D, CommandError>) {
    return CommandError{std::forward<E>(error)};
  } else {
    try {
      return StructuredError{core::Json(std::forward<E>(error))};
    } catch (const std::exception& e) {
      return std::string(e.what());
    }
  }
}

template <class R>
[[nodiscard]] CommandOutcome encode_result(R&& result) {
  using D = std::remove_cvref_t<R>;
  if constexpr (is_expected<D>::value) {
    if (!result) return std::unexpected(encode_error(std::move(result).error()));
    if constexpr (std::is_void_v<typename D::value_type>) {
      return core::Json(nullptr);
    } else {
      return encode_value(std::move(result).value());
    }
  } else {
    return encode_value(std::forward<R>(result));
  }
}

template <class F, class... A>
decltype(auto) call_handler(F& handler, const CallerContext& ctx, A&&... args) {
  if constexpr (std::is_invocable_v<F&, const CallerContext&, A&&...>) {
    return std::invoke(handler, ctx, std::forward<A>(args)...);
  } else {
    return std::invoke(handler, std::forward<A>(args)...);
  }
}

}  // namespace detail

// Every command is registered at start-up, before the first call; the table then serves calls from
// any thread and must outlive the tasks it starts.
class CommandTable {
 public:
  using Runner = std::function<CommandOutcome(const CallerContext&, const core::Json& args)>;
  using Responder = std::function<void(CommandOutcome)>;
  // Where a handler's escaped exception goes besides the log (the crash logger installs itself here).
  using FailureReporter = std::function<void(std::string_view command, std::string_view what)>;

  // Async commands run on `runtime`; without one they run on the thread that dispatches them.
  explicit CommandTable(core::Runtime* runtime = nullptr) : runtime_(runtime) {}

  template <class F, class... A>
  void add(CommandKind kind, std::string name, F handler, Arg<A>... args) {
    std::tuple<Arg<A>...> keys{args...};
    add_runner(
        kind, std::move(name),
        [handler = std::move(handler), keys](const CallerContext& ctx, const core::Json& json) mutable {
          return run_with(handler, keys, ctx, json, std::index_sequence_for<A...>{});
        });
  }
  template <class F, class... A>
  void add_sync(std::string name, F handler, Arg<A>... args) {
    add(CommandKind::Sync, std::move(name), std::move(handler), args...);
  }
  template <class F, class... A>
  void add_async(std::string name, F handler, Arg<A>... args) {
    add(CommandKind::Async, std::move(name), std::move(handler), args...);
  }

  // Registers a command that decodes its own arguments. A name registered twice keeps the first
  // handler (the second registration is logged as an error).
  void add_runner(CommandKind kind, std::string name, Runner runner);

  bool contains(std::string_view name) const;
  std::optional<CommandKind> kind_of(std::string_view name) const;
  std::size_t size() const { return entries_.size(); }

  // Runs the command on the calling thread, whatever its kind, and returns its answer. An unknown
  // name answers "Command <name> not found".
  [[nodiscard]] CommandOutcome invoke(std::string_view window_label, std::string_view name,
                                      const core::Json& args) const;

  // Runs a sync command inline and an async command as a detached task; `respond` is called exactly
  // once. Returns false, without calling `respond`, when no command has that name.
  bool dispatch(std::string window_label, std::string name, core::Json args, Responder respond) const;

  void set_failure_reporter(FailureReporter reporter) { reporter_ = std::move(reporter); }

 private:
  struct Entry {
    std::string name;
    CommandKind kind;
    Runner runner;
  };

  template <class F, class... A, std::size_t... I>
  static CommandOutcome run_with(F& handler, const std::tuple<Arg<A>...>& keys, const CallerContext& ctx,
                                 const core::Json& json, std::index_sequence<I...>) {
    std::tuple<std::optional<A>...> values;
    std::string error;
    // The fold stops at the first argument that fails, so only that one is reported.
    bool ok = ([&] {
      auto v = detail::decode_arg<A>(ctx.command, std::get<I>(keys).key, json);
      if (!v) {
        error = std::move(v.error().message);
        return false;
      }
      std::get<I>(values).emplace(std::move(*v));
      return true;
    }() && ...);
    if (!ok) return std::unexpected(CommandError{std::move(error)});
    using R = decltype(detail::call_handler(handler, ctx, std::move(*std::get<I>(values))...));
    if constexpr (std::is_void_v<R>) {
      detail::call_handler(handler, ctx, std::move(*std::get<I>(values))...);
      return core::Json(nullptr);
    } else {
      return detail::encode_result(detail::call_handler(handler, ctx, std::move(*std::get<I>(values))...));
    }
  }

  const Entry* find(std::string_view name) const;
  CommandOutcome run_entry(const Entry& entry, std::string_view window_label, const core::Json& args) const;

  core::Runtime* runtime_;
  std::vector<Entry> entries_;
  std::unordered_map<std::string, std::size_t> index_;
  FailureReporter reporter_;
};

}  // namespace tivro::commands
