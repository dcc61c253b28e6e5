#include "core/records/sqlcipher.h"

#include <sodium.h>
#include <sqlite3.h>

#include <algorithm>

#include "core/expected.h"
#include "core/hex.h"

namespace tivro::core::records {

namespace {

RecordError db_error(sqlite3* db) {
  return RecordError::storage(sqlite3_errmsg(db));
}

// Leaves a cached statement reset and unbound for its next use.
struct Statement {
  sqlite3_stmt* stmt = nullptr;
  ~Statement() {
    if (stmt) {
      sqlite3_reset(stmt);
      sqlite3_clear_bindings(stmt);
    }
  }
};

constexpr std::size_t kMaxCachedStatements = 512;

std::expected<void, RecordError> prepare_and_bind(Connection& conn, std::string_view sql,
                                                  const SqlParams& params, Statement& st) {
  sqlite3* db = conn.handle();
  st.stmt = TIVRO_TRY(conn.statement(sql));
  for (std::size_t i = 0; i < params.size(); ++i) {
    const int index = static_cast<int>(i + 1);
    const auto& v = params[i].get();
    int rc = SQLITE_OK;
    if (std::holds_alternative<SqlNull>(v)) {
      rc = sqlite3_bind_null(st.stmt, index);
    } else if (auto* n = std::get_if<std::int64_t>(&v)) {
      rc = sqlite3_bind_int64(st.stmt, index, *n);
    } else if (auto* d = std::get_if<double>(&v)) {
      rc = sqlite3_bind_double(st.stmt, index, *d);
    } else {
      const auto& s = std::get<std::string>(v);
      rc = sqlite3_bind_text64(st.stmt, index, s.data(), s.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
    }
    if (rc != SQLITE_OK) return std::unexpected(db_error(db));
  }
  return {};
}

}  // namespace

std::expected<std::unique_ptr<Connection>, RecordError> Connection::open(const std::filesystem::path& path,
                                                                         std::string_view raw_key32) {
  if (raw_key32.size() != 32) return std::unexpected(RecordError::invalid("database key must be 32 bytes"));
  sqlite3* db = nullptr;
  int rc = sqlite3_open_v2(path.c_str(), &db,
                           SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX, nullptr);
  std::unique_ptr<Connection> conn(new Connection(db));
  if (rc != SQLITE_OK) return std::unexpected(db ? db_error(db) : RecordError::storage("out of memory"));
  sqlite3_extended_result_codes(db, 1);
  // A wrong key must not print the engine's diagnostics to standard error.
  sqlite3_exec(db, "PRAGMA cipher_log_source = NONE", nullptr, nullptr, nullptr);

  std::string key_hex = hex_lower(raw_key32);
  std::string statement = "PRAGMA key = \"x'";
  statement.reserve(statement.size() + key_hex.size() + 3);
  statement += key_hex;
  sodium_memzero(key_hex.data(), key_hex.size());
  statement += "'\"";
  rc = sqlite3_exec(db, statement.c_str(), nullptr, nullptr, nullptr);
  sodium_memzero(statement.data(), statement.size());
  if (rc != SQLITE_OK) return std::unexpected(db_error(db));
  // The key is checked by the first read of the schema.
  if (sqlite3_exec(db, "SELECT count(*) FROM sqlite_master", nullptr, nullptr, nullptr) != SQLITE_OK)
    return std::unexpected(db_error(db));
  if (auto fk = conn->exec("PRAGMA foreign_keys = ON"); !fk) return std::unexpected(fk.error());
  return conn;
}

Connection::~Connection() {
  clear_statements();
  if (db_) sqlite3_close_v2(db_);
}

void Connection::clear_statements() {
  for (auto& [text, stmt] : statements_) sqlite3_finalize(stmt);
  statements_.clear();
}

std::expected<sqlite3_stmt*, RecordError> Connection::statement(std::string_view sql) {
  if (auto it = statements_.find(std::string(sql)); it != statements_.end()) return it->second;
  if (statements_.size() >= kMaxCachedStatements) clear_statements();
  sqlite3_stmt* stmt = nullptr;
  if (sqlite3_prepare_v3(db_, sql.data(), static_cast<int>(sql.size()), SQLITE_PREPARE_PERSISTENT, &stmt,
                         nullptr) != SQLITE_OK)
    return std::unexpected(db_error(db_));
  if (!stmt) return std::unexpected(RecordError::storage("empty statement"));
  statements_.emplace(std::string(sql), stmt);
  return stmt;
}

std::expected<void, RecordError> Connection::exec(std::string_view sql) {
  std::string text(sql);
  if (sqlite3_exec(db_, text.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK)
    return std::unexpected(db_error(db_));
  return {};
}

std::expected<std::uint64_t, RecordError> ConnectionExecutor::execute(std::string_view sql,
                                                                      const SqlParams& params) {
  sqlite3* db = connection_.handle();
  Statement st;
  TIVRO_TRY_VOID(prepare_and_bind(connection_, sql, params, st));
  int rc;
  while ((rc = sqlite3_step(st.stmt)) == SQLITE_ROW) {
  }
  if (rc != SQLITE_DONE) return std::unexpected(db_error(db));
  return static_cast<std::uint64_t>(sqlite3_changes64(db));
}

std::expected<std::vector<SqlRow>, RecordError> ConnectionExecutor::query(std::string_view sql,
                                                                          const SqlParams& params) {
  sqlite3* db = connection_.handle();
  Statement st;
  TIVRO_TRY_VOID(prepare_and_bind(connection_, sql, params, st));
  std::vector<SqlRow> rows;
  const int columns = sqlite3_column_count(st.stmt);
  int rc;
  while ((rc = sqlite3_step(st.stmt)) == SQLITE_ROW) {
    SqlRow row;
    row.reserve(static_cast<std::size_t>(columns));
    for (int c = 0; c < columns; ++c) {
      switch (sqlite3_column_type(st.stmt, c)) {
        case SQLITE_NULL:
          row.emplace_back();
          break;
        case SQLITE_INTEGER:
          row.emplace_back(static_cast<std::int64_t>(sqlite3_column_int64(st.stmt, c)));
          break;
        case SQLITE_FLOAT:
          row.emplace_back(sqlite3_column_double(st.stmt, c));
          break;
        default: {
          const auto* t = reinterpret_cast<const char*>(sqlite3_column_text(st.stmt, c));
          if (!t) return std::unexpected(db_error(db));
          row.emplace_back(std::string(t, static_cast<std::size_t>(sqlite3_column_bytes(st.stmt, c))));
        }
      }
    }
    rows.push_back(std::move(row));
  }
  if (rc != SQLITE_DONE) return std::unexpected(db_error(db));
  return rows;
}

void ConnectionExecutor::revoke_scopes(const std::vector<std::string>& keys) {
  for (const auto& k : keys)
    if (std::find(revoked_.begin(), revoked_.end(), k) == revoked_.end()) revoked_.push_back(k);
}

}  // namespace tivro::core::records
