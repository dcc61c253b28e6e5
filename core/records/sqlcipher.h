#pragma once
// An encrypted SQLite connection keyed with a raw 32-byte key, and the record executor over it.

#include <expected>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/records/sql.h"

struct sqlite3;
struct sqlite3_stmt;

namespace tivro::core::records {

class Connection {
 public:
  // Opens (creating when missing) an encrypted database. The key is given in the raw-key form so the
  // engine runs no key derivation of its own; a wrong key fails here, not at the first query. The key
  // statement's text is wiped after use and never goes through a traced or logged path.
  [[nodiscard]] static std::expected<std::unique_ptr<Connection>, RecordError> open(
      const std::filesystem::path& path, std::string_view raw_key32);
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  sqlite3* handle() const { return db_; }
  // Statements without parameters (schema, transactions).
  [[nodiscard]] std::expected<void, RecordError> exec(std::string_view sql);

  // A prepared statement for this text, reused across calls (the record code runs a small, fixed set
  // of statement texts). The statement comes back reset with its bindings cleared.
  [[nodiscard]] std::expected<sqlite3_stmt*, RecordError> statement(std::string_view sql);

 private:
  explicit Connection(sqlite3* db) : db_(db) {}
  void clear_statements();
  sqlite3* db_ = nullptr;
  std::unordered_map<std::string, sqlite3_stmt*> statements_;
};

class ConnectionExecutor final : public SqlExecutor {
 public:
  explicit ConnectionExecutor(Connection& connection) : connection_(connection) {}

  [[nodiscard]] std::expected<std::uint64_t, RecordError> execute(std::string_view sql,
                                                                  const SqlParams& params) override;
  [[nodiscard]] std::expected<std::vector<SqlRow>, RecordError> query(std::string_view sql,
                                                                      const SqlParams& params) override;
  void revoke_scopes(const std::vector<std::string>& keys) override;

  // The revocation keys collected during this executor's write, in order, without duplicates.
  const std::vector<std::string>& revoked() const { return revoked_; }

 private:
  Connection& connection_;
  std::vector<std::string> revoked_;
};

}  // namespace tivro::core::records
