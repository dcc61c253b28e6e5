#include "app/platform/sim_desktop.h"

#include <algorithm>

#include "app/platform/platform_exception.h"

namespace tivro::platform {

SimDesktop::SimDesktop(core::Clock& clock) : clock_(clock) {
  own_pid_ = launch({.bundle_id = std::string(kOwnBundleId),
                     .name = "Tivro",
                     .windows = {"Tivro"},
                     .text_field = false,
                     .standard_menu = false});
}

SimDesktop::~SimDesktop() {
  std::vector<core::Timer> timers;
  {
    std::lock_guard lock(mutex_);
    timers = std::move(timers_);
  }
  timers.clear();  // cancels pending activations; a running one finishes first
}

std::uint64_t SimDesktop::add_node_locked(App& app, std::uint64_t parent, std::string role,
                                          std::map<std::string, AxValue, std::less<>> attributes,
                                          bool pastes) {
  std::uint64_t id = next_node_++;
  app.nodes[id] = Node{std::move(role), std::move(attributes), {}, {}, {}, pastes};
  app.nodes[parent].children.push_back(id);
  return id;
}

std::int32_t SimDesktop::launch(const SimAppSpec& spec) {
  std::lock_guard lock(mutex_);
  std::int32_t pid = spec.pid && !apps_.contains(*spec.pid) ? *spec.pid : next_pid_++;
  App app;
  app.info = RunningApplication{
      pid, spec.bundle_id, spec.name,
      spec.has_bundle_url ? std::optional("/Applications/" + spec.name + ".app") : std::nullopt};
  app.nodes[0] = Node{"AXApplication", {{"AXTitle", spec.name}}, {}, {}, {}, false};
  if (spec.standard_menu) {
    auto bar = add_node_locked(app, 0, "AXMenuBar", {});
    app.menu_bar = bar;
    add_node_locked(app, bar, "AXMenuBarItem", {{"AXTitle", spec.name}});
    auto edit = add_node_locked(app, bar, "AXMenuBarItem", {{"AXTitle", std::string("Edit")}});
    auto menu = add_node_locked(app, edit, "AXMenu", {});
    auto item = [&](const char* title, const char* key, std::int64_t modifiers, bool pastes) {
      return add_node_locked(app, menu, "AXMenuItem",
                             {{"AXTitle", std::string(title)},
                              {"AXMenuItemCmdChar", std::string(key)},
                              {"AXMenuItemCmdModifiers", modifiers}},
                             pastes);
    };
    item("Undo", "Z", 0, false);
    item("Copy", "C", 0, false);
    app.paste_item = item("Paste", "V", 0, true);
    item("Paste and Match Style", "V", kMenuModifierShift | kMenuModifierOption, true);
  }
  bool first = true;
  for (const auto& title : spec.windows) {
    auto window = add_node_locked(app, 0, "AXWindow", {{"AXTitle", title}});
    if (first && spec.text_field)
      app.field = add_node_locked(app, window, "AXTextArea", {{"AXValue", std::string()}});
    first = false;
  }
  apps_.emplace(pid, std::move(app));
  order_.push_back(pid);
  return pid;
}

void SimDesktop::quit(std::int32_t pid) {
  std::lock_guard lock(mutex_);
  apps_.erase(pid);
  std::erase(order_, pid);
  if (frontmost_ == pid) frontmost_.reset();
}

void SimDesktop::set_frontmost(std::int32_t pid) {
  std::lock_guard lock(mutex_);
  if (apps_.contains(pid)) frontmost_ = pid;
}

std::optional<std::int32_t> SimDesktop::frontmost_pid() const {
  std::lock_guard lock(mutex_);
  return frontmost_;
}

SimDesktop::App* SimDesktop::app_locked(std::int32_t pid) {
  auto it = apps_.find(pid);
  return it == apps_.end() ? nullptr : &it->second;
}
const SimDesktop::App* SimDesktop::app_locked(std::int32_t pid) const {
  auto it = apps_.find(pid);
  return it == apps_.end() ? nullptr : &it->second;
}

void SimDesktop::set_activation(std::int32_t pid, SimActivation activation) {
  std::lock_guard lock(mutex_);
  if (auto* app = app_locked(pid)) app->activation = activation;
}
int SimDesktop::activation_requests(std::int32_t pid) const {
  std::lock_guard lock(mutex_);
  auto* app = app_locked(pid);
  return app ? app->activation_requests : 0;
}
int SimDesktop::open_requests(std::int32_t pid) const {
  std::lock_guard lock(mutex_);
  auto* app = app_locked(pid);
  return app ? app->open_requests : 0;
}
void SimDesktop::set_cooperative_activation(bool supported) {
  std::lock_guard lock(mutex_);
  cooperative_ = supported;
}
void SimDesktop::set_bundle_list_missing(bool missing) {
  std::lock_guard lock(mutex_);
  bundle_list_missing_ = missing;
}

std::string SimDesktop::field_text(std::int32_t pid) const {
  std::lock_guard lock(mutex_);
  auto* app = app_locked(pid);
  if (!app || !app->field) return {};
  const auto& attributes = app->nodes.at(*app->field).attributes;
  auto value = attributes.find("AXValue");
  if (value == attributes.end() || !std::holds_alternative<std::string>(value->second)) return {};
  return std::get<std::string>(value->second);
}
void SimDesktop::set_field_text(std::int32_t pid, std::string text) {
  std::lock_guard lock(mutex_);
  auto* app = app_locked(pid);
  if (app && app->field) app->nodes[*app->field].attributes["AXValue"] = std::move(text);
}
int SimDesktop::focus_reasserts(std::int32_t pid) const {
  std::lock_guard lock(mutex_);
  auto* app = app_locked(pid);
  return app ? app->focus_reasserts : 0;
}
bool SimDesktop::manual_accessibility(std::int32_t pid) const {
  std::lock_guard lock(mutex_);
  auto* app = app_locked(pid);
  return app && app->manual_accessibility;
}
int SimDesktop::manual_accessibility_sets(std::int32_t pid) const {
  std::lock_guard lock(mutex_);
  auto* app = app_locked(pid);
  return app ? app->manual_accessibility_sets : 0;
}

std::optional<AxElement> SimDesktop::menu_bar(std::int32_t pid) const {
  std::lock_guard lock(mutex_);
  auto* app = app_locked(pid);
  if (!app || !app->menu_bar) return std::nullopt;
  return AxElement{pid, *app->menu_bar};
}
std::optional<AxElement> SimDesktop::focused_field(std::int32_t pid) const {
  std::lock_guard lock(mutex_);
  auto* app = app_locked(pid);
  if (!app || !app->field) return std::nullopt;
  return AxElement{pid, *app->field};
}
std::optional<AxElement> SimDesktop::paste_item(std::int32_t pid) const {
  std::lock_guard lock(mutex_);
  auto* app = app_locked(pid);
  if (!app || !app->paste_item) return std::nullopt;
  return AxElement{pid, *app->paste_item};
}

AxElement SimDesktop::add_node(const AxElement& parent, std::string role,
                               std::map<std::string, AxValue, std::less<>> attributes, bool pastes) {
  std::lock_guard lock(mutex_);
  auto& app = apps_.at(parent.pid);
  auto id = add_node_locked(app, parent.node, std::move(role), std::move(attributes), pastes);
  if (parent.node == 0 && app.nodes[id].role == "AXMenuBar") app.menu_bar = id;
  return {parent.pid, id};
}

void SimDesktop::remove_children(const AxElement& element) {
  std::lock_guard lock(mutex_);
  auto& app = apps_.at(element.pid);
  app.nodes[element.node].children.clear();
  if (element.node == 0) {
    app.menu_bar.reset();
    app.field.reset();
    app.paste_item.reset();
  }
}

void SimDesktop::set_attribute_status(const AxElement& element, std::string attribute, AxError status) {
  std::lock_guard lock(mutex_);
  apps_.at(element.pid).nodes.at(element.node).attribute_statuses[std::move(attribute)] = status;
}
void SimDesktop::set_action_status(const AxElement& element, std::string action, AxError status) {
  std::lock_guard lock(mutex_);
  apps_.at(element.pid).nodes.at(element.node).action_statuses[std::move(action)] = status;
}
void SimDesktop::set_application_element_missing(std::int32_t pid, bool missing) {
  std::lock_guard lock(mutex_);
  if (auto* app = app_locked(pid)) app->element_missing = missing;
}
int SimDesktop::accessibility_calls() const {
  std::lock_guard lock(mutex_);
  return ax_calls_;
}

void SimDesktop::raise_on_next_call() {
  std::lock_guard lock(mutex_);
  raise_next_ = true;
}
void SimDesktop::check_ui_thread(const UiLoop* loop) {
  std::lock_guard lock(mutex_);
  ui_loop_ = loop;
}
int SimDesktop::ui_thread_violations() const {
  std::lock_guard lock(mutex_);
  return ui_violations_;
}
std::vector<KeyEvent> SimDesktop::posted_events() const {
  std::lock_guard lock(mutex_);
  return events_;
}
void SimDesktop::set_event_creation_fails(bool fails) {
  std::lock_guard lock(mutex_);
  event_creation_fails_ = fails;
}

void SimDesktop::enter(bool ui_only) {
  bool raise = false;
  {
    std::lock_guard lock(mutex_);
    if (ui_only && ui_loop_ != nullptr && !ui_loop_->is_ui_thread()) ++ui_violations_;
    raise = std::exchange(raise_next_, false);
  }
  if (raise) throw PlatformException("NSInternalInconsistencyException", "scripted platform failure");
}

// ---- Accessibility ----

std::optional<AxElement> SimDesktop::create_application(std::int32_t pid) {
  enter();
  std::lock_guard lock(mutex_);
  ++ax_calls_;
  auto* app = app_locked(pid);
  if (pid <= 0 || (app && app->element_missing)) return std::nullopt;
  return AxElement{pid, 0};  // like the system, an element even for a process that is gone
}

std::expected<SimDesktop::AxTarget, AxError> SimDesktop::ax_target_locked(
    const AxElement& element, std::optional<std::string_view> attribute,
    std::optional<std::string_view> action) {
  ++ax_calls_;
  auto* app = app_locked(element.pid);
  if (!app || app->behaviour.unresponsive) return std::unexpected(AxError::CannotComplete);
  auto node = app->nodes.find(element.node);
  if (node == app->nodes.end()) return std::unexpected(AxError::InvalidUIElement);
  if (attribute)
    if (auto s = node->second.attribute_statuses.find(*attribute); s != node->second.attribute_statuses.end())
      return std::unexpected(s->second);
  if (action)
    if (auto s = node->second.action_statuses.find(*action); s != node->second.action_statuses.end())
      return std::unexpected(s->second);
  return AxTarget{app, &node->second};
}

AxError SimDesktop::copy_attribute(const AxElement& element, std::string_view attribute, AxValue& value) {
  enter();
  std::lock_guard lock(mutex_);
  auto target = ax_target_locked(element, attribute);
  if (!target) return target.error();
  auto* app = target->app;
  auto& node = *target->node;
  if (attribute == "AXRole") {
    value = node.role;
    return AxError::Success;
  }
  if (attribute == "AXChildren") {
    std::vector<AxElement> children;
    for (auto c : node.children) children.push_back({element.pid, c});
    value = std::move(children);
    return AxError::Success;
  }
  if (element.node == 0 && attribute == "AXFocusedUIElement") {
    if (!app->field) return AxError::NoValue;
    value = AxElement{element.pid, *app->field};
    return AxError::Success;
  }
  if (element.node == 0 && attribute == "AXFocusedWindow") {
    auto window = focused_window_locked(*app);
    if (!window) return AxError::NoValue;
    value = AxElement{element.pid, *window};
    return AxError::Success;
  }
  if (element.node != 0 && attribute == "AXFocused") {
    value = app->field == element.node;
    return AxError::Success;
  }
  if (element.node != 0 && attribute == "AXWindow") {
    auto window = window_of_locked(*app, element.node);
    if (!window) return AxError::NoValue;
    value = AxElement{element.pid, *window};
    return AxError::Success;
  }
  if (element.node != 0 && attribute == "AXEnabled" && !node.attributes.contains("AXEnabled")) {
    value = true;
    return AxError::Success;
  }
  if (element.node == 0 && attribute == "AXMenuBar") {
    if (!app->menu_bar) return AxError::NoValue;
    value = AxElement{element.pid, *app->menu_bar};
    return AxError::Success;
  }
  if (element.node == 0 && attribute == "AXManualAccessibility") {
    value = app->manual_accessibility;
    return AxError::Success;
  }
  auto a = node.attributes.find(attribute);
  if (a == node.attributes.end()) return AxError::NoValue;
  value = a->second;
  return AxError::Success;
}

AxError SimDesktop::set_attribute(const AxElement& element, std::string_view attribute,
                                  const AxValue& value) {
  enter();
  AxError status;
  std::function<void(const AxElement&, std::string_view)> hook;
  {
    std::lock_guard lock(mutex_);
    status = set_attribute_locked(element, attribute, value);
    hook = after_set_;
  }
  if (hook) hook(element, attribute);
  return status;
}

void SimDesktop::after_attribute_set(std::function<void(const AxElement&, std::string_view)> hook) {
  std::lock_guard lock(mutex_);
  after_set_ = std::move(hook);
}

AxError SimDesktop::set_attribute_locked(const AxElement& element, std::string_view attribute,
                                         const AxValue& value) {
  auto target = ax_target_locked(element, attribute);
  if (!target) return target.error();
  auto* app = target->app;
  auto& node = *target->node;
  if (app->field == element.node && attribute == "AXSelectedText" &&
      std::holds_alternative<std::string>(value)) {
    insert_into_field_locked(*app, std::get<std::string>(value));  // the selection is the end of the text
    return AxError::Success;
  }
  if (element.node == 0 && attribute == "AXManualAccessibility" && std::holds_alternative<bool>(value)) {
    app->manual_accessibility = std::get<bool>(value);
    ++app->manual_accessibility_sets;
    return AxError::Success;
  }
  if (app->field == element.node && attribute == "AXFocused" && std::holds_alternative<bool>(value)) {
    if (std::get<bool>(value)) ++app->focus_reasserts;
    return AxError::Success;
  }
  if (element.node != 0 && attribute == "AXFocused" && std::holds_alternative<bool>(value)) {
    if (std::get<bool>(value)) app->field = element.node;  // the keyboard focus moves there
    return AxError::Success;
  }
  if (app->field == element.node && attribute == "AXValue" && std::holds_alternative<std::string>(value)) {
    node.attributes["AXValue"] = value;
    return AxError::Success;
  }
  return AxError::AttributeUnsupported;
}

void SimDesktop::insert_into_field_locked(App& app, const std::string& text) {
  if (!app.field) return;
  // Only an element with a text value takes text (a focused button ignores the paste).
  auto& attributes = app.nodes[*app.field].attributes;
  auto value = attributes.find("AXValue");
  if (value == attributes.end() || !std::holds_alternative<std::string>(value->second)) return;
  std::get<std::string>(value->second) += text;
}

std::optional<std::string> SimDesktop::data_locked(ClipboardItem& item, std::string_view type) {
  if (auto data = item.data_for(type)) return data;
  auto promised = std::find(item.promised_types.begin(), item.promised_types.end(), type);
  if (promised == item.promised_types.end() || !item.provider) return std::nullopt;
  // Like the system, the reader waits while the provider produces the data; what it gives becomes
  // the item's data for that type.
  auto data = item.provider->provide_data(type);
  if (data) {
    item.promised_types.erase(promised);
    item.representations.emplace_back(std::string(type), *data);
  }
  return data;
}

void SimDesktop::paste_into_locked(std::int32_t pid) {
  auto* app = app_locked(pid);
  if (!app || !app->field || app->behaviour.unresponsive) return;
  auto read_and_insert = [this](App& target) {
    std::optional<std::string> text;
    if (!clipboard_.empty()) text = data_locked(clipboard_.front(), kPasteboardTypeString);
    if (text) insert_into_field_locked(target, *text);
  };
  if (app->behaviour.clipboard_read_delay <= core::Clock::duration::zero()) {
    read_and_insert(*app);
    return;
  }
  ++pending_reads_;
  timers_.push_back(clock_.call_after(app->behaviour.clipboard_read_delay, [this, pid, read_and_insert] {
    std::lock_guard lock(mutex_);
    --pending_reads_;
    if (auto* target = app_locked(pid)) read_and_insert(*target);
  }));
}

AxError SimDesktop::perform_action(const AxElement& element, std::string_view action) {
  enter();
  std::lock_guard lock(mutex_);
  auto target = ax_target_locked(element, std::nullopt, action);
  if (!target) return target.error();
  auto& node = *target->node;
  if (action != "AXPress" || node.role != "AXMenuItem") return AxError::ActionUnsupported;
  if (node.pastes) paste_into_locked(element.pid);
  return AxError::Success;
}

// ---- Workspace ----

std::optional<RunningApplication> SimDesktop::frontmost_application() {
  enter();
  std::lock_guard lock(mutex_);
  if (!frontmost_) return std::nullopt;
  return apps_.at(*frontmost_).info;
}

std::vector<RunningApplication> SimDesktop::running_applications() {
  enter();
  std::lock_guard lock(mutex_);
  std::vector<RunningApplication> out;
  for (auto pid : order_) out.push_back(apps_.at(pid).info);
  return out;
}

std::optional<std::vector<RunningApplication>> SimDesktop::running_applications_with_bundle_id(
    std::string_view bundle_id) {
  enter();
  std::lock_guard lock(mutex_);
  if (bundle_list_missing_) return std::nullopt;
  std::vector<RunningApplication> out;
  for (auto pid : order_)
    if (apps_.at(pid).info.bundle_id == bundle_id) out.push_back(apps_.at(pid).info);
  return out;
}

RunningApplication SimDesktop::current_application() {
  enter();
  std::lock_guard lock(mutex_);
  return apps_.at(own_pid_).info;
}

bool SimDesktop::supports_cooperative_activation() {
  enter();
  std::lock_guard lock(mutex_);
  return cooperative_;
}

void SimDesktop::yield_activation_to(std::int32_t) {
  enter(true);
}

bool SimDesktop::activate_locked(App& app) {
  ++app.activation_requests;
  if (app.activation.becomes_frontmost) {
    if (app.activation.delay <= core::Clock::duration::zero()) {
      frontmost_ = app.info.pid;
    } else {
      std::int32_t pid = app.info.pid;
      timers_.push_back(clock_.call_after(app.activation.delay, [this, pid] {
        std::lock_guard lock(mutex_);
        if (apps_.contains(pid)) frontmost_ = pid;
      }));
    }
  }
  return app.activation.answer;
}

bool SimDesktop::activate_from(std::int32_t pid, std::int32_t, unsigned) {
  enter(true);
  std::lock_guard lock(mutex_);
  auto* app = app_locked(pid);
  return app != nullptr && activate_locked(*app);
}

bool SimDesktop::activate_with_options(std::int32_t pid, unsigned) {
  enter(true);
  std::lock_guard lock(mutex_);
  auto* app = app_locked(pid);
  return app != nullptr && activate_locked(*app);
}

void SimDesktop::open_application(std::string_view bundle_url, const OpenConfiguration& configuration) {
  enter(true);
  std::lock_guard lock(mutex_);
  for (auto pid : order_) {
    auto& app = apps_.at(pid);
    if (app.info.bundle_url == bundle_url) {
      ++app.open_requests;
      if (configuration.activates) frontmost_ = pid;
      return;
    }
  }
}

// ---- Clipboard ----

std::int64_t SimDesktop::change_count() {
  enter();
  std::lock_guard lock(mutex_);
  return change_count_;
}

std::vector<ClipboardItem> SimDesktop::items() {
  enter();
  std::lock_guard lock(mutex_);
  for (auto& item : clipboard_) {
    auto promised = item.promised_types;
    for (const auto& type : promised) data_locked(item, type);
  }
  return clipboard_;
}

std::int64_t SimDesktop::clear_contents() {
  enter();
  std::lock_guard lock(mutex_);
  clipboard_.clear();
  return ++change_count_;
}

bool SimDesktop::write_items(std::vector<ClipboardItem> items) {
  enter();
  std::lock_guard lock(mutex_);
  if (clipboard_write_refused_) return false;
  if (refused_writes_left_ > 0) {
    --refused_writes_left_;
    return false;
  }
  for (auto& item : items) clipboard_.push_back(std::move(item));
  return true;
}

std::optional<std::string> SimDesktop::string_for_type(std::string_view type) {
  enter();
  std::lock_guard lock(mutex_);
  if (clipboard_.empty()) return std::nullopt;
  return data_locked(clipboard_.front(), type);
}

bool SimDesktop::set_item_data(std::size_t index, std::string type, std::string bytes) {
  enter();
  std::lock_guard lock(mutex_);
  if (clipboard_write_refused_ || index >= clipboard_.size()) return false;
  auto& item = clipboard_[index];
  std::erase(item.promised_types, type);
  for (auto& [t, d] : item.representations)
    if (t == type) {
      d = std::move(bytes);
      return true;
    }
  item.representations.emplace_back(std::move(type), std::move(bytes));
  return true;
}

std::size_t SimDesktop::item_count() {
  enter();
  std::lock_guard lock(mutex_);
  return clipboard_.size();
}

void SimDesktop::refuse_next_clipboard_writes(int count) {
  std::lock_guard lock(mutex_);
  refused_writes_left_ = count;
}

void SimDesktop::set_clipboard_write_refused(bool refused) {
  std::lock_guard lock(mutex_);
  clipboard_write_refused_ = refused;
}

void SimDesktop::user_copy(std::vector<ClipboardItem> items) {
  std::lock_guard lock(mutex_);
  clipboard_ = std::move(items);
  ++change_count_;
}

std::optional<std::string> SimDesktop::read_as_other_app() {
  std::lock_guard lock(mutex_);
  if (clipboard_.empty()) return std::nullopt;
  return data_locked(clipboard_.front(), kPasteboardTypeString);
}

// ---- InputSynth ----

namespace {

// The character a key of the US ANSI layout types, without and with Shift.
std::optional<std::pair<char, char>> us_key_characters(std::uint16_t code) {
  static const std::map<std::uint16_t, std::pair<char, char>> kKeys = {
      {0, {'a', 'A'}},  {11, {'b', 'B'}},  {8, {'c', 'C'}},  {2, {'d', 'D'}},   {14, {'e', 'E'}},
      {3, {'f', 'F'}},  {5, {'g', 'G'}},   {4, {'h', 'H'}},  {34, {'i', 'I'}},  {38, {'j', 'J'}},
      {40, {'k', 'K'}}, {37, {'l', 'L'}},  {46, {'m', 'M'}}, {45, {'n', 'N'}},  {31, {'o', 'O'}},
      {35, {'p', 'P'}}, {12, {'q', 'Q'}},  {15, {'r', 'R'}}, {1, {'s', 'S'}},   {17, {'t', 'T'}},
      {32, {'u', 'U'}}, {9, {'v', 'V'}},   {13, {'w', 'W'}}, {7, {'x', 'X'}},   {16, {'y', 'Y'}},
      {6, {'z', 'Z'}},  {18, {'1', '!'}},  {19, {'2', '@'}}, {20, {'3', '#'}},  {21, {'4', '$'}},
      {23, {'5', '%'}}, {22, {'6', '^'}},  {26, {'7', '&'}}, {28, {'8', '*'}},  {25, {'9', '('}},
      {29, {'0', ')'}}, {49, {' ', ' '}},  {27, {'-', '_'}}, {24, {'=', '+'}},  {33, {'[', '{'}},
      {30, {']', '}'}}, {42, {'\\', '|'}}, {41, {';', ':'}}, {39, {'\'', '"'}}, {43, {',', '<'}},
      {47, {'.', '>'}}, {44, {'/', '?'}},  {50, {'`', '~'}},
  };
  auto it = kKeys.find(code);
  if (it == kKeys.end()) return std::nullopt;
  return it->second;
}

}  // namespace

bool SimDesktop::post_locked(const KeyEvent& event, std::optional<std::int32_t> target) {
  if (event_creation_fails_ || (event_failure_ && event_failure_(event))) return false;
  events_.push_back(event);
  if (event.key_code == key_code::kCommand) command_down_ = event.key_down;
  bool command = command_down_ || (event.flags & kEventFlagCommand) != 0;
  auto* app = target ? app_locked(*target) : nullptr;
  if (!app || app->behaviour.refuses_synthetic_keys || app->behaviour.unresponsive || !event.key_down)
    return true;
  if (event.key_code == key_code::kV && command) {
    paste_into_locked(*target);
    return true;
  }
  if (command) return true;
  if (!event.unicode.empty()) {
    insert_into_field_locked(*app, event.unicode);
  } else if (auto chars = us_key_characters(event.key_code)) {
    insert_into_field_locked(*app,
                             std::string(1, (event.flags & kEventFlagShift) ? chars->second : chars->first));
  }
  return true;
}

bool SimDesktop::post_key(const KeyEvent& event, TapLocation) {
  enter();
  std::lock_guard lock(mutex_);
  return post_locked(event, frontmost_);
}

bool SimDesktop::post_key_to_pid(const KeyEvent& event, std::int32_t pid) {
  enter();
  std::lock_guard lock(mutex_);
  return post_locked(event, pid);
}

void SimDesktop::set_event_failure(std::function<bool(const KeyEvent&)> fails) {
  std::lock_guard lock(mutex_);
  event_failure_ = std::move(fails);
}

void SimDesktop::set_app_behaviour(std::int32_t pid, SimAppBehaviour behaviour) {
  std::lock_guard lock(mutex_);
  auto* app = app_locked(pid);
  if (!app) return;
  app->behaviour = behaviour;
  if (app->field) {
    auto& node = app->nodes[*app->field];
    node.role = behaviour.secure_field ? "AXSecureTextField" : behaviour.focused_role.value_or("AXTextArea");
    if (behaviour.secure_field)
      node.attributes["AXSubrole"] = std::string("AXSecureTextField");
    else
      node.attributes.erase("AXSubrole");
  }
}

void SimDesktop::set_focused_element(const AxElement& element) {
  std::lock_guard lock(mutex_);
  if (auto* app = app_locked(element.pid)) app->field = element.node;
}

std::optional<std::uint64_t> SimDesktop::window_of_locked(const App& app, std::uint64_t node) const {
  for (auto child : app.nodes.at(0).children) {
    if (app.nodes.at(child).role != "AXWindow") continue;
    std::vector<std::uint64_t> queue{child};
    for (std::size_t i = 0; i < queue.size(); ++i) {
      if (queue[i] == node) return child;
      for (auto c : app.nodes.at(queue[i]).children) queue.push_back(c);
    }
  }
  return std::nullopt;
}

std::optional<std::uint64_t> SimDesktop::focused_window_locked(const App& app) const {
  if (app.field)
    if (auto window = window_of_locked(app, *app.field)) return window;
  for (auto child : app.nodes.at(0).children)
    if (app.nodes.at(child).role == "AXWindow") return child;
  return std::nullopt;
}

AxError SimDesktop::is_attribute_settable(const AxElement& element, std::string_view attribute,
                                          bool& settable) {
  enter();
  std::lock_guard lock(mutex_);
  settable = false;
  auto target = ax_target_locked(element, attribute);
  if (!target) return target.error();
  auto& node = *target->node;
  if (auto o = node.settable.find(attribute); o != node.settable.end()) {
    settable = o->second;
    return AxError::Success;
  }
  const auto& role = node.role;
  bool text_box = role == "AXTextArea" || role == "AXTextField" || role == "AXComboBox" ||
                  role == "AXSearchField" || role == "AXSecureTextField";
  if (attribute == "AXValue" || attribute == "AXSelectedTextRange") settable = text_box;
  if (attribute == "AXFocused") settable = element.node != 0;
  return AxError::Success;
}

void SimDesktop::set_attribute_settable(const AxElement& element, std::string attribute, bool settable) {
  std::lock_guard lock(mutex_);
  if (auto* app = app_locked(element.pid))
    if (auto node = app->nodes.find(element.node); node != app->nodes.end())
      node->second.settable[std::move(attribute)] = settable;
}

std::optional<AxElement> SimDesktop::window(std::int32_t pid, std::size_t index) const {
  std::lock_guard lock(mutex_);
  auto* app = app_locked(pid);
  if (!app) return std::nullopt;
  std::size_t seen = 0;
  for (auto child : app->nodes.at(0).children)
    if (app->nodes.at(child).role == "AXWindow" && seen++ == index) return AxElement{pid, child};
  return std::nullopt;
}

int SimDesktop::pending_clipboard_reads() const {
  std::lock_guard lock(mutex_);
  return pending_reads_;
}

}  // namespace tivro::platform
