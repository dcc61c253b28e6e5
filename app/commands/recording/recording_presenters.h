#pragma once
// The program's mirrors of the recording state (native notch, assistant panel, tray), each supplied by
// the subsystem that owns it. The host keeps one set; a mirror that is not supplied is skipped.

#include <functional>
#include <memory>

#include "app/commands/recording/recording_state.h"

namespace tivro::platform {
class AppHost;
}

namespace tivro::commands::recording {

struct RecordingStateMirrors {
  std::function<bool()> notch_enabled;
  std::function<void(bool hide)> hide_legacy_webview_overlays;
  std::function<void()> close_notch_mode_picker;
  std::function<void()> hide_notch;
  // Repaints the notch from a snapshot; its failure is the notch's own business.
  std::function<void(const RecordingState&)> update_notch;
  std::function<void(float level)> update_notch_audio_level;
  std::function<void(const RecordingState&)> assistant_panel_on_recording_state;
  std::function<void(bool recording)> update_tray_icon;
};

class MirroredRecordingStatePresenters final : public RecordingStatePresenters {
 public:
  explicit MirroredRecordingStatePresenters(RecordingStateMirrors mirrors) : m_(std::move(mirrors)) {}

  bool notch_enabled() override { return m_.notch_enabled && m_.notch_enabled(); }
  void hide_legacy_webview_overlays(bool hide) override { call(m_.hide_legacy_webview_overlays, hide); }
  void close_notch_mode_picker() override { call(m_.close_notch_mode_picker); }
  void hide_notch() override { call(m_.hide_notch); }
  void update_notch(const RecordingState& rs) override { call(m_.update_notch, rs); }
  void assistant_panel_on_recording_state(const RecordingState& rs) override {
    call(m_.assistant_panel_on_recording_state, rs);
  }
  void update_tray_icon(bool recording) override { call(m_.update_tray_icon, recording); }
  void update_notch_audio_level(float level) override { call(m_.update_notch_audio_level, level); }

 private:
  template <class F, class... A>
  static void call(const F& f, A&&... a) {
    if (f) f(std::forward<A>(a)...);
  }
  RecordingStateMirrors m_;
};

// Puts the mirrors on the host, where every broadcast and audio task finds them. The first set
// installed stays (the host keeps one object per type).
void install_recording_state_presenters(platform::AppHost& host, RecordingStateMirrors mirrors);

}  // namespace tivro::commands::recording
