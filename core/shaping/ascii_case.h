#pragma once
// Moved to core/ascii.h; this forwarding header goes once its last users include that instead.

#include "core/ascii.h"

namespace tivro::core::shaping {
using core::ascii_lower;
}  // namespace tivro::core::shaping
