#include "app/pasteboard/paste_consumption.h"

#include <gtest/gtest.h>

#include "core/sim_clock.h"
#include "tests/support/temp_dir.h"

namespace tivro::pasteboard::paste_consumption {
namespace {

using namespace std::chrono_literals;

class ConsumptionTest : public ::testing::Test {
 protected:
  std::shared_ptr<core::SimClock> clock = std::make_shared<core::SimClock>();
  PasteConsumption consumption{clock};
};

TEST_F(ConsumptionTest, EarlyReadDisablesFastRestoreOnce) {
  auto signal = consumption.new_read_signal();
  EXPECT_TRUE(consumption.fast_restore_eligible("com.tinyspeck.slackmacgap"));
  clock->advance(200ms);
  consumption.record_clipboard_read(*signal);
  EXPECT_TRUE(consumption.fast_restore_disabled());
  EXPECT_FALSE(consumption.fast_restore_eligible("com.tinyspeck.slackmacgap"));
  EXPECT_FALSE(signal->first_read());
}

TEST_F(ConsumptionTest, EarlyReadBoundaryIs1500Ms) {
  auto signal = consumption.new_read_signal();
  clock->advance(1501ms);
  consumption.record_clipboard_read(*signal);
  EXPECT_FALSE(consumption.fast_restore_disabled());
  auto exact = consumption.new_read_signal();
  clock->advance(1500ms);
  consumption.record_clipboard_read(*exact);
  EXPECT_TRUE(consumption.fast_restore_disabled());
}

TEST_F(ConsumptionTest, ReadsAfterKeystrokeAreRecorded) {
  auto signal = consumption.new_read_signal();
  clock->advance(10ms);
  consumption.note_paste_keystroke();
  clock->advance(5ms);
  auto first = clock->now();
  consumption.record_clipboard_read(*signal);
  clock->advance(5ms);
  consumption.record_clipboard_read(*signal);
  EXPECT_EQ(signal->first_read(), first);
  EXPECT_EQ(signal->last_read(), clock->now());
  EXPECT_FALSE(consumption.fast_restore_disabled());
}

TEST_F(ConsumptionTest, KeystrokeOlderThanWriteCountsAsEarlyRead) {
  consumption.note_paste_keystroke();
  clock->advance(10ms);
  auto signal = consumption.new_read_signal();
  clock->advance(10ms);
  consumption.record_clipboard_read(*signal);
  EXPECT_FALSE(signal->first_read());
  EXPECT_TRUE(consumption.fast_restore_disabled());
}

TEST_F(ConsumptionTest, ObserverSeesKeystrokes) {
  int seen = 0;
  consumption.set_keystroke_observer([&](core::Clock::time_point) { ++seen; });
  consumption.note_paste_keystroke();
  EXPECT_EQ(seen, 1);
}

TEST_F(ConsumptionTest, EnvironmentSwitchAndAllowList) {
  EXPECT_TRUE(bundle_allowlisted("COM.GOOGLE.CHROME"));
  EXPECT_FALSE(bundle_allowlisted("com.google.chromex"));
  EXPECT_FALSE(bundle_allowlisted(" com.google.chrome"));
  EXPECT_FALSE(bundle_allowlisted(std::nullopt));
  testing::ScopedEnv env(kDisableFastRestoreEnv, "");
  EXPECT_FALSE(consumption.fast_restore_eligible("com.google.chrome"));
}

}  // namespace
}  // namespace tivro::pasteboard::paste_consumption
