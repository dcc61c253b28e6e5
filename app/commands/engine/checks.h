#pragma once
// Guarded access to the vocabulary stores, the memory check record, and the local-preparation
// eligibility answer.

#include <fmt/format.h>

#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>

#include "app/base/state_cell.h"
#include "app/commands/engine/error.h"

namespace tivro::commands::engine {

// Runs `operation` on the store of a slot of the application state (empty until the vault-backed
// stores are initialised) while holding the slot's lock. A poisoned lock gives its poison text, an
// empty slot `not_initialized`; an operation error becomes its display text.
template <class Store, class Operation>
[[nodiscard]] auto with_store(const LockCell<std::shared_ptr<Store>>& slot, std::string_view not_initialized,
                              Operation&& operation)
    -> std::expected<typename std::invoke_result_t<Operation, Store&>::value_type, EngineError> {
  auto store = slot.lock();
  if (store.poisoned())
    return core::fail(EngineErrorKind::Poisoned, "poisoned lock: another task failed inside");
  if (!*store) return core::fail(EngineErrorKind::NotInitialized, std::string(not_initialized));
  auto result = operation(**store);
  if (!result) return core::fail(EngineErrorKind::Failed, fmt::format("{}", result.error()));
  return std::move(*result);
}

template <class Store, class Operation>
[[nodiscard]] auto with_dictionary_store(const LockCell<std::shared_ptr<Store>>& slot,
                                         Operation&& operation) {
  return with_store(slot, "Dictionary store not initialized", std::forward<Operation>(operation));
}

template <class Store, class Operation>
[[nodiscard]] auto with_smart_insert_store(const LockCell<std::shared_ptr<Store>>& slot,
                                           Operation&& operation) {
  return with_store(slot, "Smart Inserts store not initialized", std::forward<Operation>(operation));
}

struct MemoryCheck {
  std::uint64_t available_mb = 0;
  std::uint64_t required_mb = 0;
  bool has_sufficient_memory = false;
  std::optional<std::uint64_t> min_free_mb;
  std::optional<std::string> recommendation;
};

// Keys in order; absent values written as null.
nlohmann::ordered_json to_json(const MemoryCheck& check);

// Command "get_local_asr_preparation_eligibility" {modelId}: always true.
bool get_local_asr_preparation_eligibility(std::string_view model_id);

}  // namespace tivro::commands::engine
