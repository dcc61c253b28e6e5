#include "cloud-clients/context.h"

namespace tivro::cloud_clients {

std::expected<void, CloudError> CloudClientContext::check_send_allowed() const {
  if (send_allowed && !send_allowed()) return core::fail(CloudErrorKind::CloudOff, kCloudOffText);
  return {};
}

}  // namespace tivro::cloud_clients
