#pragma once
// How record code talks to the database: bound values, a positional row reader and the executor
// interface. Record logic is written once against SqlExecutor and runs on whatever connection or
// transaction the caller hands in. Values are always bound to "?" placeholders; statement text never
// carries input.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/records/error.h"
#include "core/records/types.h"

namespace tivro::core::records {

struct SqlNull {
  bool operator==(const SqlNull&) const = default;
};

class SqlValue {
 public:
  using Variant = std::variant<SqlNull, std::int64_t, double, std::string>;

  SqlValue() = default;
  SqlValue(std::nullptr_t) {}
  SqlValue(std::int64_t v) : v_(v) {}
  SqlValue(int v) : v_(static_cast<std::int64_t>(v)) {}
  SqlValue(bool v) : v_(static_cast<std::int64_t>(v ? 1 : 0)) {}
  SqlValue(double v) : v_(v) {}
  SqlValue(std::string v) : v_(std::move(v)) {}
  SqlValue(std::string_view v) : v_(std::string(v)) {}
  SqlValue(const char* v) : v_(std::string(v)) {}
  SqlValue(const RecordId& id) : v_(id.str()) {}
  template <class T>
  SqlValue(const std::optional<T>& v) {
    if (v) *this = SqlValue(*v);
  }

  const Variant& get() const { return v_; }
  bool is_null() const { return std::holds_alternative<SqlNull>(v_); }
  // Null, Integer(n), Real(x), Text("...") with quotes, backslashes and control characters escaped.
  std::string debug() const;
  bool operator==(const SqlValue&) const = default;

 private:
  Variant v_;
};

using SqlRow = std::vector<SqlValue>;
using SqlParams = std::vector<SqlValue>;

class RowReader {
 public:
  explicit RowReader(SqlRow row) : row_(std::move(row)) {}

  [[nodiscard]] std::expected<std::string, RecordError> text();
  [[nodiscard]] std::expected<std::optional<std::string>, RecordError> opt_text();
  [[nodiscard]] std::expected<std::int64_t, RecordError> int64();
  [[nodiscard]] std::expected<std::optional<std::int64_t>, RecordError> opt_int();
  [[nodiscard]] std::expected<std::optional<double>, RecordError> opt_real();

  // Typed helpers over the reads above.
  [[nodiscard]] std::expected<RecordId, RecordError> id();
  [[nodiscard]] std::expected<std::optional<RecordId>, RecordError> opt_id();
  [[nodiscard]] std::expected<bool, RecordError> flag();
  template <class E>
  [[nodiscard]] std::expected<E, RecordError> enumeration() {
    auto t = text();
    if (!t) return std::unexpected(t.error());
    return parse_enum<E>(*t);
  }

 private:
  [[nodiscard]] std::expected<const SqlValue*, RecordError> next();
  SqlRow row_;
  std::size_t column_ = 0;
};

class SqlExecutor {
 public:
  virtual ~SqlExecutor() = default;
  // Runs one statement; the number of rows it changed.
  [[nodiscard]] virtual std::expected<std::uint64_t, RecordError> execute(std::string_view sql,
                                                                          const SqlParams& params) = 0;
  [[nodiscard]] virtual std::expected<std::vector<SqlRow>, RecordError> query(std::string_view sql,
                                                                              const SqlParams& params) = 0;
  // Announces the scopes (and fixed keys such as "profiles") the current write touches.
  virtual void revoke_scopes(const std::vector<std::string>& keys) = 0;
};

}  // namespace tivro::core::records
