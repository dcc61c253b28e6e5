#pragma once
// Rules the client and the dictation service agree on for finishing a dictation: how long a finalize
// attempt may take, and the answer that says a finalize is already running.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string_view>

namespace tivro::cloud_clients {

// The time limit of one finalize attempt: none when fewer than 10 s remain before the dictation's
// overall deadline or less than 1 s would be left after keeping those 10 s; else that time, at most
// `cap_ms`.
std::optional<std::uint32_t> finalize_attempt_deadline_ms(std::uint32_t cap_ms,
                                                          std::chrono::nanoseconds remaining);

// Status 409 with {"error": {"code": "finalize_in_progress"}}.
bool is_finalize_in_progress(int status, std::string_view body);

}  // namespace tivro::cloud_clients
