#include "cloud-clients/dictation_finalize.h"

#include <gtest/gtest.h>

namespace tivro::cloud_clients {
namespace {

using namespace std::chrono_literals;

TEST(FinalizeDeadline, KeepsTenSecondsInReserve) {
  EXPECT_EQ(finalize_attempt_deadline_ms(30000, 9999ms), std::nullopt);
  EXPECT_EQ(finalize_attempt_deadline_ms(30000, 10500ms), std::nullopt);
  EXPECT_EQ(finalize_attempt_deadline_ms(30000, 11s), 1000u);
  EXPECT_EQ(finalize_attempt_deadline_ms(30000, 60s), 30000u);
  EXPECT_EQ(finalize_attempt_deadline_ms(30000, 12s + 345678ns), 2000u);
}

TEST(FinalizeInProgress, OnlyTheConflictWithItsCode) {
  const std::string body = R"({"error":{"code":"finalize_in_progress","message":"busy"}})";
  EXPECT_TRUE(is_finalize_in_progress(409, body));
  EXPECT_FALSE(is_finalize_in_progress(409, ""));
  EXPECT_FALSE(is_finalize_in_progress(500, body));
  EXPECT_FALSE(is_finalize_in_progress(409, R"({"error":{"code":"other"}})"));
}

}  // namespace
}  // namespace tivro::cloud_clients
