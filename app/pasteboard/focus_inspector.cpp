#include "app/pasteboard/focus_inspector.h"

#include <string>

namespace tivro::pasteboard::focus_inspector {

bool is_app_bundle_id(std::string_view bundle_id) {
  auto space = [](char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
  };
  while (!bundle_id.empty() && space(bundle_id.front())) bundle_id.remove_prefix(1);
  while (!bundle_id.empty() && space(bundle_id.back())) bundle_id.remove_suffix(1);
  if (bundle_id.empty()) return false;
  std::string lower(bundle_id);
  for (auto& c : lower)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return lower == kOwnBundleId;
}

}  // namespace tivro::pasteboard::focus_inspector
