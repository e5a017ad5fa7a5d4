#include "app/headless_shell.h"

#include "app/window_size/window_size.h"
#include "platform/system/paths.h"

namespace app_lib {

namespace {

// Adds `item` and drops the oldest records past the kept number.
template <class T>
void keep_newest(std::deque<T>& records, T item) {
  records.push_back(std::move(item));
  while (records.size() > HeadlessShell::kKeptRecords) records.pop_front();
}

template <class T>
std::vector<T> copy_of(const std::deque<T>& records) {
  return {records.begin(), records.end()};
}

}  // namespace

// ---- HeadlessWindow ----

namespace {
template <class T>
std::expected<T, std::string> ask(const std::optional<std::string>& failure, T value) {
  if (failure) return std::unexpected(*failure);
  return value;
}
}  // namespace

std::expected<bool, std::string> HeadlessWindow::is_visible() const {
  std::lock_guard lock(mutex_);
  return ask(state_.failure, state_.visible);
}
std::expected<bool, std::string> HeadlessWindow::is_minimized() const {
  std::lock_guard lock(mutex_);
  return ask(state_.failure, state_.minimized);
}
std::expected<bool, std::string> HeadlessWindow::is_maximized() const {
  std::lock_guard lock(mutex_);
  return ask(state_.failure, state_.maximized);
}
std::expected<bool, std::string> HeadlessWindow::is_fullscreen() const {
  std::lock_guard lock(mutex_);
  return ask(state_.failure, state_.fullscreen);
}
std::expected<bool, std::string> HeadlessWindow::is_focused() const {
  std::lock_guard lock(mutex_);
  return ask(state_.failure, state_.focused);
}
std::expected<double, std::string> HeadlessWindow::scale_factor() const {
  std::lock_guard lock(mutex_);
  return ask(state_.failure, state_.scale_factor);
}
std::expected<std::optional<Monitor>, std::string> HeadlessWindow::current_monitor() const {
  std::lock_guard lock(mutex_);
  return ask(state_.failure, state_.monitor);
}

std::expected<void, std::string> HeadlessWindow::change(const std::function<void(State&)>& f) {
  std::lock_guard lock(mutex_);
  if (state_.failure) return std::unexpected(*state_.failure);
  f(state_);
  return {};
}

std::expected<void, std::string> HeadlessWindow::show() {
  return change([](State& s) {
    s.visible = true;
    ++s.shows;
  });
}
std::expected<void, std::string> HeadlessWindow::hide() {
  return change([](State& s) {
    s.visible = false;
    s.focused = false;
    ++s.hides;
  });
}
std::expected<void, std::string> HeadlessWindow::unminimize() {
  return change([](State& s) {
    s.minimized = false;
    ++s.unminimizes;
  });
}
std::expected<void, std::string> HeadlessWindow::set_focus() {
  return change([](State& s) {
    s.focused = true;
    ++s.focuses;
  });
}
std::expected<void, std::string> HeadlessWindow::set_size(LogicalSize size) {
  return change([size](State& s) {
    s.size = size;
    ++s.resizes;
  });
}
std::expected<void, std::string> HeadlessWindow::set_webview_active(bool active) {
  return change([active](State& s) {
    if (s.webview_active != active) ++s.webview_switches;
    s.webview_active = active;
  });
}

HeadlessWindow::State HeadlessWindow::state() const {
  std::lock_guard lock(mutex_);
  return state_;
}
void HeadlessWindow::set_state(const State& state) {
  std::lock_guard lock(mutex_);
  state_ = state;
}

// ---- HeadlessTray ----

std::expected<void, std::string> HeadlessTray::set_picture(const TrayPicture& picture) {
  std::lock_guard lock(mutex_);
  picture_ = picture;
  return {};
}
std::expected<void, std::string> HeadlessTray::set_menu(const std::vector<TrayMenuItem>& items) {
  std::lock_guard lock(mutex_);
  menu_ = items;
  return {};
}
void HeadlessTray::on_menu_event(std::function<void(const std::string&)> handler) {
  std::lock_guard lock(mutex_);
  on_menu_ = std::move(handler);
}
void HeadlessTray::on_click(std::function<void(const TrayEvent&)> handler) {
  std::lock_guard lock(mutex_);
  on_click_ = std::move(handler);
}
void HeadlessTray::choose(const std::string& id) {
  std::function<void(const std::string&)> handler;
  {
    std::lock_guard lock(mutex_);
    handler = on_menu_;
  }
  if (handler) handler(id);
}
void HeadlessTray::click(const TrayEvent& event) {
  std::function<void(const TrayEvent&)> handler;
  {
    std::lock_guard lock(mutex_);
    handler = on_click_;
  }
  if (handler) handler(event);
}
std::optional<TrayPicture> HeadlessTray::picture() const {
  std::lock_guard lock(mutex_);
  return picture_;
}
std::vector<TrayMenuItem> HeadlessTray::menu() const {
  std::lock_guard lock(mutex_);
  return menu_;
}

// ---- HeadlessShell ----

HeadlessShell::HeadlessShell()
    : main_(std::make_shared<HeadlessWindow>("main")), tray_(std::make_shared<HeadlessTray>()) {}

void HeadlessShell::emit(std::string_view event, const json::Value& payload) {
  std::lock_guard lock(mutex_);
  keep_newest(events_, EmittedEvent{std::string(event), payload});
}

void HeadlessShell::show_window(std::string_view label) {
  {
    std::lock_guard lock(mutex_);
    auto it = shown_.find(label);
    if (it == shown_.end()) {
      shown_.emplace(std::string(label), 1);
    } else {
      ++it->second;
    }
  }
  if (auto w = window(label)) show_main_window(*w);
}

bool HeadlessShell::window_visible(std::string_view label) const {
  if (label == "main") {
    auto visible = main_->is_visible();
    return visible && *visible;
  }
  std::lock_guard lock(mutex_);
  return shown_.find(label) != shown_.end();
}

void HeadlessShell::exit(int code) {
  std::lock_guard lock(mutex_);
  if (!exit_code_) exit_code_ = code;
  exited_.notify_all();
}

void HeadlessShell::restart() {
  std::lock_guard lock(mutex_);
  restart_ = true;
  if (!exit_code_) exit_code_ = 0;
  exited_.notify_all();
}

std::shared_ptr<Window> HeadlessShell::window(std::string_view label) {
  if (label == "main") return main_;
  return nullptr;
}

std::shared_ptr<Tray> HeadlessShell::tray(std::string_view id) {
  std::lock_guard lock(mutex_);
  if (id == "main-tray") return tray_;
  return nullptr;
}

bool HeadlessShell::tray_shown() const {
  std::lock_guard lock(mutex_);
  return tray_ != nullptr;
}

void HeadlessShell::remove_tray() {
  std::lock_guard lock(mutex_);
  tray_.reset();
}

std::optional<double> HeadlessShell::primary_scale_factor() const {
  std::lock_guard lock(mutex_);
  return primary_scale_;
}

void HeadlessShell::set_primary_scale_factor(std::optional<double> scale) {
  std::lock_guard lock(mutex_);
  primary_scale_ = scale;
}

std::expected<void, std::string> HeadlessShell::show_toast(const Toast& toast) {
  std::lock_guard lock(mutex_);
  if (toast_failure_) return std::unexpected(*toast_failure_);
  keep_newest(toasts_, toast);
  return {};
}

std::expected<void, std::string> HeadlessShell::show_plain_notification(std::string_view title,
                                                                        std::string_view body) {
  std::lock_guard lock(mutex_);
  if (plain_failure_) return std::unexpected(*plain_failure_);
  keep_newest(plain_, std::pair{std::string(title), std::string(body)});
  return {};
}

std::vector<Toast> HeadlessShell::toasts() const {
  std::lock_guard lock(mutex_);
  return copy_of(toasts_);
}
std::vector<std::pair<std::string, std::string>> HeadlessShell::plain_notifications() const {
  std::lock_guard lock(mutex_);
  return copy_of(plain_);
}
void HeadlessShell::fail_toasts(std::optional<std::string> text) {
  std::lock_guard lock(mutex_);
  toast_failure_ = std::move(text);
}
void HeadlessShell::fail_plain_notifications(std::optional<std::string> text) {
  std::lock_guard lock(mutex_);
  plain_failure_ = std::move(text);
}

void HeadlessShell::message_dialog(const MessageDialog& dialog, std::function<void(DialogAnswer)> answered) {
  std::lock_guard lock(mutex_);
  keep_newest(dialogs_, ShownDialog{dialog, std::move(answered)});
}

std::vector<MessageDialog> HeadlessShell::dialogs() const {
  std::lock_guard lock(mutex_);
  std::vector<MessageDialog> out;
  for (const auto& d : dialogs_) out.push_back(d.dialog);
  return out;
}

void HeadlessShell::answer_dialog(std::size_t index, DialogAnswer answer) {
  std::function<void(DialogAnswer)> answered;
  {
    std::lock_guard lock(mutex_);
    if (index >= dialogs_.size()) return;
    answered = std::exchange(dialogs_[index].answered, nullptr);
  }
  if (answered) answered(std::move(answer));
}

std::optional<std::filesystem::path> HeadlessShell::picked(std::string_view title, const bool& chosen,
                                                           const std::optional<std::filesystem::path>& choice,
                                                           std::string_view variable) {
  std::lock_guard lock(mutex_);
  keep_newest(picker_titles_, std::string(title));
  if (chosen) return choice;
  auto named = platform::env(variable);
  if (!named || named->empty()) return std::nullopt;
  return std::filesystem::path(*named);
}

std::optional<std::filesystem::path> HeadlessShell::pick_folder(std::string_view title) {
  return picked(title, folder_chosen_, folder_choice_, "CORVANTIS_PICK_FOLDER");
}

std::optional<std::filesystem::path> HeadlessShell::pick_file(std::string_view title) {
  return picked(title, file_chosen_, file_choice_, "CORVANTIS_PICK_FILE");
}

void HeadlessShell::set_file_choice(std::optional<std::filesystem::path> file) {
  std::lock_guard lock(mutex_);
  file_chosen_ = true;
  file_choice_ = std::move(file);
}

void HeadlessShell::set_folder_choice(std::optional<std::filesystem::path> folder) {
  std::lock_guard lock(mutex_);
  folder_chosen_ = true;
  folder_choice_ = std::move(folder);
}

std::vector<std::string> HeadlessShell::folder_picker_titles() const {
  std::lock_guard lock(mutex_);
  return copy_of(picker_titles_);
}

void HeadlessShell::on_page_load(std::function<void(const PageLoadEvent&)> hook) {
  std::lock_guard lock(mutex_);
  page_load_hook_ = std::move(hook);
}
void HeadlessShell::on_window_event(std::function<void(Window&, WindowEvent&)> hook) {
  std::lock_guard lock(mutex_);
  window_hook_ = std::move(hook);
}
void HeadlessShell::on_toast_click(std::function<void(const std::string&)> hook) {
  std::lock_guard lock(mutex_);
  toast_hook_ = std::move(hook);
}

void HeadlessShell::fire_page_load(const PageLoadEvent& event) {
  std::function<void(const PageLoadEvent&)> hook;
  {
    std::lock_guard lock(mutex_);
    hook = page_load_hook_;
  }
  if (hook) hook(event);
}

WindowEvent HeadlessShell::fire_window_event(std::string_view label, WindowEvent event) {
  std::function<void(Window&, WindowEvent&)> hook;
  {
    std::lock_guard lock(mutex_);
    hook = window_hook_;
  }
  auto w = window(label);
  if (hook && w) hook(*w, event);
  return event;
}

void HeadlessShell::click_toast(const std::string& launch) {
  std::function<void(const std::string&)> hook;
  {
    std::lock_guard lock(mutex_);
    hook = toast_hook_;
  }
  if (hook) hook(launch);
}

std::future<ipc::Answer> HeadlessShell::invoke(const std::shared_ptr<App>& app, const CommandTable& table,
                                               std::string command, json::Value args) {
  auto promise = std::make_shared<std::promise<ipc::Answer>>();
  auto future = promise->get_future();
  deliver(app, table, std::move(command), std::move(args),
          ipc::Resolver([promise](ipc::Answer a) { promise->set_value(std::move(a)); }));
  return future;
}

void HeadlessShell::deliver(const std::shared_ptr<App>& app, const CommandTable& table, std::string command,
                            json::Value args, ipc::Resolver resolver) {
  ipc::Invoke call;
  call.command = command;
  call.body = std::move(args);
  call.app = app;
  call.resolver = resolver;
  if (!invoke_router(table, std::move(call))) resolver.reject(not_found_text(command));
}

std::vector<EmittedEvent> HeadlessShell::events() const {
  std::lock_guard lock(mutex_);
  return copy_of(events_);
}

int HeadlessShell::shown_count(std::string_view label) const {
  std::lock_guard lock(mutex_);
  auto it = shown_.find(label);
  return it == shown_.end() ? 0 : it->second;
}

int HeadlessShell::wait_for_exit() {
  std::unique_lock lock(mutex_);
  exited_.wait(lock, [&] { return exit_code_.has_value(); });
  return *exit_code_;
}

std::optional<int> HeadlessShell::exit_code() const {
  std::lock_guard lock(mutex_);
  return exit_code_;
}

bool HeadlessShell::restart_requested() const {
  std::lock_guard lock(mutex_);
  return restart_;
}

}  // namespace app_lib
