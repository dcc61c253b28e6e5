#include "app/base/regional_base_url.h"

#include "core/ascii.h"
#include "core/log.h"

namespace tivro {

namespace {

// The host part of "scheme://[userinfo@]host[:port][/...]"; brackets of IPv6 literals removed.
std::optional<std::string> host_of(std::string_view rest) {
  const auto end = rest.find_first_of("/?#");
  auto authority = rest.substr(0, end);
  if (authority.find('@') != std::string_view::npos) return std::nullopt;  // no credentials in the address
  if (authority.starts_with('[')) {
    const auto close = authority.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    return std::string(authority.substr(1, close - 1));
  }
  const auto colon = authority.find(':');
  auto host = authority.substr(0, colon);
  if (host.empty()) return std::nullopt;
  return core::ascii_lower(core::ascii_trim(host, " \t\r\n"));
}

bool is_loopback(const std::string& host) {
  return host == "localhost" || host == "::1" || host.starts_with("127.");
}

}  // namespace

std::optional<std::string> accepted_regional_base_url(std::optional<std::string_view> raw) {
  if (!raw) return std::nullopt;
  std::string url(core::ascii_trim(*raw, " \t\r\n"));
  if (url.empty()) return std::nullopt;
  while (url.ends_with('/')) url.pop_back();
  const auto lowered = core::ascii_lower(url);
  std::optional<std::string> host;
  bool ok = false;
  if (lowered.starts_with("https://")) {
    host = host_of(std::string_view(url).substr(8));
    ok = host.has_value();
  } else if (lowered.starts_with("http://")) {
    host = host_of(std::string_view(url).substr(7));
    ok = host && is_loopback(*host);
  }
  if (!ok) {
    core::log::get("tivro::commands::recording::stop")
        ->warn("Ignoring regional dictation base URL: only https, or http to a loopback host, is accepted");
    return std::nullopt;
  }
  return url;
}

}  // namespace tivro
