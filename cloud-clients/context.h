#pragma once
// What a host hands to a cloud client: where the service is, the request time limit, the HTTP
// client, the correlation of the dictation attempt and the host's send gate, the last check before
// content leaves the computer.

#include <chrono>
#include <expected>
#include <functional>
#include <memory>
#include <string>

#include "cloud-clients/dictation_contract.h"
#include "cloud-clients/error.h"
#include "core/http_client.h"

namespace tivro::cloud_clients {

struct CloudClientContext {
  std::string base_url;
  std::chrono::milliseconds request_timeout{60'000};
  std::shared_ptr<core::HttpClient> http;
  DictationCorrelation correlation;
  // Answers whether sending is allowed now; must not block. None allows every send.
  std::function<bool()> send_allowed;

  // CloudOff with kCloudOffText when the gate refuses.
  [[nodiscard]] std::expected<void, CloudError> check_send_allowed() const;
};

inline constexpr const char* kCloudOffText = "cloud_off: the host refused the send; no content was sent";

}  // namespace tivro::cloud_clients
