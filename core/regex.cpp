#include "core/regex.h"

#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

namespace tivro::core {

namespace {

std::string pcre2_message(int code) {
  PCRE2_UCHAR buffer[256];
  const int n = pcre2_get_error_message(code, buffer, sizeof buffer);
  if (n < 0) return "PCRE2 error " + std::to_string(code);
  return std::string(reinterpret_cast<const char*>(buffer), static_cast<std::size_t>(n));
}

RegexError match_error(int rc) {
  switch (rc) {
    case PCRE2_ERROR_MATCHLIMIT:
    case PCRE2_ERROR_DEPTHLIMIT:
    case PCRE2_ERROR_HEAPLIMIT:
      return {RegexErrorKind::MatchLimit, pcre2_message(rc)};
    default:
      if (rc <= PCRE2_ERROR_UTF8_ERR1 && rc >= PCRE2_ERROR_UTF8_ERR21)
        return {RegexErrorKind::BadSubject, pcre2_message(rc)};
      return {RegexErrorKind::Match, pcre2_message(rc)};
  }
}

}  // namespace

struct Regex::Compiled {
  pcre2_code* code = nullptr;
  pcre2_match_context* context = nullptr;
  ~Compiled() {
    pcre2_match_context_free(context);
    pcre2_code_free(code);
  }
};

std::optional<std::string_view> RegexMatch::group(std::string_view subject, std::size_t index) const {
  if (index >= groups.size() || !groups[index]) return std::nullopt;
  return subject.substr(groups[index]->first, groups[index]->second - groups[index]->first);
}

std::expected<Regex, RegexError> Regex::compile(std::string_view pattern, MatchLimit limit, Options options) {
  int error = 0;
  PCRE2_SIZE offset = 0;
  std::uint32_t flags = PCRE2_UTF | PCRE2_UCP;
  if (options.skip_invalid_utf) flags |= PCRE2_MATCH_INVALID_UTF;
  auto compiled = std::make_shared<Compiled>();
  compiled->code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern.data()), pattern.size(), flags, &error,
                                 &offset, nullptr);
  if (!compiled->code)
    return std::unexpected(
        RegexError{RegexErrorKind::Compile, pcre2_message(error) + " at offset " + std::to_string(offset)});
  compiled->context = pcre2_match_context_create(nullptr);
  if (!compiled->context) return fail(RegexErrorKind::Match, "out of memory");
  pcre2_set_match_limit(compiled->context, limit.value);
  return Regex(std::move(compiled));
}

std::expected<std::optional<RegexMatch>, RegexError> Regex::find(std::string_view subject,
                                                                 std::size_t start) const {
  std::unique_ptr<pcre2_match_data, void (*)(pcre2_match_data*)> data(
      pcre2_match_data_create_from_pattern(compiled_->code, nullptr), pcre2_match_data_free);
  if (!data) return fail(RegexErrorKind::Match, "out of memory");
  const int rc = pcre2_match(compiled_->code, reinterpret_cast<PCRE2_SPTR>(subject.data()), subject.size(),
                             start, 0, data.get(), compiled_->context);
  if (rc == PCRE2_ERROR_NOMATCH) return std::optional<RegexMatch>{};
  if (rc < 0) return std::unexpected(match_error(rc));
  const PCRE2_SIZE* ov = pcre2_get_ovector_pointer(data.get());
  const std::uint32_t pairs = pcre2_get_ovector_count(data.get());
  RegexMatch m;
  m.groups.reserve(pairs);
  for (std::uint32_t i = 0; i < pairs; ++i) {
    if (ov[2 * i] == PCRE2_UNSET) {
      m.groups.emplace_back(std::nullopt);
    } else {
      m.groups.emplace_back(std::pair<std::size_t, std::size_t>{ov[2 * i], ov[2 * i + 1]});
    }
  }
  return m;
}

std::expected<std::vector<RegexMatch>, RegexError> Regex::find_all(std::string_view subject,
                                                                   std::size_t max_count) const {
  std::vector<RegexMatch> out;
  std::size_t start = 0;
  while (start <= subject.size() && out.size() < max_count) {
    auto found = find(subject, start);
    if (!found) return std::unexpected(found.error());
    if (!*found) break;
    start = (*found)->end() > (*found)->begin() ? (*found)->end() : (*found)->end() + 1;
    out.push_back(std::move(**found));
  }
  return out;
}

}  // namespace tivro::core
