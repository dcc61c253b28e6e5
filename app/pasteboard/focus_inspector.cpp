#include "app/pasteboard/focus_inspector.h"

#include <cctype>
#include <string>

namespace tivro::pasteboard::focus_inspector {

bool is_app_bundle_id(std::string_view bundle_id) {
  while (!bundle_id.empty() && std::isspace(static_cast<unsigned char>(bundle_id.front())))
    bundle_id.remove_prefix(1);
  while (!bundle_id.empty() && std::isspace(static_cast<unsigned char>(bundle_id.back())))
    bundle_id.remove_suffix(1);
  if (bundle_id.empty()) return false;
  std::string lowered(bundle_id);
  for (char& c : lowered)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return lowered == kOwnBundleId || lowered.find("tivro") != std::string::npos;
}

}  // namespace tivro::pasteboard::focus_inspector
