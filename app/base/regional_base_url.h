#pragma once
// The regional dictation service receives the user's audio and text with a bearer token, so its
// address (a developer override from the environment) is accepted only over https, or plain http
// to a loopback host for local testing.

#include <optional>
#include <string>
#include <string_view>

namespace tivro {

// The trimmed address without a trailing "/" when it is acceptable; none otherwise (the regional
// service then counts as not configured).
std::optional<std::string> accepted_regional_base_url(std::optional<std::string_view> raw);

}  // namespace tivro
