// The desktop web-view shell as the rest of the program sees it: events to the
// page, its windows and tray icon, notifications, native dialogs and the hooks
// through which it reports page loads and window events. The desktop build
// brings a window with the front end; the headless shell serves tests, the
// developer tool and computers without a display.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json/error.h"

namespace app_lib {

// Sizes of the shell: logical pixels are physical pixels divided by the scale
// factor of the monitor the window is on.
struct LogicalSize {
  double width = 0;
  double height = 0;
  bool operator==(const LogicalSize&) const = default;
};
struct PhysicalSize {
  double width = 0;
  double height = 0;
  bool operator==(const PhysicalSize&) const = default;
};

struct Monitor {
  PhysicalSize size;
  double scale_factor = 1.0;
};

enum class WindowEventKind { CloseRequested, Resized, Focused, Blurred, Moved, Other };

struct WindowEvent {
  WindowEventKind kind = WindowEventKind::Other;
  // The new size of a Resized event.
  PhysicalSize size;
  // Set by the window-event hook on CloseRequested to keep the window open.
  bool prevent_close = false;
};

// One window of the shell. Every question and operation may fail with the
// shell's error text; callers decide what a failure counts as.
class Window {
 public:
  virtual ~Window() = default;
  virtual std::string label() const = 0;
  virtual std::expected<bool, std::string> is_visible() const = 0;
  virtual std::expected<bool, std::string> is_minimized() const = 0;
  virtual std::expected<bool, std::string> is_maximized() const = 0;
  virtual std::expected<bool, std::string> is_fullscreen() const = 0;
  // Whether the window has the keyboard focus (the person is working in it).
  virtual std::expected<bool, std::string> is_focused() const = 0;
  virtual std::expected<double, std::string> scale_factor() const = 0;
  // The monitor the window is on, or none.
  virtual std::expected<std::optional<Monitor>, std::string> current_monitor() const = 0;
  virtual std::expected<void, std::string> show() = 0;
  virtual std::expected<void, std::string> hide() = 0;
  virtual std::expected<void, std::string> unminimize() = 0;
  virtual std::expected<void, std::string> set_focus() = 0;
  virtual std::expected<void, std::string> set_size(LogicalSize size) = 0;
  // Lets the web view work (true) or rest while it cannot be seen (false).
  virtual std::expected<void, std::string> set_webview_active(bool active) = 0;
};

// A square tray picture in RGBA, 4 bytes per pixel.
struct TrayPicture {
  std::uint32_t size = 0;
  std::vector<std::uint8_t> rgba;
};

struct TrayMenuItem {
  std::string id;
  std::string text;
  bool enabled = true;
};

enum class MouseButton { Left, Right, Middle };
enum class ButtonState { Up, Down };

struct TrayEvent {
  enum class Kind { Click, DoubleClick, Enter, Move, Leave };
  Kind kind = Kind::Click;
  MouseButton button = MouseButton::Left;
  ButtonState state = ButtonState::Up;
};

// The tray icon declared in the app configuration.
class Tray {
 public:
  virtual ~Tray() = default;
  virtual std::expected<void, std::string> set_picture(const TrayPicture& picture) = 0;
  virtual std::expected<void, std::string> set_menu(const std::vector<TrayMenuItem>& items) = 0;
  virtual void on_menu_event(std::function<void(const std::string& id)> handler) = 0;
  virtual void on_click(std::function<void(const TrayEvent&)> handler) = 0;
};

// A notification whose click opens the app with the launch text.
struct Toast {
  std::string app_id;
  std::string launch;
  // The notification's XML form (what the system's toast service reads).
  std::string xml;
  std::string title;
  std::string body;
};

struct MessageDialog {
  std::string title;
  std::string message;
  std::string ok_label;
  std::string cancel_label;
};

// How a message dialog was answered.
struct DialogAnswer {
  enum class Kind { Yes, No, Ok, Cancel, Custom, Closed };
  Kind kind = Kind::Closed;
  // The button's text for Custom.
  std::string text;
};

struct PageLoadEvent {
  enum class Kind { Started, Finished };
  Kind kind = Kind::Started;
  std::string window;
  std::string url;
};

class Shell {
 public:
  virtual ~Shell() = default;
  // Sends an event with its payload to every page of the app.
  virtual void emit(std::string_view event, const json::Value& payload) = 0;
  // Shows the window with this label, restores it, brings it to the front and
  // focuses it.
  virtual void show_window(std::string_view label) = 0;
  // Whether the window with this label is shown.
  virtual bool window_visible(std::string_view label) const = 0;
  // Ends the whole app with the exit code; the desktop loop returns.
  virtual void exit(int code) = 0;
  // Starts the app again and ends this process.
  virtual void restart() = 0;

  // The window with this label, or null when it does not exist.
  virtual std::shared_ptr<Window> window(std::string_view label) {
    (void)label;
    return nullptr;
  }
  // The tray icon with this id, or null when it is not declared.
  virtual std::shared_ptr<Tray> tray(std::string_view id) {
    (void)id;
    return nullptr;
  }
  // Whether the desktop shows the tray icon now, so that a hidden window can be
  // brought back from it. A shell without a tray shows none.
  virtual bool tray_shown() const { return false; }
  // The scale factor of the primary monitor, when it can be read.
  virtual std::optional<double> primary_scale_factor() const { return std::nullopt; }

  // The system's notification with a click target.
  virtual std::expected<void, std::string> show_toast(const Toast& toast) {
    (void)toast;
    return std::unexpected(std::string("this shell shows no notifications"));
  }
  // The shell's own notification facility: title and body, no click target.
  virtual std::expected<void, std::string> show_plain_notification(std::string_view title,
                                                                   std::string_view body) {
    (void)title;
    (void)body;
    return std::unexpected(std::string("this shell shows no notifications"));
  }
  // Opens a message dialog without blocking; the answer goes to `answered`
  // on the shell's callback thread.
  virtual void message_dialog(const MessageDialog& dialog, std::function<void(DialogAnswer)> answered) {
    (void)dialog;
    if (answered) answered(DialogAnswer{});
  }
  // A folder picker; blocks until the person chooses (the folder) or cancels
  // (none). Never called on the shell's main thread.
  virtual std::optional<std::filesystem::path> pick_folder(std::string_view title) {
    (void)title;
    return std::nullopt;
  }
  // A file picker, as the folder picker: the chosen file, or none.
  virtual std::optional<std::filesystem::path> pick_file(std::string_view title) {
    (void)title;
    return std::nullopt;
  }

  // Hooks installed by the builder before the loop runs.
  virtual void on_page_load(std::function<void(const PageLoadEvent&)> hook) { (void)hook; }
  virtual void on_window_event(std::function<void(Window&, WindowEvent&)> hook) { (void)hook; }
  // A click on a notification with its launch text.
  virtual void on_toast_click(std::function<void(const std::string& launch)> hook) { (void)hook; }
  // Runs `task` on the shell's main thread (at once when there is none).
  virtual void run_on_main(std::function<void()> task) { task(); }
};

}  // namespace app_lib
