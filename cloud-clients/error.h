#pragma once
// The one error of the cloud clients' own requests: what went wrong, for callers to branch on, and
// the system's message text. Errors that carry more (a status, a retry decision) keep their own type.

#include "core/expected.h"

namespace tivro::cloud_clients {

enum class CloudErrorKind {
  CloudOff,   // the host's send gate refused: nothing left the computer
  Insecure,   // the base URL is neither https nor loopback http
  Offline,    // the computer is offline (the message starts "OFFLINE: ")
  Transport,  // the request could not be sent or its answer not read
  Http,       // the service answered with a non-success status
  Invalid,    // the request's content or the service's answer is malformed
};
using CloudError = core::Error<CloudErrorKind>;

}  // namespace tivro::cloud_clients
