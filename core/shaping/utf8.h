#pragma once
// Moved to core/utf8.h; this forwarding header goes once its last users include that instead.

#include "core/utf8.h"

namespace tivro::core::shaping {
using core::append_utf8;
using core::decode_utf8;
using core::is_valid_utf8;
using core::utf8_length;
}  // namespace tivro::core::shaping
