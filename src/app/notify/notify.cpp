#include "app/notify/notify.h"

#include <algorithm>

#include <fmt/format.h>

#include "base/context.h"
#include "base/log.h"
#include "base/shared.h"
#include "platform/desktop/desktop_entries.h"
#include "platform/registry/registry.h"
#include "platform/system/paths.h"

namespace app_lib::notify {

namespace reg = platform::registry;

void PendingSlot::set(Guarded<std::optional<std::string>>& slot, std::string route) {
  (void)slot.with([&](std::optional<std::string>& page) { page = std::move(route); });
}

void PendingSlot::set(App& app, std::string route) {
  if (auto pending = app.state<PendingPage>()) set(pending->page, std::move(route));
}

std::optional<std::string> PendingSlot::take(Guarded<std::optional<std::string>>& slot) {
  auto taken = slot.with([](std::optional<std::string>& page) { return std::exchange(page, std::nullopt); });
  if (!taken) return std::nullopt;
  return *taken;
}

namespace {

constexpr std::string_view kFixedRoutes[] = {"/scan",           "/health",    "/privacy",    "/settings",
                                             "/watching",       "/whats-new", "/quarantine", "/performance",
                                             "/web-protection", "/software"};

bool threat_id_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
}

}  // namespace

std::optional<std::string> normalize_page_route(std::string_view route) {
  while (!route.empty() && route.back() == '/') route.remove_suffix(1);
  if (route.empty()) return std::string("/");
  for (auto fixed : kFixedRoutes) {
    if (route == fixed) return std::string(fixed);
  }
  constexpr std::string_view threat = "/threat/";
  if (route.starts_with(threat)) {
    const auto id = route.substr(threat.size());
    if (!id.empty() && id.size() <= 64 && std::all_of(id.begin(), id.end(), threat_id_char)) {
      return std::string(route);
    }
  }
  return std::nullopt;
}

std::string launch_string(std::string_view scheme, std::string_view page) {
  auto normalized = normalize_page_route(page);
  std::string_view part;
  if (normalized && *normalized != "/") part = *normalized;
  return fmt::format("{}:open{}", scheme, part);
}

std::string xml_escape(std::string_view text) {
  std::string out(text);
  auto replace_all = [&out](std::string_view from, std::string_view to) {
    std::string next;
    std::size_t start = 0;
    for (auto at = out.find(from); at != std::string::npos; at = out.find(from, start)) {
      next.append(out, start, at - start);
      next += to;
      start = at + from.size();
    }
    next.append(out, start, std::string::npos);
    out = std::move(next);
  };
  replace_all("&", "&amp;");
  replace_all("<", "&lt;");
  replace_all(">", "&gt;");
  replace_all("\"", "&quot;");
  replace_all("'", "&apos;");
  return out;
}

std::string toast_xml(std::string_view launch, std::string_view title, std::string_view body) {
  return fmt::format(
      "<toast activationType=\"protocol\" launch=\"{}\"><visual><binding "
      "template=\"ToastGeneric\"><text>{}</text>"
      "<text>{}</text></binding></visual></toast>",
      xml_escape(launch), xml_escape(title), xml_escape(body));
}

std::optional<std::string> page_from_arg(std::string_view identifier, std::span<const std::string> args) {
  const std::string prefix = fmt::format("{}:open", identifier);
  for (const auto& arg : args) {
    if (arg.size() < prefix.size()) continue;
    if (!text::equal_ignoring_ascii_case(std::string_view(arg).substr(0, prefix.size()), prefix)) continue;
    // The split must fall between two characters: the next byte may not be
    // a UTF-8 continuation byte.
    if (arg.size() > prefix.size() && (static_cast<unsigned char>(arg[prefix.size()]) & 0xC0) == 0x80)
      continue;
    if (auto page = normalize_page_route(std::string_view(arg).substr(prefix.size()))) return page;
  }
  return std::nullopt;
}

std::optional<std::string> page_from_args(std::string_view identifier,
                                          std::span<const std::string> process_args) {
  return page_from_arg(identifier, process_args);
}

std::string scheme_command(const std::filesystem::path& program) {
  return fmt::format("\"{}\" \"%1\"", program.string());
}

Guarded<std::optional<std::string>>& scheme_registration() {
  static Guarded<std::optional<std::string>> registration;
  return registration;
}

std::expected<void, std::string> register_url_scheme(
    std::string_view scheme, const std::expected<std::filesystem::path, std::string>& program,
    Guarded<std::optional<std::string>>& registration) {
  if (!program) return std::unexpected(program.error());
  const std::string command = scheme_command(*program);
  auto guard = registration.lock();
  if (!guard) return std::unexpected(guard.error());
  if (**guard == command) return {};

  const std::string key_path = fmt::format("Software\\Classes\\{}", scheme);
  auto key = reg::create_key(reg::Hive::CurrentUser, key_path);
  if (!key) return std::unexpected(key.error().display());
  if (auto r = key->set_string("", "URL:Corvantis"); !r) return std::unexpected(r.error().display());
  if (auto r = key->set_string("URL Protocol", ""); !r) return std::unexpected(r.error().display());
  auto command_key = key->create("shell\\open\\command");
  if (!command_key) return std::unexpected(command_key.error().display());
  if (auto r = command_key->set_string("", command); !r) return std::unexpected(r.error().display());
  if (auto r = platform::desktop_entries::write_url_handler(scheme, "Corvantis", *program); !r) {
    return std::unexpected(r.error());
  }
  **guard = command;
  return {};
}

std::expected<void, std::string> register_url_scheme(std::string_view scheme) {
  return register_url_scheme(scheme, platform::executable_path(), scheme_registration());
}

namespace {
std::string scheme_of(const App& app) {
  auto context = app.state<AppContext>();
  return context ? context->identifier : AppContext{}.identifier;
}
}  // namespace

void show(App& app, std::string_view title, std::string_view body, std::string_view page) {
  const std::string scheme = scheme_of(app);
  auto shown = [&]() -> std::expected<void, std::string> {
    if (auto registered = register_url_scheme(scheme); !registered) return registered;
    Toast toast;
    toast.app_id = scheme;
    toast.launch = launch_string(scheme, page);
    toast.xml = toast_xml(toast.launch, title, body);
    toast.title = std::string(title);
    toast.body = std::string(body);
    return app.shell().show_toast(toast);
  }();
  if (shown) return;
  log::logger("app_lib::notify")->warn("notification: {}; shown without a click target", shown.error());
  (void)app.shell().show_plain_notification(title, body);
}

void on_second_start(App& app, std::span<const std::string> args, const std::filesystem::path&) {
  for (const auto& arg : args) {
    if (arg == "--minimized") return;
  }
  if (auto page = page_from_arg(scheme_of(app), args)) {
    PendingSlot::set(app, *page);
    app.emit("app://open-page", json::Value(*page));
  }
  app.shell().show_window("main");
}

void register_commands(CommandTable& table) {
  table.add("take_pending_page", CommandKind::Sync, [](ipc::Invoke& call) -> ipc::Answer {
    auto pending = call.state<PendingPage>("pending");
    if (!pending) return std::unexpected(pending.error());
    auto page = PendingSlot::take((*pending)->page);
    return page ? json::Value(*page) : json::Value();
  });
  table.add("show_notification", CommandKind::Blocking, [](ipc::Invoke& call) -> ipc::Answer {
    auto title = call.arg<std::string>("title");
    if (!title) return std::unexpected(title.error());
    auto body = call.arg<std::string>("body");
    if (!body) return std::unexpected(body.error());
    auto page = call.optional_arg<std::string>("page");
    if (!page) return std::unexpected(page.error());
    if (call.app) show(*call.app, *title, *body, page->value_or("/"));
    return json::Value();
  });
}

}  // namespace app_lib::notify
