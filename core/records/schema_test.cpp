#include "core/records/schema.h"

#include <gtest/gtest.h>

#include "tests/support/records_fixture.h"

namespace tivro::core::records {
namespace {

class RecordsSchemaTest : public testing_support::RecordsFixture {
 protected:
  std::expected<std::uint64_t, RecordError> run(const std::string& sql, const SqlParams& params = {}) {
    return ex.execute(sql, params);
  }
  std::int64_t count(const std::string& table) {
    return std::get<std::int64_t>(ex.query("SELECT COUNT(*) FROM " + table, {}).value()[0][0].get());
  }
};

TEST_F(RecordsSchemaTest, ChecksAndTriggersOfTheRecordTables) {
  const char* header =
      "INSERT INTO rec_records (id, kind, schema_version, owner_account_id, device_id, hlc, created_at_ms, "
      "updated_at_ms, scope_id, sensitivity, visibility, sync_policy, author_device, author_id) VALUES (?, "
      "?, 1, 'a', "
      "'d', 'h', 1, 1, 'personal', ?, 'private', ?, 'd', 'a')";
  EXPECT_TRUE(
      run(header, {"org-1", "org", "normal", "synced"}));  // kinds added after the first version are admitted
  EXPECT_FALSE(run(header, {"h-1", "person", "health", "synced"}));
  EXPECT_TRUE(run(header, {"h-2", "person", "health", "device_only"}));

  const auto text_source = source(RecordId::personal_scope());
  const auto file_source = source(RecordId::personal_scope(), SourceKind::File);
  EXPECT_TRUE(run("UPDATE rec_sources SET content = 'new' WHERE id = ?", {text_source}));
  auto refused = run("UPDATE rec_sources SET content = 'x' WHERE id = ?", {file_source});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().text, "file sources keep no content");

  EdgePayload e;
  e.from_id = person("A", RecordId::personal_scope());
  e.to_id = person("B", RecordId::personal_scope());
  const auto edge = create(ex, ctx, NewRecord::personal(e)).value().id;
  EXPECT_TRUE(run("UPDATE rec_edges SET status = 'rejected' WHERE id = ?", {edge}));
  EXPECT_EQ(run("UPDATE rec_edges SET status = 'active' WHERE id = ?", {edge}).error().text,
            "a rejected edge stays rejected");
  EXPECT_FALSE(
      run("INSERT INTO rec_items (id, item_kind, title, status) VALUES ('i', 'minutes', 't', 'draft')"));
}

TEST_F(RecordsSchemaTest, DeletingOrErasingASourceRemovesWhatHangsOffIt) {
  for (bool erase_instead : {false, true}) {
    SCOPED_TRACE(erase_instead ? "tombstone" : "delete");
    const auto doc = source(RecordId::personal_scope(), SourceKind::File);
    ASSERT_TRUE(run("INSERT INTO rec_source_files (id, path) VALUES (?, ?)", {doc, "/docs/" + doc.str()}));
    ASSERT_TRUE(run(
        "INSERT INTO rec_chunks (id, source_id, ordinal, snippet, content_hash) VALUES (?, ?, 0, 's', 'h')",
        {"c-" + doc.str(), doc}));
    ASSERT_TRUE(
        run("INSERT INTO rec_vectors (chunk_id, model_id, dim, vector) VALUES (?, 'm', 1, x'00000000')",
            {"c-" + doc.str()}));
    ASSERT_TRUE(run("INSERT INTO rec_chunk_terms (term, chunk_id) VALUES ('t', ?)", {"c-" + doc.str()}));
    ASSERT_TRUE(run("INSERT INTO rec_keyword_docs (kind, entry_id, source_id) VALUES ('chunk', ?, ?)",
                    {"c-" + doc.str(), doc}));
    ASSERT_TRUE(
        run("INSERT INTO rec_keyword_fts (rowid, body) SELECT doc_id, 'words' FROM rec_keyword_docs"));
    ASSERT_TRUE(run("INSERT INTO rec_source_index (source_id, updated_at_ms) VALUES (?, 1)", {doc}));
    if (erase_instead) {
      erase(doc);
      EXPECT_EQ(count("rec_sources"), 1);  // the erased source row itself stays
    } else {
      ASSERT_TRUE(run("DELETE FROM rec_sources WHERE id = ?", {doc}));
    }
    for (const char* table : {"rec_source_files", "rec_chunks", "rec_vectors", "rec_chunk_terms",
                              "rec_keyword_docs", "rec_keyword_fts", "rec_source_index"})
      EXPECT_EQ(count(table), 0) << table;
    EXPECT_EQ(count("rec_keyword_purge"), 1);
  }
  EXPECT_FALSE(run("INSERT INTO rec_source_dirty_counter (id, value) VALUES (2, 0)"));
  EXPECT_FALSE(
      run("INSERT INTO rec_vectors (chunk_id, model_id, dim, vector) VALUES ('c', 'm', 2, x'00000000')"));
}

}  // namespace
}  // namespace tivro::core::records
