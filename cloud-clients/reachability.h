#pragma once
// Whether the computer looks offline, asked before a cloud upload so that an offline dictation fails
// at once instead of waiting for a connection. The answer comes from a probe the platform installs
// (the machine's reachability reading); without one the answer is unknown, which never blocks a send.

#include <functional>
#include <string>
#include <string_view>

#include "core/clock.h"
#include "core/http_client.h"

namespace tivro::cloud_clients {

enum class Reachability { Online, Offline, Unknown };

// Unknown when TIVRO_DISABLE_OFFLINE_PREFLIGHT is set to anything but "" or "0"; otherwise the
// probe's answer, reused for 2 seconds.
Reachability check_reachability();
// Installs the probe (and the clock of its 2-second cache); clears the cached answer.
void set_reachability_probe(std::function<Reachability()> probe, core::Clock& clock = core::system_clock());

bool is_likely_offline_error(const core::HttpError& error);
// "OFFLINE: " + the trimmed text, or "OFFLINE: offline" when it is empty (callers tell an offline
// failure by its kind, never by this prefix).
std::string format_offline_error(std::string_view text);

// A response header as trimmed visible ASCII text; none when missing, not text, or empty.
std::optional<std::string> cloud_header_value(const core::HttpResponse& response, std::string_view name);

}  // namespace tivro::cloud_clients
