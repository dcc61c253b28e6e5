#include "app/utils/runtime_safety.h"

#include "core/log.h"

namespace tivro::utils::runtime_safety {

void log_platform_exception() {
  core::log::get("tivro::utils::runtime_safety")
      ->warn("runtime_try caught a platform object runtime exception");
}

}  // namespace tivro::utils::runtime_safety
