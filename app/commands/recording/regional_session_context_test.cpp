#include "app/commands/recording/regional_session_context.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include "app/state/app_state.h"
#include "core/sim_clock.h"

namespace tivro::commands::recording {
namespace {

class RegionalSessionContextTest : public ::testing::Test {
 protected:
  std::shared_ptr<core::SimClock> clock = std::make_shared<core::SimClock>();
  std::shared_ptr<AppState> state = std::make_shared<AppState>(clock);
  core::Runtime runtime{*clock};

  std::map<std::uint64_t, core::Json> stored() { return *state->session.regional_finalize_contexts.lock(); }
};

TEST_F(RegionalSessionContextTest, StoresOnlyForTheActiveSession) {
  const auto id = state->begin_recording_session();
  EXPECT_TRUE(store_prepared_finalize_context_if(state->session, id, core::Json{{"n", 1}}));
  EXPECT_FALSE(store_prepared_finalize_context_if(state->session, id + 1, core::Json{{"n", 2}}));
  EXPECT_FALSE(store_prepared_finalize_context_if(state->session, 0, core::Json{{"n", 3}}));
  state->clear_recording_session();
  EXPECT_FALSE(store_prepared_finalize_context_if(state->session, id, core::Json{{"n", 4}}));
  EXPECT_EQ(stored(), (std::map<std::uint64_t, core::Json>{{id, core::Json{{"n", 1}}}}));
}

TEST_F(RegionalSessionContextTest, FinalizeContextIsPreparedFromTheEntriesReadBesideTheStart) {
  const auto id = state->begin_recording_session();
  std::vector<std::string> asked;
  auto entries = spawn_dictionary_entries_read(runtime, [&] {
    asked = {"de"};
    return core::Json::array({"Grüezi"});
  });
  auto task = spawn_prepare_finalize_context_task(
      runtime, state, entries,
      [](const core::Json& e) {
        return core::Json{{"entries", e}, {"smart_inserts", core::Json::array()}};
      },
      id);
  ASSERT_TRUE(task.wait());
  EXPECT_EQ(asked, std::vector<std::string>{"de"});
  EXPECT_EQ(entries->wait(), core::Json::array({"Grüezi"}))
      << "the prompt context's receiver still sees them";
  EXPECT_EQ(stored().at(id), (core::Json{{"entries", {"Grüezi"}}, {"smart_inserts", core::Json::array()}}));
}

TEST_F(RegionalSessionContextTest, LateOrMissingEntriesStoreNothing) {
  struct Case {
    const char* name;
    bool stop_first;
    bool read_fails;
  };
  const Case cases[] = {
      {"the session was stopped before the entries were read", true, false},
      {"the read failed", false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    state->session.regional_finalize_contexts.set({});
    const auto id = state->begin_recording_session();
    auto watch = c.read_fails ? spawn_dictionary_entries_read(
                                    runtime, []() -> core::Json { throw std::runtime_error("disk"); })
                              : std::make_shared<DictionaryEntriesWatch>();
    int prepared = 0;
    auto task = spawn_prepare_finalize_context_task(
        runtime, state, watch,
        [&](const core::Json& e) {
          ++prepared;
          return e;
        },
        id);
    if (c.stop_first) {
      state->clear_recording_session();
      watch->publish(core::Json::array({"x"}));
    }
    ASSERT_TRUE(task.wait());
    EXPECT_TRUE(stored().empty());
    if (c.read_fails) {
      EXPECT_FALSE(watch->wait()) << "a failed read closes the watch instead of leaving waiters";
    }
    EXPECT_EQ(prepared, c.stop_first ? 1 : 0);
    state->clear_recording_session();
  }
}

}  // namespace
}  // namespace tivro::commands::recording
