// What the desktop app does once it is built and before its window loop runs
// (the set-up hook): a page from the start-up arguments, the URL scheme, the
// log file, the first-show and background set-up threads, and the tray icon
// with its picture and menu. Also the tray's two handlers, the page-load rule
// and the first-show thread, the three ways the main window comes up.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "app/app.h"

namespace app_lib::startup {

// The tray menu: "show" ("Open Corvantis") and "quit" ("Quit").
std::vector<TrayMenuItem> tray_menu();

// The sizes of the seven tray pictures built into the program.
inline constexpr std::uint32_t kTrayPictureSizes[] = {16, 20, 24, 28, 32, 40, 48};
// The picture of one of those sizes, RGBA with 4 bytes per pixel.
TrayPicture tray_picture(std::uint32_t size);
// The picture size for the primary monitor's scale factor: 16 times the
// factor, rounded half away from zero, picks the first size it is under
// (17, 21, 25, 29, 33, 41) or 48; no factor picks 16.
std::uint32_t tray_picture_size(std::optional<double> scale_factor);

// The tray's menu handler: "show" brings the main window to the front, "quit"
// asks before quitting, any other id does nothing.
void on_menu_event(const std::shared_ptr<App>& app, const std::string& id);
// The tray's click handler: only a left click, on release, brings the main
// window to the front.
void on_tray_click(const std::shared_ptr<App>& app, const TrayEvent& event);

// The page-load rule: a finished load shows the main window once per process,
// unless the app was started with "--minimized".
void page_load_rule(App& app, const PageLoadEvent& event, std::span<const std::string> args);

// The first-show thread's body: after `delay` (3 seconds), shows the main
// window once unless the app was started with "--minimized".
void first_show(const std::shared_ptr<App>& app, std::vector<std::string> args,
                std::chrono::milliseconds delay = std::chrono::seconds(3));

// Adds the log file "corvantis" (1,000,000 bytes at most, then rotated) in
// the app's log folder to every log writer.
std::expected<void, std::string> add_log_file(const std::filesystem::path& folder);

// Starts one of the hook's threads (the URL scheme, the first show, the
// background set-up); by default an unnamed thread that is never joined, and a
// thread that cannot be started stops the process.
using SpawnThread = std::function<void(std::function<void()>)>;
void spawn_or_stop(std::function<void()> body);

// The set-up hook. An error stops the app.
std::expected<void, std::string> setup_hook(const std::shared_ptr<App>& app, std::vector<std::string> args,
                                            const SpawnThread& spawn = spawn_or_stop);

}  // namespace app_lib::startup
