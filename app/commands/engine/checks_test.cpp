#include "app/commands/engine/checks.h"

#include <gtest/gtest.h>

#include <vector>

namespace tivro::commands::engine {
namespace {

struct FakeDictionary {
  std::vector<std::string> entries{"Tivro"};
  bool broken = false;
  std::expected<std::vector<std::string>, std::string> list() const {
    if (broken) return std::unexpected(std::string("database is locked"));
    return entries;
  }
};

TEST(EngineChecks, StoresAnswerOnlyOnceInitialised) {
  LockCell<std::shared_ptr<FakeDictionary>> slot{"slot"};
  auto list = [](FakeDictionary& d) { return d.list(); };
  EXPECT_EQ(with_dictionary_store(slot, list).error(),
            (EngineError{EngineErrorKind::NotInitialized, "Dictionary store not initialized"}));
  EXPECT_EQ(with_smart_insert_store(slot, list).error().message, "Smart Inserts store not initialized");
  slot.set(std::make_shared<FakeDictionary>());
  EXPECT_EQ(with_dictionary_store(slot, list).value(), std::vector<std::string>{"Tivro"});
  (*slot.lock())->broken = true;
  EXPECT_EQ(with_dictionary_store(slot, list).error(),
            (EngineError{EngineErrorKind::Failed, "database is locked"}));
  slot.poison_for_tests();
  EXPECT_EQ(with_dictionary_store(slot, list).error(),
            (EngineError{EngineErrorKind::Poisoned, "poisoned lock: another task failed inside"}));
}

TEST(EngineChecks, MemoryCheckWritesNullsAndEligibilityIsAlwaysTrue) {
  MemoryCheck check{8000, 1600, true, std::nullopt, std::nullopt};
  EXPECT_EQ(to_json(check).dump(),
            R"({"available_mb":8000,"required_mb":1600,"has_sufficient_memory":true,"min_free_mb":null,)"
            R"("recommendation":null})");
  EXPECT_TRUE(get_local_asr_preparation_eligibility(""));
  EXPECT_TRUE(get_local_asr_preparation_eligibility("whisper-large-v3-turbo-q5"));
}

}  // namespace
}  // namespace tivro::commands::engine
