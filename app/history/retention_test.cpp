#include "app/history/retention.h"

#include <gtest/gtest.h>

#include "tests/support/history_fixture.h"

namespace tivro::history {
namespace {

namespace fs = std::filesystem;
using history_types::RetentionPolicy;
using history_types::RetentionType;

class RetentionTest : public testing_support::HistoryFixture {
 protected:
  // Entries at 2025-01-01 + i hours, each file `size` bytes.
  void add_entries(int n, std::size_t size = 100) {
    for (int i = 0; i < n; ++i) {
      char ts[64];
      std::snprintf(ts, sizeof ts, "2025-01-%02dT%02d:00:00+00:00", 1 + i / 24, i % 24);
      add_entry("e" + std::to_string(1000 + i), ts, std::string(size, 'a'), std::string(size, 't'),
                std::string(size, 'm'));
    }
  }
  std::int64_t count() { return store->db().value()->stats().value().total_entries; }
  void enforce(RetentionType type, std::optional<std::int64_t> value) {
    store->retention().set_policy({type, value});
    ASSERT_TRUE(store->retention().enforce());
  }
};

TEST_F(RetentionTest, RulesWithoutEffect) {
  add_entries(3);
  for (auto [type, value] : std::vector<std::pair<RetentionType, std::optional<std::int64_t>>>{
           {RetentionType::Forever, 1},
           {RetentionType::Restart, 1},
           {RetentionType::Days, std::nullopt},
           {RetentionType::SizeMb, std::nullopt},
           // Zero or negative values would wipe the whole history.
           {RetentionType::Days, 0},
           {RetentionType::Days, -5},
           {RetentionType::SizeMb, 0},
           {RetentionType::SizeMb, -1}}) {
    enforce(type, value);
    EXPECT_EQ(count(), 3);
  }
}

TEST_F(RetentionTest, PolicyJsonRefusesValuesBelowOne) {
  EXPECT_EQ(
      history_types::retention_policy_from_json(core::Json::parse(R"({"policy_type":"days","value":7})"))
          .value(),
      (RetentionPolicy{RetentionType::Days, 7}));
  EXPECT_FALSE(
      history_types::retention_policy_from_json(core::Json::parse(R"({"policy_type":"days","value":0})")));
  EXPECT_FALSE(
      history_types::retention_policy_from_json(core::Json::parse(R"({"policy_type":"sizemb","value":-3})")));
  EXPECT_TRUE(history_types::retention_policy_from_json(
      core::Json::parse(R"({"policy_type":"forever","value":null})")));
}

TEST_F(RetentionTest, AgeRuleDeletesOnlyStrictlyOlderEntriesAndPrunesFolders) {
  const auto now = std::chrono::system_clock::now();
  auto old_entry = add_entry("old", "2001-01-01T00:00:00+00:00", "a", "t", "m");
  auto recent = add_entry("new", rfc3339_utc(now), "a", "t", "m");
  fs::create_directories(store->history_dir() / "audio" / "2001-01-01");
  fs::rename(store->resolve(old_entry.audio_path), store->history_dir() / "audio" / "2001-01-01" / "x.wav");
  enforce(RetentionType::Days, 30);
  EXPECT_EQ(count(), 1);
  EXPECT_TRUE(store->db().value()->entry("new").value());
  EXPECT_FALSE(fs::exists(store->resolve(old_entry.transcript_path)));
  EXPECT_TRUE(fs::exists(store->history_dir() / "audio" / "2001-01-01"));  // not empty: kept
  EXPECT_TRUE(fs::exists(store->history_dir() / "audio" / "2025-01-01"));  // still holds "new"
}

TEST_F(RetentionTest, AgeRuleWorksThroughMoreThanOneBatch) {
  add_entries(205, 1);
  enforce(RetentionType::Days, 1);
  EXPECT_EQ(count(), 0);
  EXPECT_FALSE(fs::exists(store->history_dir() / "audio" / "2025-01-01"));
}

TEST_F(RetentionTest, SizeRuleStopsOnceWithinTheLimit) {
  // Each entry is 3 x 200 KiB = 600 KiB; the limit of 1 MiB keeps one entry.
  add_entries(4, 200 * 1024);
  enforce(RetentionType::SizeMb, 1);
  EXPECT_EQ(count(), 1);
  EXPECT_TRUE(store->db().value()->entry("e1003").value());  // the newest stays
  enforce(RetentionType::SizeMb, 1);
  EXPECT_EQ(count(), 1);
}

TEST_F(RetentionTest, SizesAreMeasuredWhenNeverRecordedAndMissingFilesStillGo) {
  add_entries(2, 1024 * 1024);
  auto first = store->db().value()->entry("e1000").value().value();
  fs::remove(store->resolve(first.audio_path));
  // 5 MiB measured (the first entry lost its audio); removing the first leaves 3 MiB, over 2 MiB.
  enforce(RetentionType::SizeMb, 2);
  EXPECT_EQ(count(), 0);
}

TEST_F(RetentionTest, LockedStoreFailsWithTheLockedMessage) {
  add_entries(1);
  store->close_database();
  store->retention().set_policy({RetentionType::Days, 1});
  EXPECT_EQ(store->retention().enforce().error().message, "History database unavailable while locked");
}

TEST(Rfc3339Test, FormatSortsAsText) {
  using namespace std::chrono;
  const system_clock::time_point t{seconds{1'700'000'000}};
  EXPECT_EQ(rfc3339_utc(t), "2023-11-14T22:13:20+00:00");
  EXPECT_EQ(rfc3339_utc(t + milliseconds(500)), "2023-11-14T22:13:20.5+00:00");
  EXPECT_LT(rfc3339_utc(t), rfc3339_utc(t + microseconds(1)));
  EXPECT_LT(rfc3339_utc(t + milliseconds(250)), rfc3339_utc(t + milliseconds(500)));
}

}  // namespace
}  // namespace tivro::history
