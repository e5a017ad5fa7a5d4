/*
 * Brings up what the app needs before its window loop, with setup_hook as the one sequence and the
 * other functions as its parts or as the handlers it wires. Slow work goes to threads through the
 * given spawn function, and the tray is set up last on the calling thread. The page-load rule and
 * the first-show thread share show_main_window_once, so together they show the window a single
 * time, while the tray handlers ask the shell for it on each event. The log file must be added
 * before the error-report source, and the set-up gate must begin before the set-up thread starts.
 */
#include "app/startup/setup_hook.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>

#include "app/notify/notify.h"
#include "app/quit/quit.h"
#include "app/startup/setup.h"
#include "base/context.h"
#include "base/log.h"
#include "net/error_report/crash.h"
#include "net/error_report/sources.h"
#include "net/error_report/store.h"
#include "platform/fs/log_sink.h"
#include "platform/system/paths.h"
#include "platform/process/program_start.h"

namespace app_lib::startup {

std::vector<TrayMenuItem> tray_menu() {
  return {{"show", "Open Corvantis", true}, {"quit", "Quit", true}};
}

TrayPicture tray_picture(std::uint32_t size) {
  // A shield: straight sides in the upper half that meet in a point at the
  // bottom, blue with a lighter rim.
  TrayPicture p;
  p.size = size;
  // Starts as all zero bytes, so a pixel the loop skips stays fully transparent.
  p.rgba.assign(static_cast<std::size_t>(size) * size * 4, 0);
  const double n = size;
  auto inside = [](double x, double y, double inset) {
    // x in -1 ... 1, y in 0 ... 1 (top to bottom).
    const double top = 0.08 + inset;
    const double half = 0.82 - inset;
    if (y < top || y > 0.96 - inset) return false;
    if (y < 0.5) return std::abs(x) <= half;
    // t runs from 0 at y = 0.5 to 1 at the lowest allowed y, and the half width shrinks with it
    // along an ellipse to zero. The max keeps a t rounded slightly above 1 from giving sqrt a
    // negative number.
    const double t = (y - 0.5) / (0.46 - inset);
    return std::abs(x) <= half * std::sqrt(std::max(0.0, 1.0 - t * t));
  };
  for (std::uint32_t row = 0; row < size; ++row) {
    for (std::uint32_t col = 0; col < size; ++col) {
      const double x = ((col + 0.5) / n) * 2.0 - 1.0;
      const double y = (row + 0.5) / n;
      auto* px = &p.rgba[(static_cast<std::size_t>(row) * size + col) * 4];
      if (!inside(x, y, 0.0)) continue;
      // The rim is what the shield loses when it is drawn in by 1.5 pixels. At size 16 the inset
      // is 0.09375: column 1 has x = -0.8125, within 0.82 but not within 0.72625, so halfway down
      // it is rim, while column 2 at -0.6875 is filled.
      const bool rim = !inside(x, y, 1.5 / n);
      px[0] = rim ? 0x8c : 0x1f;
      px[1] = rim ? 0xbc : 0x6f;
      px[2] = rim ? 0xff : 0xeb;
      px[3] = 0xff;
    }
  }
  return p;
}

std::uint32_t tray_picture_size(std::optional<double> scale_factor) {
  if (!scale_factor) return 16;
  const double scaled = std::round(*scale_factor * 16.0);
  // Converting NaN or an out-of-range double to an integer is undefined, so both are dealt with
  // first: NaN and negative factors end at 0 and pick 16, and an infinite one picks 48. A factor
  // of 1.25 gives 20, which is under 21 and picks 20.
  const double clamped = std::isnan(scaled) ? 0.0 : std::clamp(scaled, 0.0, 4294967295.0);
  const auto rounded = static_cast<std::uint64_t>(clamped);
  constexpr std::pair<std::uint64_t, std::uint32_t> bounds[] = {{17, 16}, {21, 20}, {25, 24},
                                                                {29, 28}, {33, 32}, {41, 40}};
  for (auto [bound, picture] : bounds) {
    if (rounded < bound) return picture;
  }
  return 48;
}

void on_menu_event(const std::shared_ptr<App>& app, const std::string& id) {
  if (id == "show") {
    app->shell().show_window("main");
  } else if (id == "quit") {
    quit::ask_before_quitting(app);
  }
}

void on_tray_click(const std::shared_ptr<App>& app, const TrayEvent& event) {
  if (event.kind == TrayEvent::Kind::Click && event.button == MouseButton::Left &&
      event.state == ButtonState::Up) {
    app->shell().show_window("main");
  }
}

void page_load_rule(App& app, const PageLoadEvent& event, std::span<const std::string> args) {
  if (event.kind != PageLoadEvent::Kind::Finished) return;
  if (entry::started_minimized(args)) return;
  show_main_window_once(app);
}

void first_show(const std::shared_ptr<App>& app, std::vector<std::string> args,
                std::chrono::milliseconds delay) {
  std::this_thread::sleep_for(delay);
  if (entry::started_minimized(args)) return;
  show_main_window_once(*app);
}

// The flag and its lock serve the whole process: once a file has been added, a later call succeeds
// without opening anything, even for another folder. A failed opening leaves the flag unset, so
// the next call tries again.
std::expected<void, std::string> add_log_file(const std::filesystem::path& folder) {
  static std::mutex once;
  static bool added = false;
  std::lock_guard lock(once);
  if (added) return {};
  auto sink = log::file_sink(folder / "corvantis.log", 1'000'000, 2);
  if (!sink) return std::unexpected(sink.error());
  auto base = spdlog::default_logger();
  base->sinks().push_back(*sink);
  spdlog::apply_all([&](const std::shared_ptr<spdlog::logger>& l) {
    // The default logger got the sink above; adding it again here would write each of its lines
    // twice.
    if (l != base) l->sinks().push_back(*sink);
  });
  added = true;
  return {};
}

void spawn_or_stop(std::function<void()> body) {
  try {
    // The catch covers only starting the thread. An exception that leaves the body on the new
    // thread ends the process, so a body has to handle its own.
    std::thread(std::move(body)).detach();
  } catch (...) {
    std::fprintf(stderr, "failed to spawn thread\n");
    std::abort();
  }
}

std::expected<void, std::string> setup_hook(const std::shared_ptr<App>& app, std::vector<std::string> args,
                                            const SpawnThread& spawn) {
  auto context = app->state<AppContext>();
  const std::string scheme = context ? context->identifier : AppContext{}.identifier;

  if (auto page = notify::page_from_args(scheme, args)) notify::PendingSlot::set(*app, *page);

  spawn([scheme] {
    if (auto registered = notify::register_url_scheme(scheme); !registered) {
      log::logger("app_lib::notify")->warn("notification link: {}", registered.error());
    }
  });

  const auto data = platform::folders().app_data;
  if (data.empty()) {
    std::fprintf(stderr, "The log could not be opened: no app data folder is known\n");
  } else {
    if (auto opened = add_log_file(data / "logs"); !opened) {
      std::fprintf(stderr, "The log could not be opened: %s\n", opened.error().c_str());
    }
    // Problems are kept in the data folder from now on; every logger feeds
    // them (after the log file, so each has both sinks), and a crash leaves a
    // record that the next start takes in.
    std::error_code made;
    std::filesystem::create_directories(data, made);
    error_report::load_store(data);
    error_report::install_log_source();
    error_report::install_crash_hook(data);
  }

  spawn([app, args] { first_show(app, args); });
  // Commands asked from now on wait for the set-up's objects.
  app->setup_gate().begin();
  spawn([app] { run_background_setup(app); });

  const auto menu = tray_menu();
  auto tray = app->shell().tray("main-tray");
  // An app without this tray icon still starts. With one, a failed picture is only logged, but a
  // failed menu is returned as the hook's error, although the threads above are already running.
  if (!tray) return {};
  const auto picture = tray_picture(tray_picture_size(app->shell().primary_scale_factor()));
  if (auto set = tray->set_picture(picture); !set) {
    log::logger("app_lib")->warn("Could not set the tray's picture: {}", set.error());
  }
  if (auto set = tray->set_menu(menu); !set) return std::unexpected(set.error());
  // The handlers hold the app weakly so that the tray does not keep it alive; an event that
  // arrives after the app is gone does nothing.
  std::weak_ptr<App> weak = app;
  tray->on_menu_event([weak](const std::string& id) {
    if (auto a = weak.lock()) on_menu_event(a, id);
  });
  tray->on_click([weak](const TrayEvent& event) {
    if (auto a = weak.lock()) on_tray_click(a, event);
  });
  return {};
}

}  // namespace app_lib::startup
