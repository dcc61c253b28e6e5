#pragma once
// An encrypted records database in a temporary folder with the schema, the personal scope and a clock
// whose time the test sets.

#include <gtest/gtest.h>

#include "core/records/insert.h"
#include "core/records/schema.h"
#include "core/records/sqlcipher.h"
#include "tests/support/temp_dir.h"

namespace tivro::core::records::testing_support {

class RecordsFixture : public ::testing::Test {
 protected:
  RecordsFixture()
      : conn(Connection::open(dir / "history.db", std::string(32, 'k')).value()),
        ex(*conn),
        clock("device-1", [this] { return time_ms; }),
        ctx{"account-1", clock} {
    EXPECT_TRUE(create_records_tables(*conn));
    EXPECT_TRUE(ensure_personal_scope(ex, "account-1"));
  }

  RecordId project(const std::string& name) {
    return create(ex, ctx, NewRecord::personal(ScopePayload::make(ScopeKind::Project, name))).value().id;
  }
  RecordId person(const std::string& name, const RecordId& scope, std::vector<RecordId> parents = {}) {
    PersonPayload p;
    p.display_name = name;
    return create(ex, ctx, NewRecord{p, scope, std::move(parents), {}}).value().id;
  }
  RecordId source(const RecordId& scope, SourceKind kind = SourceKind::Note) {
    SourcePayload s;
    s.source_kind = kind;
    if (kind != SourceKind::File) s.content = "text";
    return create(ex, ctx, NewRecord{s, scope, {}, {}}).value().id;
  }
  FactPayload fact(const std::string& predicate = "likes", std::optional<RecordId> source_id = std::nullopt) {
    FactPayload f;
    f.predicate = predicate;
    f.object = "tea";
    f.extraction_version = "user-fix-v1";
    f.source_id = std::move(source_id);
    return f;
  }
  void erase(const RecordId& id) {
    ASSERT_TRUE(ex.execute("UPDATE rec_records SET tombstone = 1, erased_at_ms = 1 WHERE id = ?", {id}));
  }

  ::tivro::testing::TempDir dir;
  std::unique_ptr<Connection> conn;
  ConnectionExecutor ex;
  std::uint64_t time_ms = 1'700'000'000'000;
  HlcClock clock;
  StoreContext ctx;
};

}  // namespace tivro::core::records::testing_support
