#include <gtest/gtest.h>

#include "core/records/documents.h"
#include "core/records/insert.h"
#include "core/records/lookups.h"
#include "tests/support/records_fixture.h"

namespace tivro::core::records {
namespace {

using testing_support::RecordsFixture;

class RecordStoreTest : public RecordsFixture {};

TEST_F(RecordStoreTest, InsertedRecordsReadBackWithMetaAndPayload) {
  const auto acme = project("Acme");
  PersonPayload p;
  p.display_name = "Ada";
  p.aliases = {"A.", "Countess"};
  p.emails = {"ada@example.org"};
  p.language = "en";
  p.register_ = Register::Formal;
  p.origin = ItemOrigin::Voice;
  time_ms += 5;
  auto written =
      create(ex, ctx,
             NewRecord{p, acme, {}, {Sensitivity::Health, Visibility::Shareable, SyncPolicy::Synced}})
          .value();
  EXPECT_EQ(written.labels.sync_policy, SyncPolicy::DeviceOnly);  // health never syncs
  auto stored = get(ex, written.id).value().value();
  EXPECT_EQ(stored.meta, written);
  EXPECT_EQ(std::get<PersonPayload>(stored.payload), p);
  EXPECT_EQ(stored.meta.created_at_ms, static_cast<std::int64_t>(time_ms));
  EXPECT_EQ(stored.meta.scope_id, acme);
  EXPECT_EQ(ex.revoked(), std::vector<std::string>{"profiles"});

  // Every kind's payload survives the round trip through its table.
  ItemPayload item;
  item.item_kind = ItemKind::Meeting;
  item.title = "Kick-off";
  item.status = ItemState::Scheduled;
  item.starts_at_ms = 5;
  auto item_id = create(ex, ctx, NewRecord{item, acme, {}, {}}).value().id;
  ActionPayload action;
  action.text = "send the deck";
  action.item_id = item_id;
  action.owner_person_id = written.id;
  action.confidence = 0.75;
  auto action_id = create(ex, ctx, NewRecord{action, acme, {}, {}}).value().id;
  EXPECT_EQ(std::get<ActionPayload>(get(ex, action_id).value()->payload), action);
  EXPECT_EQ(parents(ex, action_id).value(), (std::vector<RecordId>{item_id}));
  SentTextPayload sent;
  sent.text = "h\u00e9llo";
  sent.state = SentTextState::Sent;
  sent.spans = {{0, 5, policy::SpanAuthor::User}};
  sent.style_example = true;
  auto sent_id = create(ex, ctx, NewRecord::personal(sent)).value().id;
  EXPECT_EQ(std::get<SentTextPayload>(get(ex, sent_id).value()->payload), sent);
}

TEST_F(RecordStoreTest, InsertRulesRefuseBadRecords) {
  const auto a = project("A");
  const auto b = project("B");
  const auto in_b = person("Bob", b);
  const auto personal_person = person("Pat", RecordId::personal_scope());
  const auto note = source(RecordId::personal_scope());
  struct Case {
    const char* name;
    std::function<std::expected<RecordMeta, RecordError>()> run;
    std::string error;
  };
  auto person_in = [&](const RecordId& scope, std::vector<RecordId> parents) {
    PersonPayload p;
    p.display_name = "X";
    return create(ex, ctx, NewRecord{p, scope, std::move(parents), {}});
  };
  const std::vector<Case> cases = {
      {"personal id",
       [&] {
         return insert(ex, ctx, RecordId::personal_scope(), NewRecord::personal(fact()), {},
                       InsertMode::Ordinary);
       },
       "invalid record: the personal scope is created by ensure_personal_scope"},
      {"existing id",
       [&] { return insert(ex, ctx, a, NewRecord::personal(fact()), {}, InsertMode::Ordinary); },
       "record " + a.str() + " already exists"},
      {"derived across projects", [&] { return person_in(a, {in_b}); },
       "invalid record: a record derived from " + in_b.str() + " must stay in its scope"},
      {"scope in a project",
       [&] {
         return create(ex, ctx, NewRecord{ScopePayload::make(ScopeKind::Project, "C"), a, {}, {}});
       },
       "invalid record: scopes live in the personal scope"},
      {"second personal scope",
       [&] { return create(ex, ctx, NewRecord::personal(ScopePayload::make(ScopeKind::Personal, "me"))); },
       "invalid record: only one personal scope exists"},
      {"fact citing a person",
       [&] { return create(ex, ctx, NewRecord::personal(fact("likes", personal_person))); },
       "invalid record: fact can only cite a source record, not a person"},
      {"scope that is not a scope", [&] { return person_in(note, {}); },
       "invalid record: " + note.str() + " is not a scope"},
      {"missing scope",
       [&] { return person_in(RecordId::parse("00000000-0000-7000-8000-000000000000").value(), {}); },
       "record 00000000-0000-7000-8000-000000000000 not found"},
      {"file source in a project",
       [&] {
         SourcePayload s;
         s.source_kind = SourceKind::File;
         return create(ex, ctx, NewRecord{s, a, {}, {}});
       },
       "invalid record: a file source lives at personal; assign it to projects instead"},
      {"page without render mode",
       [&] {
         PagePayload page;
         return create(ex, ctx, NewRecord::personal(page));
       },
       "invalid record: pages are rendered from facts with pages::render_page"},
      {"blank fact predicate", [&] { return create(ex, ctx, NewRecord::personal(fact(" \u3000 "))); },
       "invalid record: fact predicate is empty"},
      {"note that is scheduled",
       [&] {
         ItemPayload item;
         item.title = "n";
         item.status = ItemState::Scheduled;
         return create(ex, ctx, NewRecord::personal(item));
       },
       "invalid record: a note cannot be scheduled"},
      {"span past the text",
       [&] {
         SentTextPayload s;
         s.text = "h\u00e9llo";
         s.spans = {{0, 6, policy::SpanAuthor::User}};
         return create(ex, ctx, NewRecord::personal(s));
       },
       "invalid record: span outside the text"},
      {"edge across projects",
       [&] {
         EdgePayload e;
         e.from_id = in_b;
         e.to_id = person("Al", a);
         e.rel = EdgeRel::Mentions;
         return create(ex, ctx, NewRecord{e, a, {}, {}});
       },
       "invalid record: a mentions edge cannot link two projects"},
      {"action naming another project's person",
       [&] {
         ActionPayload act;
         act.text = "call";
         act.owner_person_id = in_b;
         return create(ex, ctx, NewRecord{act, a, {}, {}});
       },
       "invalid record: an action in scope " + a.str() + " cannot name " + in_b.str() +
           " from another scope"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = c.run();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().display(), c.error);
  }
  erase(in_b);
  EXPECT_EQ(insert(ex, ctx, in_b, NewRecord::personal(fact()), {}, InsertMode::Ordinary).error(),
            RecordError::erased(in_b.str()));
}

TEST_F(RecordStoreTest, PayloadLimitsCountWordsAndCharacters) {
  PagePayload page;
  page.body = "w";
  for (int i = 1; i < 300; ++i) page.body += " w";
  EXPECT_TRUE(insert(ex, ctx, RecordId::new_v7(), NewRecord::personal(page), {}, InsertMode::PageRender));
  page.body += " w";
  EXPECT_EQ(
      insert(ex, ctx, RecordId::new_v7(), NewRecord::personal(page), {}, InsertMode::PageRender).error().text,
      "a page holds at most 300 words");
  PageLinePayload line;
  line.page_id = RecordId::new_v7();
  for (int i = 0; i < 400; ++i) line.text += "\u00e9";
  EXPECT_TRUE(validate_payload(line));
  line.text += "e";
  EXPECT_EQ(validate_payload(line).error().text, "a page line holds at most 400 characters");
  MemoryQuestionPayload q;
  q.line_id = RecordId::new_v7();
  q.score = std::nan("");
  EXPECT_EQ(validate_payload(q).error().text, "a question score is a number");
}

TEST_F(RecordStoreTest, LabelsAndRoutesAreInheritedFromDependencies) {
  const auto s1 = source(RecordId::personal_scope());
  ASSERT_TRUE(ex.execute(
      "UPDATE rec_records SET origin_route = 'cloud', sensitivity = 'client_confidential' WHERE id = ?",
      {s1}));
  auto f = create(ex, ctx, NewRecord::personal(fact("likes", s1))).value();
  EXPECT_EQ(f.origin_route, OriginRoute::Cloud);
  EXPECT_EQ(f.labels.sensitivity, Sensitivity::ClientConfidential);
  auto device = fact("works at");
  device.extraction_version = "facts-v1";
  EXPECT_EQ(create(ex, ctx, NewRecord::personal(device)).value().origin_route, OriginRoute::Device);
  EXPECT_EQ(create(ex, ctx, NewRecord::personal(fact("plain"))).value().origin_route, std::nullopt);
  EXPECT_EQ(merge_routes(OriginRoute::Cloud, OriginRoute::Device), OriginRoute::Device);
}

TEST_F(RecordStoreTest, FactsGetEvidenceAndMarkPagesStale) {
  PagePayload page;
  page.body = "about me";
  auto page_id =
      insert(ex, ctx, RecordId::new_v7(), NewRecord::personal(page), {}, InsertMode::PageRender).value().id;
  const auto src = source(RecordId::personal_scope());
  auto f = create(ex, ctx, NewRecord::personal(fact("likes", src))).value();
  auto rows =
      ex.query("SELECT event_id, seen_day, device_id FROM rec_fact_evidence WHERE fact_id = ?", {f.id})
          .value();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0][0], SqlValue("source:" + src.str()));
  EXPECT_EQ(rows[0][1], SqlValue(static_cast<std::int64_t>(time_ms / 86'400'000)));
  EXPECT_EQ(rows[0][2], SqlValue("device-1"));
  EXPECT_TRUE(std::get<PagePayload>(get(ex, page_id).value()->payload).stale);
  auto quiet =
      insert(ex, ctx, RecordId::new_v7(), NewRecord::personal(fact("quiet")), {}, InsertMode::WithoutEvidence)
          .value();
  EXPECT_TRUE(ex.query("SELECT 1 FROM rec_fact_evidence WHERE fact_id = ?", {quiet.id}).value().empty());
  auto merge = ex.query("SELECT merge_key, said_at_ms FROM rec_facts WHERE id = ?", {f.id}).value();
  EXPECT_EQ(merge[0][0], SqlValue("hint:\x1flikes\x1ftea"));
  EXPECT_EQ(merge[0][1], SqlValue(static_cast<std::int64_t>(time_ms)));
}

TEST_F(RecordStoreTest, DocumentsPlaceDerivedRecords) {
  const auto a = project("A"), b = project("B"), c = project("C");
  const auto doc = source(RecordId::personal_scope(), SourceKind::File);
  EXPECT_TRUE(std::holds_alternative<UnassignedDocument>(document_scopes(ex, doc).value()));
  EXPECT_TRUE(person("anywhere", c, {doc}).str().size());  // unassigned: derived records live anywhere
  ASSERT_TRUE(assign_scope(ex, doc, {b, LinkOrigin::User, std::nullopt, AssignmentStatus::Active, 1}));
  ASSERT_TRUE(assign_scope(ex, doc, {a, LinkOrigin::Embedding, 0.5, AssignmentStatus::Rejected, 2}));
  auto all = source_scopes(ex, doc).value();
  ASSERT_EQ(all.size(), 2u);
  EXPECT_EQ(all[0].scope_id, std::min(a, b));
  EXPECT_EQ(std::get<std::vector<RecordId>>(document_scopes(ex, doc).value()), std::vector<RecordId>{b});
  ASSERT_TRUE(assign_scope(ex, doc, {a, LinkOrigin::User, std::nullopt, AssignmentStatus::Active, 3}));
  PersonPayload p;
  p.display_name = "derived";
  EXPECT_TRUE(create(ex, ctx, NewRecord{p, a, {doc}, {}}));
  EXPECT_EQ(create(ex, ctx, NewRecord{p, c, {doc}, {}}).error().text,
            "a record derived from document " + doc.str() + " must live in one of its scopes");
  EXPECT_TRUE(std::holds_alternative<NotADocument>(document_scopes(ex, source(a)).value()));
  EXPECT_EQ(unassign_scope(ex, doc, c).value(), 0u);

  EXPECT_EQ(path_hash(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_NE(path_hash("/a/B"), path_hash("/a/b"));
  ASSERT_TRUE(exclude_path(ex, path_hash("/x"), "fp1"));
  ASSERT_TRUE(exclude_path(ex, path_hash("/x"), std::nullopt));
  EXPECT_EQ(ex.query("SELECT fingerprint FROM rec_source_exclusions", {}).value()[0][0], SqlValue("fp1"));

  Assignment none{a, LinkOrigin::Rule, std::nullopt, AssignmentStatus::Rejected, 9};
  EXPECT_EQ(to_json(none).dump(),
            R"({"scope_id":")" + a.str() +
                R"(","origin":"rule","confidence":null,"status":"rejected","updated_at_ms":9})");
  EXPECT_EQ(assignment_from_json(Json::parse(to_json(none).dump())).value(), none);
  auto bad = Json::parse(to_json(none).dump());
  bad["status"] = "paused";
  EXPECT_FALSE(assignment_from_json(bad));
}

TEST_F(RecordStoreTest, LookupVisibilityLevels) {
  const auto gone = person("Gone", RecordId::personal_scope());
  erase(gone);
  EXPECT_TRUE(find_meta(ex, gone).value()->tombstone);
  EXPECT_EQ(meta(ex, gone).error(), RecordError::erased(gone.str()));
  EXPECT_EQ(get(ex, gone).value(), std::nullopt);

  const auto broken = person("Broken", RecordId::personal_scope());
  ASSERT_TRUE(ex.execute("DELETE FROM rec_people WHERE id = ?", {broken}));
  EXPECT_EQ(get(ex, broken).error().display(), "storage error: payload missing for " + broken.str());
  EXPECT_TRUE(find_meta(ex, broken).value());

  auto from_file = create(ex, ctx, NewRecord::personal(fact("from file"))).value().id;
  ASSERT_TRUE(ex.execute("UPDATE rec_facts SET origin = 'file' WHERE id = ?", {from_file}));
  EXPECT_TRUE(get(ex, from_file).value());
  EXPECT_FALSE(get_visible(ex, from_file).value());
  const auto hidden = person("Hidden", RecordId::personal_scope());
  ASSERT_TRUE(ex.execute("INSERT INTO rec_absent_records (record_id) VALUES (?)", {hidden}));
  EXPECT_TRUE(get(ex, hidden).value());
  EXPECT_FALSE(get_visible(ex, hidden).value());

  EXPECT_EQ(local_set(ex, "device_id", "other").error().text, "device_id is fixed");
  EXPECT_TRUE(local_get(ex, "device_id").value());
  ASSERT_TRUE(local_set(ex, "memory_consent", "{}"));
  ASSERT_TRUE(local_set(ex, "memory_consent", "{\"retention\":true}"));
  EXPECT_EQ(local_get(ex, "memory_consent").value(), std::optional<std::string>("{\"retention\":true}"));
  EXPECT_EQ(sql_int(SqlValue(-2.9)), -2);
  EXPECT_EQ(sql_int(SqlValue(1e30)), std::numeric_limits<std::int64_t>::max());
  EXPECT_EQ(sql_int(SqlValue("7")), std::nullopt);
}

TEST_F(RecordStoreTest, ListShowsOnlyCurrentFactsInOrder) {
  const auto acme = project("Acme");
  const std::int64_t now = static_cast<std::int64_t>(now_ms());
  auto make = [&](const char* predicate, std::optional<std::int64_t> from, std::optional<std::int64_t> to,
                  const RecordId& scope) {
    auto f = fact(predicate);
    f.valid_from_ms = from;
    f.valid_to_ms = to;
    return create(ex, ctx, NewRecord{f, scope, {}, {}}).value().id;
  };
  auto open = make("open", std::nullopt, std::nullopt, RecordId::personal_scope());
  make("expired", std::nullopt, now - 100000, RecordId::personal_scope());
  make("future", now + 100000000, std::nullopt, RecordId::personal_scope());
  auto held = make("held", std::nullopt, std::nullopt, RecordId::personal_scope());
  ASSERT_TRUE(ex.execute("INSERT INTO rec_fact_holds VALUES (?, 'disputed', 'personal', 1)", {held}));
  auto pred = make("pred", std::nullopt, std::nullopt, RecordId::personal_scope());
  auto s1 = make("succ1", std::nullopt, std::nullopt, RecordId::personal_scope());
  auto s2 = make("succ2", std::nullopt, std::nullopt, RecordId::personal_scope());
  ASSERT_TRUE(
      ex.execute("INSERT INTO rec_fact_supersessions VALUES ('x1', ?, ?, 'personal', 1, 1, 'd', 'h'), "
                 "('x2', ?, ?, 'personal', 1, 1, 'd', 'h')",
                 {pred, s1, pred, s2}));
  auto in_acme = make("acme", std::nullopt, std::nullopt, acme);
  auto ids = [](const std::vector<StoredRecord>& rs) {
    std::vector<RecordId> out;
    for (const auto& r : rs) out.push_back(r.meta.id);
    return out;
  };
  EXPECT_EQ(ids(list(ex, RecordKind::Fact).value()), (std::vector<RecordId>{open, in_acme}));
  EXPECT_EQ(ids(list(ex, RecordKind::Fact, acme).value()), (std::vector<RecordId>{in_acme}));

  // While a memory reset is under way learned records are hidden, scopes are not.
  ASSERT_TRUE(local_set(ex, "memory.reset_journal", R"({"phase":"wiping"})"));
  EXPECT_TRUE(list(ex, RecordKind::Fact).value().empty());
  EXPECT_EQ(list(ex, RecordKind::Scope).value().size(), 2u);
}

TEST_F(RecordStoreTest, ReadersReportTheFailingColumn) {
  const auto f = create(ex, ctx, NewRecord::personal(fact())).value().id;
  ASSERT_TRUE(ex.execute("UPDATE rec_records SET origin_route = NULL WHERE id = ?", {f}));
  ASSERT_TRUE(conn->exec("PRAGMA ignore_check_constraints = ON"));
  ASSERT_TRUE(ex.execute("UPDATE rec_records SET origin_route = 'moon' WHERE id = ?", {f}));
  EXPECT_EQ(find_meta(ex, f).error().text, "unknown OriginRoute 'moon'");
  ASSERT_TRUE(ex.execute("UPDATE rec_records SET origin_route = 'cloud' WHERE id = ?", {f}));
  ASSERT_TRUE(ex.execute("UPDATE rec_facts SET subject_id = '' WHERE id = ?", {f}));
  EXPECT_EQ(get(ex, f).error().text, "bad record id ''");
  // A NULL predicate: column 2 when the payload is read on its own, column 21 in a listing row where
  // the payload follows the 19 header columns.
  std::string sql = "SELECT ";
  sql.append(kMetaColumns).append(" FROM rec_records r WHERE r.id = ?");
  SqlRow header = ex.query(sql, {f}).value().front();
  SqlRow payload{SqlValue(), SqlValue()};
  RowReader alone(payload);
  EXPECT_EQ(read_payload(RecordKind::Fact, alone).error().text, "column 2 is Null, expected text");
  SqlRow joined = header;
  joined.insert(joined.end(), payload.begin(), payload.end());
  RowReader listing(joined);
  ASSERT_TRUE(read_meta(listing));
  EXPECT_EQ(read_payload(RecordKind::Fact, listing).error().text, "column 21 is Null, expected text");
  const auto acme = project("Acme");
  ASSERT_TRUE(ex.execute("UPDATE rec_scopes SET aliases_json = 'nope' WHERE id = ?", {acme}));
  EXPECT_EQ(get(ex, acme).error().kind, RecordError::Kind::Storage);
}

}  // namespace
}  // namespace tivro::core::records
