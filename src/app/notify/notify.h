// Desktop notifications whose click opens the app on a page of the front end,
// the page that waits to be opened (the pending page), the app's URL scheme
// that carries the click, and the hand-over of a second start's launch text to
// the running app.
#pragma once

#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "app/app.h"
#include "app/router.h"
#include "base/guarded.h"

namespace app_lib::notify {

// The page waiting for the front end to take it; a newer page replaces an
// older one.
struct PendingPage {
  Guarded<std::optional<std::string>> page;
};

// Stores and takes a waiting value. `take` answers none on a poisoned lock;
// `set` then stores nothing, and drops the route when the app has no
// PendingPage.
struct PendingSlot {
  static void set(App& app, std::string route);
  static void set(Guarded<std::optional<std::string>>& slot, std::string route);
  static std::optional<std::string> take(Guarded<std::optional<std::string>>& slot);
};

// A route of the front end that a click may open: trailing "/" removed (an
// empty rest is "/"), then one of the nine fixed pages or "/threat/{id}" with an
// id of 1 to 64 ASCII letters, digits, "-" or "_". None when not allowed.
std::optional<std::string> normalize_page_route(std::string_view route);

// "{scheme}:open{page}", the page part empty for "/" and for a page that is
// not allowed.
std::string launch_string(std::string_view scheme, std::string_view page);

// The five XML escapes, the ampersand first.
std::string xml_escape(std::string_view text);
// The toast's XML form with the escaped launch string, title and body.
std::string toast_xml(std::string_view launch, std::string_view title, std::string_view body);

// The first of the arguments (the process's own at start-up, a second
// start's when it is handed over) that starts with "{identifier}:open" (ASCII
// letters in any case), with the next byte not inside a UTF-8 character, and
// carries an allowed page, as its normalized route.
std::optional<std::string> page_from_arg(std::string_view identifier, std::span<const std::string> args);
// The page a click started the program for: `page_from_arg` over the
// process's own arguments, as the set-up reads them.
std::optional<std::string> page_from_args(std::string_view identifier,
                                          std::span<const std::string> process_args);

// The command registered for the scheme: the program's path in double quotes,
// a blank, then "%1" in double quotes.
std::string scheme_command(const std::filesystem::path& program);

// The command text this process last wrote for its scheme, behind one lock.
Guarded<std::optional<std::string>>& scheme_registration();

// Registers the URL scheme for the person: the registry layout under
// HKEY_CURRENT_USER\Software\Classes\{scheme} and, on this system, the
// x-scheme-handler desktop entry that makes the desktop start the program with
// the link. Written once per process unless the program moved; the error text
// otherwise.
std::expected<void, std::string> register_url_scheme(std::string_view scheme);
std::expected<void, std::string> register_url_scheme(
    std::string_view scheme, const std::expected<std::filesystem::path, std::string>& program,
    Guarded<std::optional<std::string>>& registration);

// Shows a notification whose click opens `page`; never fails towards the
// caller. When the toast cannot be shown, the shell's plain notification shows
// the same title and body without a click target.
void show(App& app, std::string_view title, std::string_view body, std::string_view page);

// A second start handed its arguments to this app: with "--minimized" among
// them nothing happens; otherwise a launch text's page becomes the pending
// page and is announced with "app://open-page", and the window "main" comes to
// the front.
void on_second_start(App& app, std::span<const std::string> args,
                     const std::filesystem::path& working_folder);

// take_pending_page and show_notification.
void register_commands(CommandTable& table);

}  // namespace app_lib::notify
