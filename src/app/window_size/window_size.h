// The main window's handling: closing only hides it (the app and its tray icon
// keep running), bringing it to the front, letting the web view rest while the
// window cannot be seen, and the size guard that puts the window back to its
// smallest allowed size when the system leaves it smaller.
#pragma once

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "app/shell.h"

namespace app_lib {

// Set the first time the web view is made active; before that the web view is
// never made inactive. One per process.
std::atomic<bool>& webview_activity_flag();

// Sets the activity flag, makes the web view active, then shows the window,
// restores it from minimised and focuses it; each failure is ignored.
void show_main_window(Window& window, std::atomic<bool>& flag = webview_activity_flag());

// Active while the window is visible and not minimised (a failed question
// counts as visible and not minimised); otherwise inactive, but only once the
// flag is set.
void webview_activity_rule(Window& window, std::atomic<bool>& flag = webview_activity_flag());

// The window-event hook: a close request hides the window and is refused, and
// the hidden window's web view is let rest from the main thread; a resize goes
// to the size guard; a resize or a gained focus applies the activity rule.
void on_window_event(Shell& shell, Window& window, WindowEvent& event);

}  // namespace app_lib

namespace app_lib::window_size {

// A window's entry in the app configuration.
struct WindowConfig {
  std::string label;
  std::string title;
  LogicalSize size;
  std::optional<double> min_width;
  std::optional<double> min_height;
};

// The configured window with this label, or none.
std::optional<WindowConfig> window_config(std::string_view label);

// The size the window is put back to, or none when neither dimension gains at
// least one logical pixel: each dimension below its minimum (by more than half
// a pixel) becomes the larger of its value and the minimum capped by the
// monitor's logical size.
std::optional<LogicalSize> target(LogicalSize current, LogicalSize minimum,
                                  std::optional<LogicalSize> monitor);

// A stored window size fitted to the screen's work area (logical pixels). A
// stored size with a dimension below 1 is kept as it is and reported
// unchanged; otherwise each dimension is capped by the screen's (a screen
// dimension below 1 is not known and caps nothing), and the size counts as
// changed only when a dimension moved by 1 or more.
struct Fitted {
  bool changed = false;
  LogicalSize size;
  bool operator==(const Fitted&) const = default;
};
Fitted fit_to_screen(LogicalSize stored, LogicalSize screen);

// The time of the last size fix, in milliseconds since 1970; 0 at start.
std::atomic<std::int64_t>& last_fix_ms();

// The size guard for one resize to `size` (physical pixels) against the
// minimum. True when it resized the window. Fixes at most once a second.
bool keep_min_size(Window& window, PhysicalSize size, std::optional<LogicalSize> minimum, std::int64_t now_ms,
                   std::atomic<std::int64_t>& last_fix);
// The same with the window's configured minimum, the clock and the process's
// last fix.
bool keep_min_size(Window& window, PhysicalSize size);

}  // namespace app_lib::window_size
