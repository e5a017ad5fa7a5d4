// The shell without a window: it delivers invoke messages to the router,
// collects their answers, records the events sent to the page, the window and
// tray operations, notifications and dialogs, and waits for the app to end.
// Tests drive the app through it, the developer tool reaches it through a local
// socket, and the desktop app uses it on a computer without a display.
#pragma once

#include <condition_variable>
#include <deque>
#include <future>
#include <map>
#include <mutex>
#include <optional>
#include <vector>

#include "app/router.h"
#include "app/shell.h"

namespace app_lib {

struct EmittedEvent {
  std::string name;
  json::Value payload;
};

// A window that keeps its state in memory; tests set the answers it gives.
class HeadlessWindow : public Window {
 public:
  struct State {
    bool visible = false;
    bool minimized = false;
    bool maximized = false;
    bool fullscreen = false;
    bool focused = false;
    double scale_factor = 1.0;
    std::optional<Monitor> monitor;
    LogicalSize size{1180, 760};
    bool webview_active = true;
    // Counts of the operations, and of the web view's switches.
    int shows = 0;
    int hides = 0;
    int unminimizes = 0;
    int focuses = 0;
    int resizes = 0;
    int webview_switches = 0;
    // When set, every question and operation fails with this text.
    std::optional<std::string> failure;
  };

  explicit HeadlessWindow(std::string label) : label_(std::move(label)) {}

  std::string label() const override { return label_; }
  std::expected<bool, std::string> is_visible() const override;
  std::expected<bool, std::string> is_minimized() const override;
  std::expected<bool, std::string> is_maximized() const override;
  std::expected<bool, std::string> is_fullscreen() const override;
  std::expected<bool, std::string> is_focused() const override;
  std::expected<double, std::string> scale_factor() const override;
  std::expected<std::optional<Monitor>, std::string> current_monitor() const override;
  std::expected<void, std::string> show() override;
  std::expected<void, std::string> hide() override;
  std::expected<void, std::string> unminimize() override;
  std::expected<void, std::string> set_focus() override;
  std::expected<void, std::string> set_size(LogicalSize size) override;
  std::expected<void, std::string> set_webview_active(bool active) override;

  State state() const;
  void set_state(const State& state);

 private:
  std::expected<void, std::string> change(const std::function<void(State&)>& f);
  std::string label_;
  mutable std::mutex mutex_;
  State state_;
};

class HeadlessTray : public Tray {
 public:
  std::expected<void, std::string> set_picture(const TrayPicture& picture) override;
  std::expected<void, std::string> set_menu(const std::vector<TrayMenuItem>& items) override;
  void on_menu_event(std::function<void(const std::string& id)> handler) override;
  void on_click(std::function<void(const TrayEvent&)> handler) override;

  // What the person would do with the tray icon.
  void choose(const std::string& id);
  void click(const TrayEvent& event);

  std::optional<TrayPicture> picture() const;
  std::vector<TrayMenuItem> menu() const;

 private:
  mutable std::mutex mutex_;
  std::optional<TrayPicture> picture_;
  std::vector<TrayMenuItem> menu_;
  std::function<void(const std::string&)> on_menu_;
  std::function<void(const TrayEvent&)> on_click_;
};

struct ShownDialog {
  MessageDialog dialog;
  std::function<void(DialogAnswer)> answered;
};

class HeadlessShell : public Shell {
 public:
  // A headless app may run for days: of the events, notifications, dialogs
  // and picker titles it records, only the newest this many of each kind are
  // kept (older ones are dropped, an unanswered dialog with its answer).
  static constexpr std::size_t kKeptRecords = 256;

  HeadlessShell();

  void emit(std::string_view event, const json::Value& payload) override;
  void show_window(std::string_view label) override;
  bool window_visible(std::string_view label) const override;
  void exit(int code) override;
  void restart() override;

  std::shared_ptr<Window> window(std::string_view label) override;
  std::shared_ptr<Tray> tray(std::string_view id) override;
  // Shown while the tray icon is there (see remove_tray).
  bool tray_shown() const override;
  std::optional<double> primary_scale_factor() const override;
  std::expected<void, std::string> show_toast(const Toast& toast) override;
  std::expected<void, std::string> show_plain_notification(std::string_view title,
                                                           std::string_view body) override;
  void message_dialog(const MessageDialog& dialog, std::function<void(DialogAnswer)> answered) override;
  std::optional<std::filesystem::path> pick_folder(std::string_view title) override;
  // The file set by set_file_choice, else CORVANTIS_PICK_FILE, else none.
  std::optional<std::filesystem::path> pick_file(std::string_view title) override;
  void on_page_load(std::function<void(const PageLoadEvent&)> hook) override;
  void on_window_event(std::function<void(Window&, WindowEvent&)> hook) override;
  void on_toast_click(std::function<void(const std::string& launch)> hook) override;

  // Delivers one call as the page would and gives its answer when it comes.
  // A name that is not a command is rejected with the shell's not-found text.
  std::future<ipc::Answer> invoke(const std::shared_ptr<App>& app, const CommandTable& table,
                                  std::string command, json::Value args = json::Value::object());
  // The same, with the answer handed to `resolver` on whichever thread gives it.
  static void deliver(const std::shared_ptr<App>& app, const CommandTable& table, std::string command,
                      json::Value args, ipc::Resolver resolver);

  std::vector<EmittedEvent> events() const;
  // Times the window with this label was shown.
  int shown_count(std::string_view label) const;
  // Blocks until `exit` or `restart`; gives the exit code.
  int wait_for_exit();
  std::optional<int> exit_code() const;
  bool restart_requested() const;

  // The headless windows and tray icon ("main" and "main-tray").
  std::shared_ptr<HeadlessWindow> main_window() const { return main_; }
  std::shared_ptr<HeadlessTray> main_tray() const { return tray_; }
  // Drops the tray icon, as an app configuration without one would.
  void remove_tray();
  void set_primary_scale_factor(std::optional<double> scale);

  // Notifications shown, and failures to give for them.
  std::vector<Toast> toasts() const;
  std::vector<std::pair<std::string, std::string>> plain_notifications() const;
  void fail_toasts(std::optional<std::string> text);
  void fail_plain_notifications(std::optional<std::string> text);

  // Dialogs opened, oldest first; `answer_dialog` answers one.
  std::vector<MessageDialog> dialogs() const;
  void answer_dialog(std::size_t index, DialogAnswer answer);
  // The answer the next folder pickers give, and the titles they were shown
  // with. Until a choice is set, a picker answers the folder that the
  // environment setting CORVANTIS_PICK_FOLDER names at that moment (how a
  // person or a script without a display runs a custom scan), or none.
  void set_folder_choice(std::optional<std::filesystem::path> folder);
  void set_file_choice(std::optional<std::filesystem::path> file);
  std::vector<std::string> folder_picker_titles() const;

  // What the web view and the system would report.
  void fire_page_load(const PageLoadEvent& event);
  WindowEvent fire_window_event(std::string_view label, WindowEvent event);
  void click_toast(const std::string& launch);

 private:
  mutable std::mutex mutex_;
  std::condition_variable exited_;
  std::deque<EmittedEvent> events_;
  std::map<std::string, int, std::less<>> shown_;
  std::optional<int> exit_code_;
  bool restart_ = false;

  std::shared_ptr<HeadlessWindow> main_;
  std::shared_ptr<HeadlessTray> tray_;
  std::optional<double> primary_scale_ = 1.0;
  std::deque<Toast> toasts_;
  std::deque<std::pair<std::string, std::string>> plain_;
  std::optional<std::string> toast_failure_;
  std::optional<std::string> plain_failure_;
  std::deque<ShownDialog> dialogs_;
  bool folder_chosen_ = false;
  std::optional<std::filesystem::path> folder_choice_;
  // The picker's answer, read under the lock: the choice a test set, else
  // the variable's path.
  std::optional<std::filesystem::path> picked(std::string_view title, const bool& chosen,
                                              const std::optional<std::filesystem::path>& choice,
                                              std::string_view variable);
  bool file_chosen_ = false;
  std::optional<std::filesystem::path> file_choice_;
  std::deque<std::string> picker_titles_;
  std::function<void(const PageLoadEvent&)> page_load_hook_;
  std::function<void(Window&, WindowEvent&)> window_hook_;
  std::function<void(const std::string&)> toast_hook_;
};

}  // namespace app_lib
