#include "cloud-clients/context.h"

namespace tivro::cloud_clients {

std::expected<void, std::string> CloudClientContext::check_send_allowed() const {
  if (send_allowed && !send_allowed()) return std::unexpected(std::string(kCloudOffText));
  return {};
}

}  // namespace tivro::cloud_clients
