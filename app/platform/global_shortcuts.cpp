#include "app/platform/global_shortcuts.h"

#include <array>
#include <string_view>

namespace tivro::platform {

std::uint32_t Shortcut::id() const {
  // FNV-1a over the key code, with the modifier set in the top bits: stable across runs.
  std::uint32_t hash = 2166136261u;
  for (unsigned char c : code) {
    hash ^= c;
    hash *= 16777619u;
  }
  return (hash & 0x0FFFFFFFu) | (modifiers << 28);
}

}  // namespace tivro::platform
