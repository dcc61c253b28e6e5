#pragma once
// The kinds of member the shared application state is made of. Each member is its own shared cell, so
// a task keeps a clone of the one member it needs and no lock ever covers two members.
//
// A lock cell remembers when a holder failed (an exception left the scope while the lock was held):
// the cell is then "poisoned". The value is kept; readers take it over with a warning and clear the
// mark, so one failed task never stops the program.
//
// A cell carries its own name (the member's name), which its warnings show; copies of a cell share the
// value and keep the name.

#include <atomic>
#include <cstdint>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>

#include "core/log.h"

namespace tivro {

// The name of a lock cell: a literal, so that the cell can keep a view of it for its whole life.
class CellName {
 public:
  consteval CellName(const char* text) : text_(text) {}
  constexpr std::string_view text() const { return text_; }

 private:
  std::string_view text_;
};

template <class T>
class LockCell {
  struct Inner {
    std::mutex mutex;
    T value;
    bool poisoned = false;
    template <class... A>
    explicit Inner(A&&... a) : value(std::forward<A>(a)...) {}
  };

 public:
  class Guard {
   public:
    explicit Guard(Inner& inner)
        : lock_(inner.mutex), inner_(&inner), uncaught_(std::uncaught_exceptions()) {}
    Guard(Inner& inner, std::try_to_lock_t)
        : lock_(inner.mutex, std::try_to_lock), inner_(&inner), uncaught_(std::uncaught_exceptions()) {}
    bool owns_lock() const { return lock_.owns_lock(); }
    Guard(Guard&&) = default;
    ~Guard() {
      if (inner_ != nullptr && lock_.owns_lock() && std::uncaught_exceptions() > uncaught_)
        inner_->poisoned = true;
    }
    T& operator*() const { return inner_->value; }
    T* operator->() const { return &inner_->value; }
    // Whether an earlier holder failed while it held the lock.
    bool poisoned() const { return inner_->poisoned; }
    void clear_poison() { inner_->poisoned = false; }

   private:
    std::unique_lock<std::mutex> lock_;
    Inner* inner_;
    int uncaught_;
  };

  template <class... A>
  explicit LockCell(CellName name, A&&... initial)
      : name_(name.text()), inner_(std::make_shared<Inner>(std::forward<A>(initial)...)) {}

  std::string_view name() const { return name_; }
  Guard lock() const { return Guard(*inner_); }
  // Takes the lock only when it is free at once (for callers that must never queue behind a holder).
  std::optional<Guard> try_lock() const {
    Guard g(*inner_, std::try_to_lock);
    if (!g.owns_lock()) return std::nullopt;
    return std::optional<Guard>(std::move(g));
  }
  // Sets the value regardless of poison and clears it (for owners that replace the whole value).
  void set(T value) const {
    auto g = lock();
    *g = std::move(value);
    g.clear_poison();
  }
  // Marks the cell as if a holder had failed (tests of the recovery paths).
  void poison_for_tests() const {
    auto g = lock();
    inner_->poisoned = true;
  }

 private:
  std::string_view name_;
  std::shared_ptr<Inner> inner_;
};

// A shared atomic flag; all operations sequentially consistent.
using SharedFlag = std::shared_ptr<std::atomic<bool>>;
// A shared atomic unsigned 64-bit counter; all operations sequentially consistent.
using SharedCounter = std::shared_ptr<std::atomic<std::uint64_t>>;

inline SharedFlag make_flag(bool initial) {
  return std::make_shared<std::atomic<bool>>(initial);
}
inline SharedCounter make_counter(std::uint64_t initial = 0) {
  return std::make_shared<std::atomic<std::uint64_t>>(initial);
}

// The common read of a lock cell: a copy of its value. A poisoned cell is taken over with the warning
// "Mutex '<name>' was poisoned; using preserved value and clearing poison", naming the cell.
template <class T>
T clone_mutex_value(const LockCell<T>& cell) {
  auto guard = cell.lock();
  if (guard.poisoned()) {
    core::log::get("tivro::state")
        ->warn("Mutex '{}' was poisoned; using preserved value and clearing poison", cell.name());
    guard.clear_poison();
  }
  return *guard;
}

}  // namespace tivro
