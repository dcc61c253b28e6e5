#include "core/records/sqlcipher.h"

#include <gtest/gtest.h>

#include "core/atomic_file.h"
#include "tests/support/temp_dir.h"

namespace tivro::core::records {
namespace {

TEST(SqlCipherTest, EncryptedFileOpensOnlyWithItsKey) {
  testing::TempDir dir;
  const auto path = dir / "history.db";
  const std::string key(32, '\x42');
  {
    auto conn = Connection::open(path, key).value();
    ConnectionExecutor ex(*conn);
    ASSERT_TRUE(ex.execute("CREATE TABLE t (a INTEGER, b REAL, c TEXT)", {}));
    EXPECT_EQ(ex.execute("INSERT INTO t VALUES (?, ?, ?), (?, ?, ?)",
                         {std::int64_t{1}, 0.5, "x'); DROP TABLE t; --", SqlValue(), SqlValue(), SqlValue()})
                  .value(),
              2u);
    auto rows = ex.query("SELECT a, b, c FROM t ORDER BY a IS NULL", {}).value();
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0], (SqlRow{std::int64_t{1}, 0.5, "x'); DROP TABLE t; --"}));
    EXPECT_EQ(rows[1], (SqlRow{SqlValue(), SqlValue(), SqlValue()}));
    EXPECT_EQ(ex.query("SELECT nope FROM t", {}).error().display(), "storage error: no such column: nope");
    ex.revoke_scopes({"personal", "profiles"});
    ex.revoke_scopes({"personal"});
    EXPECT_EQ(ex.revoked(), (std::vector<std::string>{"personal", "profiles"}));
  }
  EXPECT_NE(core::read_file(path).value().substr(0, 15), "SQLite format 3");
  auto wrong = Connection::open(path, std::string(32, '\x43'));
  ASSERT_FALSE(wrong);
  EXPECT_EQ(wrong.error().kind, RecordError::Kind::Storage);
  auto again = Connection::open(path, key).value();
  ConnectionExecutor ex(*again);
  EXPECT_EQ(ex.query("SELECT count(*) FROM t", {}).value()[0][0], SqlValue(std::int64_t{2}));
}

}  // namespace
}  // namespace tivro::core::records
