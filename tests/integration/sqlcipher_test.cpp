// Proves the encrypted SQLite engine is the one linked: raw-key encryption, UPSERT, RETURNING and
// FTS5 all work, and the file cannot be read with another key.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <string>

#include "tests/support/temp_dir.h"

namespace {

class Db {
 public:
  explicit Db(const std::string& path) { EXPECT_EQ(sqlite3_open(path.c_str(), &db_), SQLITE_OK); }
  ~Db() { sqlite3_close(db_); }
  int exec(const std::string& sql) { return sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, nullptr); }
  std::string error() const { return sqlite3_errmsg(db_); }
  // First column of the first row, or "" when there is none.
  std::string scalar(const std::string& sql) {
    sqlite3_stmt* st = nullptr;
    EXPECT_EQ(sqlite3_prepare_v2(db_, sql.c_str(), -1, &st, nullptr), SQLITE_OK) << error();
    std::string out;
    if (st && sqlite3_step(st) == SQLITE_ROW) {
      auto* text = sqlite3_column_text(st, 0);
      out = text ? reinterpret_cast<const char*>(text) : "";
    }
    sqlite3_finalize(st);
    return out;
  }

 private:
  sqlite3* db_ = nullptr;
};

std::string raw_key_pragma(char digit) {
  return "PRAGMA key = \"x'" + std::string(64, digit) + "'\";";
}

TEST(SqlCipher, RawKeyUpsertReturningFts5AndWrongKeyRefusal) {
  tivro::testing::TempDir dir;
  auto path = (dir / "history.db").string();
  {
    Db db(path);
    ASSERT_EQ(db.exec(raw_key_pragma('a')), SQLITE_OK);
    EXPECT_NE(db.scalar("PRAGMA cipher_version;"), "");
    ASSERT_EQ(db.exec("CREATE TABLE kv(k TEXT PRIMARY KEY, v INTEGER);"), SQLITE_OK) << db.error();
    ASSERT_EQ(db.exec("INSERT INTO kv VALUES('n', 1);"), SQLITE_OK);
    EXPECT_EQ(db.scalar("INSERT INTO kv VALUES('n', 5) ON CONFLICT(k) DO UPDATE SET v = v + excluded.v "
                        "RETURNING v;"),
              "6");
    ASSERT_EQ(db.exec("CREATE VIRTUAL TABLE notes USING fts5(body);"), SQLITE_OK) << db.error();
    ASSERT_EQ(db.exec("INSERT INTO notes VALUES('the quarterly budget review'), ('lunch plans');"), SQLITE_OK);
    EXPECT_EQ(db.scalar("SELECT body FROM notes WHERE notes MATCH 'budget';"), "the quarterly budget review");
  }
  {
    Db db(path);
    ASSERT_EQ(db.exec(raw_key_pragma('b')), SQLITE_OK);  // keying is lazy; the first read fails
    EXPECT_NE(db.exec("SELECT count(*) FROM kv;"), SQLITE_OK);
    EXPECT_EQ(db.error(), "file is not a database");
  }
  {
    Db db(path);
    ASSERT_EQ(db.exec(raw_key_pragma('a')), SQLITE_OK);
    EXPECT_EQ(db.scalar("SELECT v FROM kv WHERE k = 'n';"), "6");
  }
}

}  // namespace
