#pragma once
// Regular expressions on PCRE2 in UTF mode with Unicode properties (\w, \d, \s and \b follow Unicode).
// Every pattern carries a match limit chosen by its caller: a pattern that backtracks without bound on
// some text fails with RegexErrorKind::MatchLimit instead of running on. Compiled patterns are
// immutable and may be shared between threads.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/expected.h"

namespace tivro::core {

enum class RegexErrorKind {
  Compile,     // the pattern is not a valid expression
  MatchLimit,  // matching gave up at the pattern's match limit
  BadSubject,  // the text is not valid UTF-8 (for patterns without Options::skip_invalid_utf)
  Match,       // any other failure of the matcher
};
using RegexError = Error<RegexErrorKind>;

// How many times the matcher may call its internal match function for one search (PCRE2's own
// default is ten million).
struct MatchLimit {
  std::uint32_t value;
};

struct RegexMatch {
  // Byte ranges of the whole match (group 0) and of each capture group; nullopt for a group that
  // took no part in the match.
  std::vector<std::optional<std::pair<std::size_t, std::size_t>>> groups;

  std::size_t begin() const { return groups[0]->first; }
  std::size_t end() const { return groups[0]->second; }
  // The text of a group within the subject the match came from.
  std::optional<std::string_view> group(std::string_view subject, std::size_t index) const;
};

class Regex {
 public:
  struct Options {
    // Ill-formed UTF-8 in a subject never matches, instead of failing the search.
    bool skip_invalid_utf = false;
  };

  [[nodiscard]] static std::expected<Regex, RegexError> compile(std::string_view pattern, MatchLimit limit,
                                                                Options options);
  [[nodiscard]] static std::expected<Regex, RegexError> compile(std::string_view pattern, MatchLimit limit) {
    return compile(pattern, limit, Options{});
  }

  // The first match that starts at or after byte `start`; nullopt when there is none.
  [[nodiscard]] std::expected<std::optional<RegexMatch>, RegexError> find(std::string_view subject,
                                                                          std::size_t start = 0) const;

  // Every match, left to right, each search starting where the previous match ended (one byte
  // further after an empty match); at most `max_count` of them. Stops at the first failure.
  [[nodiscard]] std::expected<std::vector<RegexMatch>, RegexError> find_all(
      std::string_view subject, std::size_t max_count = SIZE_MAX) const;

 private:
  struct Compiled;
  explicit Regex(std::shared_ptr<const Compiled> compiled) : compiled_(std::move(compiled)) {}
  std::shared_ptr<const Compiled> compiled_;
};

}  // namespace tivro::core
