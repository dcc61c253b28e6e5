// Inserting and reading 10,000 records through the record store, beside the same rows written and
// read with raw statements on the same kind of encrypted file. The store should stay within 2x.

#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <cstdlib>
#include <filesystem>

#include "core/records/insert.h"
#include "core/records/lookups.h"
#include "core/records/schema.h"
#include "core/records/sqlcipher.h"

namespace {

using namespace tivro::core::records;

constexpr int kRecords = 10'000;

// A private folder removed with its contents when the benchmark round ends.
struct BenchDir {
  BenchDir() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "tivro-bench-XXXXXX").string();
    path = ::mkdtemp(tmpl.data());
  }
  ~BenchDir() {
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
  }
  std::filesystem::path path;
};

struct Db {
  Db()
      : conn(Connection::open(dir.path / "history.db", std::string(32, 'k')).value()),
        ex(*conn),
        clock("device-1"),
        ctx{"account-1", clock} {
    (void)create_records_tables(*conn);
    (void)ensure_personal_scope(ex, "account-1");
  }
  BenchDir dir;
  std::unique_ptr<Connection> conn;
  ConnectionExecutor ex;
  HlcClock clock;
  StoreContext ctx;
};

void BM_StoreInsertAndRead(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    Db db;
    state.ResumeTiming();
    (void)db.conn->exec("BEGIN IMMEDIATE");
    std::vector<RecordId> ids;
    ids.reserve(kRecords);
    for (int i = 0; i < kRecords; ++i) {
      PersonPayload p;
      p.display_name = "Person " + std::to_string(i);
      ids.push_back(create(db.ex, db.ctx, NewRecord::personal(p)).value().id);
    }
    (void)db.conn->exec("COMMIT");
    for (const auto& id : ids) benchmark::DoNotOptimize(get(db.ex, id).value());
  }
  state.SetItemsProcessed(state.iterations() * kRecords);
}

void BM_RawInsertAndRead(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    Db db;
    state.ResumeTiming();
    sqlite3* h = db.conn->handle();
    sqlite3_exec(h, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr);
    sqlite3_stmt* head = nullptr;
    sqlite3_stmt* body = nullptr;
    sqlite3_prepare_v2(
        h,
        "INSERT INTO rec_records (id, kind, schema_version, owner_account_id, device_id, hlc, "
        "created_at_ms, updated_at_ms, tombstone, scope_id, sensitivity, visibility, sync_policy, "
        "author_device, author_id) VALUES (?, 'person', 1, 'account-1', 'device-1', ?, 1, 1, 0, "
        "'personal', 'normal', 'shareable', 'synced', 'device-1', 'account-1')",
        -1, &head, nullptr);
    sqlite3_prepare_v2(
        h,
        "INSERT INTO rec_people (id, display_name, aliases_json, emails_json, language, register, "
        "origin) VALUES (?, ?, '[]', '[]', NULL, 'unknown', 'typed')",
        -1, &body, nullptr);
    std::vector<std::string> ids;
    ids.reserve(kRecords);
    for (int i = 0; i < kRecords; ++i) {
      ids.push_back(RecordId::new_v7().str());
      const std::string hlc = db.clock.now().encode();
      const std::string name = "Person " + std::to_string(i);
      sqlite3_bind_text(head, 1, ids.back().c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_bind_text(head, 2, hlc.c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_step(head);
      sqlite3_reset(head);
      sqlite3_bind_text(body, 1, ids.back().c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_bind_text(body, 2, name.c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_step(body);
      sqlite3_reset(body);
    }
    sqlite3_finalize(head);
    sqlite3_finalize(body);
    sqlite3_exec(h, "COMMIT", nullptr, nullptr, nullptr);
    sqlite3_stmt* read = nullptr;
    sqlite3_prepare_v2(
        h,
        "SELECT r.id, r.kind, r.hlc, r.scope_id, p.display_name, p.aliases_json FROM rec_records r "
        "JOIN rec_people p ON p.id = r.id WHERE r.id = ?",
        -1, &read, nullptr);
    for (const auto& id : ids) {
      sqlite3_bind_text(read, 1, id.c_str(), -1, SQLITE_TRANSIENT);
      if (sqlite3_step(read) == SQLITE_ROW) benchmark::DoNotOptimize(sqlite3_column_text(read, 4));
      sqlite3_reset(read);
    }
    sqlite3_finalize(read);
  }
  state.SetItemsProcessed(state.iterations() * kRecords);
}

}  // namespace

BENCHMARK(BM_StoreInsertAndRead)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_RawInsertAndRead)->Unit(benchmark::kMillisecond)->Iterations(3);
