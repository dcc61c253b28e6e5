#pragma once
// A simulated desktop: running applications with windows, an accessibility tree per application
// (application element, menu bar with an Edit menu, a focused text field), a frontmost application, a
// clipboard and a keyboard. The four facilities share this one world, so a synthetic Command-V or a
// press of an application's Paste menu item really inserts the clipboard's text into that
// application's focused field. Tests set and inspect every part of it; activation delays run on the
// given clock. An application's focused window is the one holding its focused element; elements are
// enabled unless their "AXEnabled" attribute says otherwise.

#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "app/platform/accessibility.h"
#include "app/platform/clipboard.h"
#include "app/platform/input_synth.h"
#include "app/platform/ui_loop.h"
#include "app/platform/workspace.h"
#include "core/clock.h"

namespace tivro::platform {

inline constexpr std::string_view kOwnBundleId = "com.tivro.desktop";

// Modifier values of "AXMenuItemCmdModifiers": 0 means Command alone.
inline constexpr std::int64_t kMenuModifierShift = 1;
inline constexpr std::int64_t kMenuModifierOption = 2;
inline constexpr std::int64_t kMenuModifierNoCommand = 8;

struct SimAppSpec {
  std::string bundle_id;
  std::string name;
  bool has_bundle_url = true;
  std::vector<std::string> windows = {"Untitled"};
  bool text_field = true;           // a focused text field in the first window
  bool standard_menu = true;        // a menu bar with Edit > Undo, Copy, Paste, Paste and Match Style
  std::optional<std::int32_t> pid;  // a given process id (e.g. one reused after a quit), else the next free
};

// How an application behaves towards the program's paste: a password field, an application that no
// longer answers (accessibility calls fail with "cannot complete" and keystrokes do nothing), one that
// reads the clipboard some time after the paste keystroke, or one that ignores synthetic key events.
struct SimAppBehaviour {
  bool secure_field = false;
  bool unresponsive = false;
  core::Clock::duration clipboard_read_delay{0};
  bool refuses_synthetic_keys = false;
  // The focused element's role when it is not a text area (e.g. "AXButton"); it still takes the paste.
  std::optional<std::string> focused_role;
};

// How an application answers activation requests.
struct SimActivation {
  bool answer = true;              // what the activation call returns
  bool becomes_frontmost = true;   // whether it ever comes to the front
  core::Clock::duration delay{0};  // how long after the request it comes to the front
};

class SimDesktop final : public Accessibility, public Workspace, public Clipboard, public InputSynth {
 public:
  explicit SimDesktop(core::Clock& clock);
  ~SimDesktop() override;

  // ---- The world, for tests and scripts ----
  std::int32_t launch(const SimAppSpec& spec);
  void quit(std::int32_t pid);
  void set_frontmost(std::int32_t pid);
  std::optional<std::int32_t> frontmost_pid() const;
  std::int32_t own_pid() const { return own_pid_; }

  void set_activation(std::int32_t pid, SimActivation activation);
  int activation_requests(std::int32_t pid) const;
  int open_requests(std::int32_t pid) const;
  void set_cooperative_activation(bool supported);
  void set_bundle_list_missing(bool missing);

  std::string field_text(std::int32_t pid) const;
  void set_field_text(std::int32_t pid, std::string text);
  int focus_reasserts(std::int32_t pid) const;
  bool manual_accessibility(std::int32_t pid) const;
  int manual_accessibility_sets(std::int32_t pid) const;

  AxElement app_element(std::int32_t pid) const { return {pid, 0}; }
  std::optional<AxElement> menu_bar(std::int32_t pid) const;
  std::optional<AxElement> focused_field(std::int32_t pid) const;
  std::optional<AxElement> paste_item(std::int32_t pid) const;
  // Moves the keyboard focus of the element's application to it (a button, a list, another field).
  void set_focused_element(const AxElement& element);
  std::optional<AxElement> window(std::int32_t pid, std::size_t index = 0) const;
  // Adds a node under `parent`; a paste node inserts the clipboard text into the focused field on AXPress.
  AxElement add_node(const AxElement& parent, std::string role,
                     std::map<std::string, AxValue, std::less<>> attributes, bool pastes = false);
  void remove_children(const AxElement& element);
  // Scripted statuses: copy/set of `attribute` or performing `action` on `element` answers `status`.
  void set_attribute_status(const AxElement& element, std::string attribute, AxError status);
  void set_action_status(const AxElement& element, std::string action, AxError status);
  void set_attribute_settable(const AxElement& element, std::string attribute, bool settable);
  // Runs after every attribute change the program makes (the user reacting to it, say); outside the
  // desktop's lock, so it may change the desktop.
  void after_attribute_set(std::function<void(const AxElement&, std::string_view attribute)> hook);
  void set_application_element_missing(std::int32_t pid, bool missing);
  int accessibility_calls() const;

  // The next call of any facility raises a platform exception instead of doing its work.
  void raise_on_next_call();
  // Activation and window calls must run on this loop's thread; violations are counted.
  void check_ui_thread(const UiLoop* loop);
  int ui_thread_violations() const;

  std::vector<KeyEvent> posted_events() const;
  void set_event_creation_fails(bool fails);
  // Events for which `fails` answers true cannot be created (only those); empty clears it.
  void set_event_failure(std::function<bool(const KeyEvent&)> fails);

  void set_app_behaviour(std::int32_t pid, SimAppBehaviour behaviour);
  // Paste keystrokes whose delayed clipboard read has not happened yet.
  int pending_clipboard_reads() const;
  // The clipboard refuses written items and item data (the clearing before a write still happens).
  void set_clipboard_write_refused(bool refused);
  // Only the next `count` item writes are refused.
  void refuse_next_clipboard_writes(int count);
  // Another application copies: the clipboard is replaced by `items`.
  void user_copy(std::vector<ClipboardItem> items);
  // Another application (a clipboard manager) reads the plain text, asking a provider if promised.
  std::optional<std::string> read_as_other_app();

  // ---- Accessibility ----
  std::optional<AxElement> create_application(std::int32_t pid) override;
  [[nodiscard]] AxError copy_attribute(const AxElement& element, std::string_view attribute,
                                       AxValue& value) override;
  [[nodiscard]] AxError set_attribute(const AxElement& element, std::string_view attribute,
                                      const AxValue& value) override;
  [[nodiscard]] AxError perform_action(const AxElement& element, std::string_view action) override;
  // Text boxes (text areas, fields, combo and search boxes) have a settable value and selection;
  // every element but the application can take the focus. set_attribute_settable overrides that.
  [[nodiscard]] AxError is_attribute_settable(const AxElement& element, std::string_view attribute,
                                              bool& settable) override;

  // ---- Workspace ----
  std::optional<RunningApplication> frontmost_application() override;
  std::vector<RunningApplication> running_applications() override;
  std::optional<std::vector<RunningApplication>> running_applications_with_bundle_id(
      std::string_view bundle_id) override;
  RunningApplication current_application() override;
  bool supports_cooperative_activation() override;
  void yield_activation_to(std::int32_t pid) override;
  [[nodiscard]] bool activate_from(std::int32_t pid, std::int32_t from_pid, unsigned options) override;
  [[nodiscard]] bool activate_with_options(std::int32_t pid, unsigned options) override;
  void open_application(std::string_view bundle_url, const OpenConfiguration& configuration) override;

  // ---- Clipboard ----
  std::int64_t change_count() override;
  std::vector<ClipboardItem> items() override;
  std::int64_t clear_contents() override;
  [[nodiscard]] bool write_items(std::vector<ClipboardItem> items) override;
  std::optional<std::string> string_for_type(std::string_view type) override;
  [[nodiscard]] bool set_item_data(std::size_t index, std::string type, std::string bytes) override;
  std::size_t item_count() override;

  // ---- InputSynth ----
  [[nodiscard]] bool post_key(const KeyEvent& event, TapLocation tap) override;
  [[nodiscard]] bool post_key_to_pid(const KeyEvent& event, std::int32_t pid) override;

 private:
  struct Node {
    std::string role;
    std::map<std::string, AxValue, std::less<>> attributes;
    std::vector<std::uint64_t> children;
    std::map<std::string, AxError, std::less<>> attribute_statuses;
    std::map<std::string, AxError, std::less<>> action_statuses;
    bool pastes = false;
    std::map<std::string, bool, std::less<>> settable = {};
  };
  struct App {
    RunningApplication info;
    std::map<std::uint64_t, Node> nodes;  // 0 is the application element
    std::optional<std::uint64_t> menu_bar;
    std::optional<std::uint64_t> field;
    std::optional<std::uint64_t> paste_item;
    SimActivation activation;
    int activation_requests = 0;
    int open_requests = 0;
    int focus_reasserts = 0;
    bool manual_accessibility = false;
    int manual_accessibility_sets = 0;
    bool element_missing = false;
    SimAppBehaviour behaviour;
  };

  std::uint64_t add_node_locked(App& app, std::uint64_t parent, std::string role,
                                std::map<std::string, AxValue, std::less<>> attributes, bool pastes = false);
  AxError set_attribute_locked(const AxElement& element, std::string_view attribute, const AxValue& value);
  // The target of one accessibility call, which is counted: its application and node, or what the call
  // answers for an unresponsive or missing application (CannotComplete), a missing element
  // (InvalidUIElement) or a status scripted for the element's `attribute` or `action`.
  struct AxTarget {
    App* app;
    Node* node;
  };
  std::expected<AxTarget, AxError> ax_target_locked(const AxElement& element,
                                                    std::optional<std::string_view> attribute,
                                                    std::optional<std::string_view> action = std::nullopt);
  App* app_locked(std::int32_t pid);
  // The window holding the focused element, else the first window.
  std::optional<std::uint64_t> focused_window_locked(const App& app) const;
  // The window holding `node`, if any.
  std::optional<std::uint64_t> window_of_locked(const App& app, std::uint64_t node) const;
  const App* app_locked(std::int32_t pid) const;
  void enter(bool ui_only = false);
  bool activate_locked(App& app);
  void paste_into_locked(std::int32_t pid);
  void insert_into_field_locked(App& app, const std::string& text);
  std::optional<std::string> data_locked(ClipboardItem& item, std::string_view type);
  bool post_locked(const KeyEvent& event, std::optional<std::int32_t> target);

  core::Clock& clock_;
  mutable std::mutex mutex_;
  std::map<std::int32_t, App> apps_;  // running applications by pid, in launch order of pid
  std::vector<std::int32_t> order_;
  std::int32_t next_pid_ = 500;
  std::uint64_t next_node_ = 1;
  std::optional<std::int32_t> frontmost_;
  std::int32_t own_pid_ = 0;
  bool cooperative_ = true;
  bool bundle_list_missing_ = false;
  bool raise_next_ = false;
  const UiLoop* ui_loop_ = nullptr;
  int ui_violations_ = 0;
  int ax_calls_ = 0;
  std::vector<ClipboardItem> clipboard_;
  std::int64_t change_count_ = 0;
  std::vector<KeyEvent> events_;
  bool command_down_ = false;
  bool event_creation_fails_ = false;
  std::function<bool(const KeyEvent&)> event_failure_;
  bool clipboard_write_refused_ = false;
  int refused_writes_left_ = 0;
  int pending_reads_ = 0;
  std::vector<core::Timer> timers_;
  std::function<void(const AxElement&, std::string_view)> after_set_;
};

}  // namespace tivro::platform
