#include "app/audio/macos.h"

#include <gtest/gtest.h>

#include "app/platform/sim_audio_devices.h"
#include "core/sim_clock.h"

namespace tivro::audio::macos {
namespace {

using platform::SimAudioDevice;
using platform::SimAudioDevices;
using platform::SimHalCall;
namespace tc = platform::transport_code;

struct MacAudioTest : ::testing::Test {
  core::SimClock clock;
  SimAudioDevices hw{clock};
};

TEST_F(MacAudioTest, ListsOnlyDevicesWithInputStreamsInHardwareOrder) {
  auto mic = hw.add_device({.name = "MacBook Pro Microphone", .transport = tc::kBuiltIn});
  hw.add_device({.name = "Speakers", .transport = tc::kBuiltIn, .input_streams = 0});
  auto odd = hw.add_device({.name = "Odd", .uid = "odd-uid", .transport = platform::fourcc("zzzz")});
  auto list = list_input_devices(hw);
  ASSERT_TRUE(list);
  ASSERT_EQ(list->size(), 2u);
  EXPECT_EQ((*list)[0].id, mic);
  EXPECT_EQ((*list)[0].transport.kind, InputTransportKind::BuiltIn);
  EXPECT_EQ((*list)[1].id, odd);
  EXPECT_EQ((*list)[1].uid, "odd-uid");
  EXPECT_STREQ(as_str((*list)[1].transport.kind), "other");
  EXPECT_EQ((*list)[1].transport.code, platform::fourcc("zzzz"));
}

TEST_F(MacAudioTest, FailuresNameTheCallAndTheSignedStatus) {
  hw.add_device({.name = "Mic"});
  hw.script_status(SimHalCall::DeviceIds, -50);
  EXPECT_EQ(list_input_devices(hw).error().display(),
            "AudioObjectGetPropertyDataSize(kAudioHardwarePropertyDevices) failed: -50");
  hw.script_status(SimHalCall::DeviceIds, 0);
  hw.script_status(SimHalCall::Name, platform::kAudioHardwareBadObjectError);
  auto e = list_input_devices(hw).error();
  EXPECT_EQ(e.kind, MacAudioErrorKind::Status);
  EXPECT_EQ(e.message, "Failed to read device name");
  EXPECT_EQ(e.cause, "AudioObjectGetPropertyData returned 560947818");
  hw.script_status(SimHalCall::Name, 0);
  hw.script_status(SimHalCall::DefaultOutput, -1);
  EXPECT_EQ(get_default_output_device_uid(hw).error().display(),
            "AudioObjectGetPropertyData(kAudioHardwarePropertyDefaultOutputDevice) failed: -1");
  hw.script_status(SimHalCall::DefaultOutput, 0);
  EXPECT_EQ(get_default_output_device_uid(hw).error(),
            (MacAudioError{MacAudioErrorKind::NoDevice, "No default output device available", std::nullopt}));
}

TEST_F(MacAudioTest, DefaultsAndSelectability) {
  auto speakers = hw.add_device({.name = "Speakers", .uid = "spk", .input_streams = 0});
  hw.set_default_input(speakers);
  hw.set_default_output(speakers);
  EXPECT_FALSE(get_default_input_device(hw).value().has_value());  // default without input streams
  EXPECT_EQ(get_default_output_device_uid(hw).value(), "spk");

  MacAudioDevice d{1, "CADefaultDeviceAggregate-123-4", "u", {InputTransportKind::Unknown, 0}};
  EXPECT_FALSE(d.is_user_selectable_input());
  d.name = "cadefaultdeviceaggregate-123";
  EXPECT_TRUE(d.is_user_selectable_input());
  d.transport.kind = InputTransportKind::Virtual;
  EXPECT_FALSE(d.is_user_selectable_input());
}

TEST_F(MacAudioTest, AutomaticChoiceReplacesABluetoothDefaultByTheFirstBuiltIn) {
  MacAudioDevice bt{1, "AirPods", "bt", {InputTransportKind::Bluetooth, tc::kBluetooth}};
  MacAudioDevice usb{2, "USB Mic", "usb", {InputTransportKind::Usb, tc::kUsb}};
  MacAudioDevice b1{3, "Built-in 1", "b1", {InputTransportKind::BuiltIn, tc::kBuiltIn}};
  MacAudioDevice b2{4, "Built-in 2", "b2", {InputTransportKind::BuiltIn, tc::kBuiltIn}};

  auto r = resolve_automatic_input_selection({bt, usb, b1, b2}, bt);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->device, b1);
  EXPECT_EQ(r->system_default, bt);
  EXPECT_TRUE(r->prefers_built_in);

  r = resolve_automatic_input_selection({bt, usb}, bt);
  EXPECT_EQ(r->device, bt);
  EXPECT_FALSE(r->prefers_built_in);

  r = resolve_automatic_input_selection({bt, b2}, std::nullopt);  // first listed is the start
  EXPECT_EQ(r->device, b2);
  EXPECT_TRUE(r->prefers_built_in);

  EXPECT_FALSE(resolve_automatic_input_selection({}, std::nullopt));
}

TEST_F(MacAudioTest, InputVolumeReportsTheFirstElementWithAControl) {
  auto a = hw.add_device({.name = "A", .input_volume = {{2, 0.4f}, {3, 0.9f}}});
  auto b = hw.add_device({.name = "B", .input_volume = {{5, 0.4f}}});
  auto info = get_input_volume_info(hw, a);
  ASSERT_TRUE(info);
  EXPECT_EQ(info->element, 2u);
  EXPECT_FLOAT_EQ(info->scalar, 0.4f);
  EXPECT_FALSE(get_input_volume_info(hw, b));
}

}  // namespace
}  // namespace tivro::audio::macos
