#include "app/program/dictation_cleanup.h"

#include <gtest/gtest.h>

#include <fstream>

#include "core/sim_clock.h"
#include "tests/support/temp_dir.h"

namespace tivro::program {
namespace {

namespace rec = commands::recording;

struct ProgramCleanupTest : ::testing::Test {
  std::shared_ptr<core::SimClock> clock = std::make_shared<core::SimClock>();
  std::shared_ptr<core::Runtime> runtime = std::make_shared<core::Runtime>(*clock);
  std::shared_ptr<AppState> state = std::make_shared<AppState>(clock);
  tivro::testing::TempDir dir;

  // A facade over an empty models folder whose server program does not exist.
  std::shared_ptr<llm::SidecarLlmOrchestrator> facade_without_models() {
    llm::OrchestratorDeps deps;
    deps.clock = clock.get();
    deps.runtime = runtime.get();
    deps.executable_dir = dir / "no-server-here";
    std::filesystem::create_directories(dir / "models");
    return std::make_shared<llm::SidecarLlmOrchestrator>(dir / "models", deps);
  }

  static rec::CleanupRequest request(std::string text) {
    rec::CleanupRequest r;
    r.input_text = std::move(text);
    r.mode = "clean";
    r.language = "en";
    return r;
  }
};

// Whatever the engine and the reason, a request that is not cleaned up comes back with its input as
// the text, attempted and not applied, and without a model when none answered.
TEST_F(ProgramCleanupTest, RequestsThatCannotBeCleanedUpKeepTheirText) {
  struct Case {
    const char* name;
    bool facade;
    std::string text;
    std::string reason;
  };
  const Case cases[] = {
      {"no facade in the state", false, "keep this text", "language model clean-up is not available"},
      {"an empty text is never sent", true, "   ", "not_sent"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    state->llm.llm_orchestrator.set(c.facade ? facade_without_models() : nullptr);
    auto engine = make_program_cleanup(*state, runtime);
    auto result = engine->run_llm_post_process_guarded(request(c.text), {});
    EXPECT_EQ(result.text, c.text);
    EXPECT_TRUE(result.llm_attempted);
    EXPECT_FALSE(result.llm_applied);
    EXPECT_FALSE(result.timed_out);
    EXPECT_FALSE(result.model_used);
    EXPECT_EQ(result.fallback_reason, c.reason);
  }
}

TEST_F(ProgramCleanupTest, InitialisationNamesWhyTheLocalModelCannotStart) {
  auto engine = make_program_cleanup(*state, runtime);
  auto absent = engine->ensure_llm_initialized();
  ASSERT_FALSE(absent);
  EXPECT_EQ(absent.error(), (rec::RecordingError{rec::RecordingErrorKind::Engine,
                                                 "language model clean-up is not available"}));

  state->llm.llm_orchestrator.set(facade_without_models());
  engine = make_program_cleanup(*state, runtime);
  auto missing = engine->ensure_llm_initialized();
  ASSERT_FALSE(missing);
  EXPECT_NE(missing.error().message.find("No local LLM model downloaded"), std::string::npos)
      << missing.error().message;
}

// The engine is built while the state holds a facade; a facade taken away afterwards (the user turned
// clean-up off) leaves it answering with the input text rather than failing.
TEST_F(ProgramCleanupTest, AFacadeRemovedAfterTheEngineWasBuiltKeepsTheText) {
  state->llm.llm_orchestrator.set(facade_without_models());
  auto engine = make_program_cleanup(*state, runtime);
  state->llm.llm_orchestrator.set(nullptr);
  auto result = engine->run_llm_post_process_guarded(request("still here"), {});
  EXPECT_EQ(result.text, "still here");
  EXPECT_FALSE(result.llm_applied);
  EXPECT_EQ(result.fallback_reason, "language model clean-up is not available");
  EXPECT_FALSE(engine->ensure_llm_initialized());
}

// A slot built over the state's cell is the same facade under the same lock, and a copy of the slot
// keeps reaching it after the original is gone.
TEST_F(ProgramCleanupTest, ASlotOverTheStateCellSharesTheFacadeAndItsLock) {
  auto facade = facade_without_models();
  state->llm.llm_orchestrator.set(facade);
  std::optional<llm::FacadeSlot> copy;
  {
    llm::FacadeSlot slot(state->llm.llm_orchestrator);
    EXPECT_EQ(slot.lock().get(), facade.get());
    {
      auto held = state->llm.llm_orchestrator.lock();
      EXPECT_FALSE(slot.try_lock());
    }
    {
      auto held = slot.lock();
      EXPECT_FALSE(state->llm.llm_orchestrator.try_lock());
    }
    copy.emplace(slot);
  }
  EXPECT_EQ(copy->lock().get(), facade.get());
  copy->lock().store(nullptr);
  EXPECT_FALSE(*state->llm.llm_orchestrator.lock());
}

}  // namespace
}  // namespace tivro::program
