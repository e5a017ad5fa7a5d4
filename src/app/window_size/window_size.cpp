/*
 * Handles the main window's events and keeps its size usable. on_window_event is the entry: a
 * close becomes a hide, a resize goes through keep_min_size, and the activity rule then decides
 * whether the web view runs. keep_min_size turns physical pixels into logical ones, rules out the
 * cases it must leave alone and lets target choose the new size. Two process-wide atomics carry
 * state between events: the activity flag and the time of the last size fix.
 */
#include "app/window_size/window_size.h"

#include <algorithm>
#include <chrono>
#include <cmath>

#include "base/log.h"

namespace app_lib {

std::atomic<bool>& webview_activity_flag() {
  static std::atomic<bool> flag = false;
  return flag;
}

void show_main_window(Window& window, std::atomic<bool>& flag) {
  flag.store(true);
  (void)window.set_webview_active(true);
  (void)window.show();
  (void)window.unminimize();
  (void)window.set_focus();
}

void webview_activity_rule(Window& window, std::atomic<bool>& flag) {
  const auto visible = window.is_visible();
  bool active = !visible || *visible;
  if (active) {
    const auto minimized = window.is_minimized();
    // A failed question leaves the web view active, since resting it under a visible window would
    // be worse than running it unseen.
    active = !(minimized && *minimized);
  }
  if (active) {
    flag.store(true);
    (void)window.set_webview_active(true);
  } else if (flag.load()) {
    (void)window.set_webview_active(false);
  }
}

void on_window_event(Shell& shell, Window& window, WindowEvent& event) {
  if (event.kind == WindowEventKind::CloseRequested) {
    (void)window.hide();
    event.prevent_close = true;
    // The queued task looks the window up again by its label instead of keeping a reference to it;
    // it does keep a reference to the shell, which must outlive the task.
    shell.run_on_main([&shell] {
      if (auto main = shell.window("main")) webview_activity_rule(*main);
    });
  }
  if (event.kind == WindowEventKind::Resized) (void)window_size::keep_min_size(window, event.size);
  if (event.kind == WindowEventKind::Resized || event.kind == WindowEventKind::Focused) {
    webview_activity_rule(window);
  }
}

}  // namespace app_lib

namespace app_lib::window_size {

std::optional<WindowConfig> window_config(std::string_view label) {
  if (label == "main") return WindowConfig{"main", "Corvantis", {1180, 760}, 900.0, 620.0};
  return std::nullopt;
}

namespace {
bool gains_a_pixel(double from, double to) {
  return std::abs(to - from) >= 1.0;
}
}  // namespace

// For a window of 800x600 with a minimum of 900x620 on an 853x480 monitor, the cap is 853x480. The
// width grows to 853, while the height stays 600 because the larger value wins, so a fix never
// shrinks the window.
std::optional<LogicalSize> target(LogicalSize current, LogicalSize minimum,
                                  std::optional<LogicalSize> monitor) {
  LogicalSize capped = minimum;
  if (monitor) {
    capped.width = std::min(capped.width, monitor->width);
    capped.height = std::min(capped.height, monitor->height);
  }
  LogicalSize next = current;
  // The half pixel absorbs rounding from fractional scales: 899.6 passes for 900, while 899.4
  // counts as too small.
  if (current.width + 0.5 < minimum.width) next.width = std::max(current.width, capped.width);
  if (current.height + 0.5 < minimum.height) next.height = std::max(current.height, capped.height);
  if (!gains_a_pixel(current.width, next.width) && !gains_a_pixel(current.height, next.height))
    return std::nullopt;
  return next;
}

std::atomic<std::int64_t>& last_fix_ms() {
  static std::atomic<std::int64_t> last = 0;
  return last;
}

bool keep_min_size(Window& window, PhysicalSize size, std::optional<LogicalSize> minimum, std::int64_t now_ms,
                   std::atomic<std::int64_t>& last_fix) {
  if (!minimum) return false;
  const auto scale = window.scale_factor();
  if (!scale || *scale <= 0) return false;
  // At a scale of 1.5, 1350 physical pixels are 900 logical ones, the unit the minimum is given
  // in.
  const LogicalSize current{size.width / *scale, size.height / *scale};
  if (current.width < 1 || current.height < 1) return false;

  const bool width_small = current.width + 0.5 < minimum->width;
  const bool height_small = current.height + 0.5 < minimum->height;
  // This test uses the uncapped minimum, so a window that is large enough returns before its state
  // or monitor is asked for. A width of 899.3 is below 900 but would gain only 0.7, so it is left
  // alone.
  const bool width_gains = width_small && gains_a_pixel(current.width, minimum->width);
  const bool height_gains = height_small && gains_a_pixel(current.height, minimum->height);
  if (!width_gains && !height_gains) return false;

  // A minimised, maximised or fullscreen window has a size that is not its normal one, so it must
  // not be resized; a failed question also stops the fix.
  for (auto question : {&Window::is_minimized, &Window::is_maximized, &Window::is_fullscreen}) {
    const auto answer = (window.*question)();
    if (!answer || *answer) return false;
  }

  // When the monitor is unknown, this stays empty and the minimum applies uncapped.
  std::optional<LogicalSize> monitor;
  if (auto found = window.current_monitor(); found && *found && (*found)->scale_factor > 0) {
    monitor = LogicalSize{(*found)->size.width / (*found)->scale_factor,
                          (*found)->size.height / (*found)->scale_factor};
  }
  const auto next = target(current, *minimum, monitor);
  if (!next) return false;

  // Setting the size can raise another resize event that leads back here; the one-second gap stops
  // a loop when the system keeps forcing a smaller size.
  if (now_ms - last_fix.load() < 1000) return false;
  last_fix.store(now_ms);

  log::logger("app_lib::window_size")
      ->info("Window made {:.0}x{:.0}, below its smallest {:.0}x{:.0}: put back to {:.0}x{:.0}",
             current.width, current.height, minimum->width, minimum->height, next->width, next->height);
  (void)window.set_size(*next);
  return true;
}

bool keep_min_size(Window& window, PhysicalSize size) {
  // A label with no configuration leaves the minimum empty, and the guard then does nothing.
  const auto config = window_config(window.label());
  std::optional<LogicalSize> minimum;
  if (config && config->min_width && config->min_height)
    minimum = LogicalSize{*config->min_width, *config->min_height};
  const auto now = std::chrono::duration_cast<std::chrono::milliseconds>(
                       std::chrono::system_clock::now().time_since_epoch())
                       .count();
  return keep_min_size(window, size, minimum, now, last_fix_ms());
}

Fitted fit_to_screen(LogicalSize stored, LogicalSize screen) {
  if (stored.width < 1 || stored.height < 1) return {false, stored};
  const auto cap = [](double value, double limit) { return limit >= 1 ? std::min(value, limit) : value; };
  const LogicalSize fitted{cap(stored.width, screen.width), cap(stored.height, screen.height)};
  const bool changed =
      std::abs(fitted.width - stored.width) >= 1 || std::abs(fitted.height - stored.height) >= 1;
  // A stored 1180x760 on a 1024x700 screen becomes 1024x700. A difference under one pixel returns
  // the stored size itself, so rounding does not count as a change.
  return {changed, changed ? fitted : stored};
}

}  // namespace app_lib::window_size
