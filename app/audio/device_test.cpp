#include "app/audio/device.h"

#include <gtest/gtest.h>

#include "app/platform/sim_audio_devices.h"
#include "core/sim_clock.h"

namespace tivro::audio::device {
namespace {

using platform::SimAudioDevice;
using platform::SimAudioDevices;
namespace tc = platform::transport_code;
using Kind = DeviceChangeEvent::Kind;

struct DeviceManagerTest : ::testing::Test {
  core::SimClock clock;
  std::shared_ptr<SimAudioDevices> hw = std::make_shared<SimAudioDevices>(clock);
  DeviceManager manager{hw, clock};

  std::string current_name() { return manager.get_current_device_snapshot().value().name.value_or(""); }
};

TEST_F(DeviceManagerTest, SameNamedDevicesRankExactNameThenRicherConfiguration) {
  auto mono = hw->add_device({.name = "Studio Mic",
                              .uid = "mono",
                              .default_config = {std::nullopt, 48000, 1, platform::SampleFormat::F32}});
  auto stereo = hw->add_device({.name = "Studio Mic",
                                .uid = "stereo",
                                .transport = tc::kUsb,
                                .default_config = {std::nullopt, 48000, 2, platform::SampleFormat::F32}});
  ASSERT_TRUE(manager.select_device(std::string("studio mic"), std::nullopt));
  auto snap = manager.get_current_device_snapshot().value();
  EXPECT_EQ(snap.device, SimAudioDevices::handle_of(stereo));
  EXPECT_EQ(snap.name, "Studio Mic");
  EXPECT_EQ(manager.selected_device_name(), "Studio Mic");
  (void)mono;
}

TEST_F(DeviceManagerTest, ExplicitRequestForAHiddenDeviceFailsAndChangesNothing) {
  auto mic = hw->add_device({.name = "MacBook Pro Microphone", .uid = "builtin"});
  hw->add_device({.name = "Aggregate Device", .uid = "agg", .transport = tc::kAggregate});
  hw->set_default_input(mic);
  ASSERT_TRUE(manager.select_device(std::nullopt, std::nullopt));
  auto r = manager.select_device(std::nullopt, std::string("agg"));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, DeviceErrorKind::Hidden);
  EXPECT_EQ(
      r.error().message,
      "Requested audio input 'Aggregate Device' is a virtual or transient macOS device and is hidden from "
      "microphone selection");
  EXPECT_EQ(current_name(), "MacBook Pro Microphone");
}

TEST_F(DeviceManagerTest, AutomaticChoicePrefersBuiltInOverBluetoothAndForgetsTheExplicitChoice) {
  auto bt = hw->add_device({.name = "AirPods", .uid = "bt", .transport = tc::kBluetooth});
  hw->add_device({.name = "MacBook Pro Microphone", .uid = "builtin"});
  hw->set_default_input(bt);
  ASSERT_TRUE(manager.select_device(std::string("AirPods"), std::nullopt));
  EXPECT_EQ(manager.selected_device_uid(), "bt");
  ASSERT_TRUE(manager.select_device(std::nullopt, std::nullopt));
  EXPECT_EQ(current_name(), "MacBook Pro Microphone");
  EXPECT_EQ(manager.get_current_device_snapshot()->uid, "builtin");
  EXPECT_FALSE(manager.selected_device_name());
  EXPECT_FALSE(manager.selected_device_uid());
  // A second automatic request keeps the current device.
  hw->set_default_input(0);
  ASSERT_TRUE(manager.select_device(std::nullopt, std::nullopt));
  EXPECT_EQ(current_name(), "MacBook Pro Microphone");
}

TEST_F(DeviceManagerTest, NoDeviceToFallBackTo) {
  EXPECT_EQ(manager.get_current_device().error(),
            (DeviceError{DeviceErrorKind::NoDevice, "No device selected"}));
  EXPECT_EQ(manager.select_device(std::nullopt, std::nullopt).error(),
            (DeviceError{DeviceErrorKind::NoDevice, "No default input device available"}));
  hw->fail_enumeration("enumeration failed");
  EXPECT_EQ(manager.select_device(std::string("x"), std::nullopt).error(),
            (DeviceError{DeviceErrorKind::Backend, "enumeration failed"}));
  EXPECT_EQ(manager.list_devices().error().message, "enumeration failed");
}

TEST_F(DeviceManagerTest, ListingMarksTheDefaultWhenTheRememberedDeviceIsGone) {
  auto builtin = hw->add_device({.name = "MacBook Pro Microphone", .uid = "builtin"});
  auto usb = hw->add_device({.name = "USB Mic", .uid = "usb", .transport = tc::kUsb});
  hw->add_device({.name = "Loopback", .uid = "virt", .transport = tc::kVirtual});
  hw->set_default_input(builtin);
  ASSERT_TRUE(manager.select_device(std::string("USB Mic"), std::nullopt));
  auto list = manager.list_devices().value();
  ASSERT_EQ(list.size(), 2u);  // the virtual device is left out
  EXPECT_TRUE(list[1].is_selected);
  EXPECT_FALSE(list[0].is_selected);
  EXPECT_TRUE(list[0].is_default);

  hw->remove_device(usb);
  list = manager.list_devices().value();
  ASSERT_EQ(list.size(), 1u);
  EXPECT_TRUE(list[0].is_selected);
  EXPECT_EQ(to_json_text(list[0]),
            R"({"name":"MacBook Pro Microphone","is_default":true,"sample_rate":48000,"channels":2,)"
            R"("is_selected":true,"uid":"builtin"})");
}

TEST_F(DeviceManagerTest, ListingWithoutHardwareObjectModelKeepsEveryDeviceWithoutUid) {
  hw->add_device({.name = "A"});
  hw->add_device({.name = "B"});
  hw->script_status(platform::SimHalCall::DeviceIds, -1);
  auto list = manager.list_devices().value();
  ASSERT_EQ(list.size(), 2u);
  EXPECT_FALSE(list[0].uid);
  EXPECT_NE(to_json_text(list[0]).find(R"("uid":null)"), std::string::npos);
}

TEST_F(DeviceManagerTest, MonitoringReportsAddedRemovedAndEffectiveDeviceChanges) {
  auto builtin = hw->add_device({.name = "MacBook Pro Microphone", .uid = "builtin"});
  auto usb = hw->add_device({.name = "USB Mic", .uid = "usb", .transport = tc::kUsb});
  hw->set_default_input(builtin);
  ASSERT_TRUE(manager.select_device(std::string("USB Mic"), std::nullopt));
  auto rx = manager.start_monitoring(std::chrono::seconds(1));
  auto next = [&] {
    auto e = rx.recv_for(clock, std::chrono::seconds(2));
    return e ? *e : DeviceChangeEvent{Kind::Added, "<none>"};
  };
  ASSERT_TRUE(clock.wait_for_waiters(1));
  clock.advance(std::chrono::seconds(1));
  EXPECT_EQ(next(), (DeviceChangeEvent{Kind::Added, "MacBook Pro Microphone"}));
  EXPECT_EQ(next(), (DeviceChangeEvent{Kind::Added, "USB Mic"}));
  EXPECT_EQ(next(), (DeviceChangeEvent{Kind::DefaultChanged, "USB Mic"}));

  hw->remove_device(usb);
  ASSERT_TRUE(clock.wait_for_waiters(1));
  clock.advance(std::chrono::seconds(1));
  EXPECT_EQ(next(), (DeviceChangeEvent{Kind::Removed, "USB Mic"}));
  EXPECT_EQ(next(), (DeviceChangeEvent{Kind::DefaultChanged, "MacBook Pro Microphone"}));

  manager.stop_monitoring();
  EXPECT_EQ(rx.recv_for(clock, std::chrono::seconds(0)).error(), DeviceEventReceiver::End::Closed);
}

TEST_F(DeviceManagerTest, ASecondStartReplacesTheMonitorInsteadOfDuplicatingEvents) {
  hw->add_device({.name = "Mic"});
  auto first = manager.start_monitoring(std::chrono::seconds(1));
  auto second = manager.start_monitoring(std::chrono::seconds(1));
  EXPECT_EQ(first.recv_for(clock, std::chrono::seconds(0)).error(), DeviceEventReceiver::End::Closed);
  ASSERT_TRUE(clock.wait_for_waiters(1));
  clock.advance(std::chrono::seconds(1));
  EXPECT_EQ(second.recv_for(clock, std::chrono::seconds(2))->kind, Kind::Added);
  EXPECT_EQ(second.recv_for(clock, std::chrono::seconds(2))->kind, Kind::DefaultChanged);
  // Only one monitor polls: a later poll sends nothing new.
  ASSERT_TRUE(clock.wait_for_waiters(1));
  clock.advance(std::chrono::seconds(1));
  EXPECT_FALSE(second.try_recv());
  manager.stop_monitoring();
  EXPECT_FALSE(manager.monitoring_active());
}

}  // namespace
}  // namespace tivro::audio::device
