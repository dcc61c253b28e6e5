#pragma once
// What the focus inspection needs so far: telling the program's own application from others.

#include <string_view>

namespace tivro::pasteboard::focus_inspector {

inline constexpr std::string_view kOwnBundleId = "com.tivro.desktop";

// True when the bundle id, trimmed and lower-cased in ASCII, is the program's own. Other applications
// whose ids merely contain the program's name are other applications.
bool is_app_bundle_id(std::string_view bundle_id);

}  // namespace tivro::pasteboard::focus_inspector
