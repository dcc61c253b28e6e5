#include "core/records/sql.h"

#include <cmath>
#include <cstdio>
#include <limits>

#include "core/expected.h"

namespace tivro::core::records {

std::string SqlValue::debug() const {
  struct Visitor {
    std::string operator()(SqlNull) const { return "Null"; }
    std::string operator()(std::int64_t v) const { return "Integer(" + std::to_string(v) + ")"; }
    std::string operator()(double v) const {
      char buf[64];
      std::snprintf(buf, sizeof buf, "%.17g", v);
      return "Real(" + std::string(buf) + ")";
    }
    std::string operator()(const std::string& s) const {
      std::string out = "Text(\"";
      for (unsigned char c : s) {
        if (c == '"' || c == '\\') {
          out.push_back('\\');
          out.push_back(static_cast<char>(c));
        } else if (c == '\n') {
          out += "\\n";
        } else if (c == '\r') {
          out += "\\r";
        } else if (c == '\t') {
          out += "\\t";
        } else if (c < 0x20 || c == 0x7f) {
          char buf[12];
          std::snprintf(buf, sizeof buf, "\\u{%x}", c);
          out += buf;
        } else {
          out.push_back(static_cast<char>(c));
        }
      }
      return out + "\")";
    }
  };
  return std::visit(Visitor{}, v_);
}

std::expected<const SqlValue*, RecordError> RowReader::next() {
  ++column_;
  if (column_ > row_.size())
    return std::unexpected(RecordError::storage("missing column " + std::to_string(column_)));
  return &row_[column_ - 1];
}

namespace {
RecordError wrong(std::size_t n, const SqlValue& v, const char* expected) {
  return RecordError::storage("column " + std::to_string(n) + " is " + v.debug() + ", expected " + expected);
}
}  // namespace

std::expected<std::string, RecordError> RowReader::text() {
  auto v = TIVRO_TRY(next());
  if (auto* s = std::get_if<std::string>(&v->get())) return *s;
  return std::unexpected(wrong(column_, *v, "text"));
}

std::expected<std::optional<std::string>, RecordError> RowReader::opt_text() {
  auto v = TIVRO_TRY(next());
  if (v->is_null()) return std::optional<std::string>{};
  if (auto* s = std::get_if<std::string>(&v->get())) return std::optional<std::string>{*s};
  return std::unexpected(wrong(column_, *v, "text"));
}

std::expected<std::optional<std::int64_t>, RecordError> RowReader::opt_int() {
  auto v = TIVRO_TRY(next());
  if (v->is_null()) return std::optional<std::int64_t>{};
  if (auto* i = std::get_if<std::int64_t>(&v->get())) return std::optional<std::int64_t>{*i};
  if (auto* d = std::get_if<double>(&v->get())) {
    if (std::isnan(*d)) return std::optional<std::int64_t>{0};
    if (*d >= 9223372036854775807.0)
      return std::optional<std::int64_t>{std::numeric_limits<std::int64_t>::max()};
    if (*d <= -9223372036854775808.0)
      return std::optional<std::int64_t>{std::numeric_limits<std::int64_t>::min()};
    return std::optional<std::int64_t>{static_cast<std::int64_t>(std::trunc(*d))};
  }
  return std::unexpected(wrong(column_, *v, "integer"));
}

std::expected<std::int64_t, RecordError> RowReader::int64() {
  auto v = TIVRO_TRY(opt_int());
  if (!v) return std::unexpected(RecordError::storage("column " + std::to_string(column_) + " is null"));
  return *v;
}

std::expected<std::optional<double>, RecordError> RowReader::opt_real() {
  auto v = TIVRO_TRY(next());
  if (v->is_null()) return std::optional<double>{};
  if (auto* d = std::get_if<double>(&v->get())) return std::optional<double>{*d};
  if (auto* i = std::get_if<std::int64_t>(&v->get())) return std::optional<double>{static_cast<double>(*i)};
  return std::unexpected(wrong(column_, *v, "real"));
}

std::expected<RecordId, RecordError> RowReader::id() {
  auto t = TIVRO_TRY(text());
  return RecordId::parse(t);
}

std::expected<std::optional<RecordId>, RecordError> RowReader::opt_id() {
  auto t = TIVRO_TRY(opt_text());
  return RecordId::parse_optional(t);
}

std::expected<bool, RecordError> RowReader::flag() {
  auto i = TIVRO_TRY(int64());
  return i != 0;
}

}  // namespace tivro::core::records
