#include "app/program_dictation_stop.h"

namespace tivro::program_dictation {

namespace {

class UnconnectedStop final : public ProgramStop {
 public:
  std::expected<commands::recording::hotkeys::StopOutcome, std::string> stop(
      std::optional<commands::recording::ToggleTriggerMode>) override {
    return std::unexpected(std::string("The stop pipeline is not connected in this build"));
  }
};

}  // namespace

std::shared_ptr<ProgramStop> make_program_stop(std::weak_ptr<AppState>, platform::AppHandle,
                                               const platform::Platform&, std::shared_ptr<core::Runtime>) {
  return std::make_shared<UnconnectedStop>();
}

}  // namespace tivro::program_dictation
