// The desktop's own settings panels for the Windows settings pages the app
// offers to open: each page address maps to what it is about (said as the
// person reads it) and to the desktop entries of the panels that show it on
// the usual Linux desktops. A panel is started from its entry's Exec line,
// directly (no shell), with the line's field codes dropped.
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace app_lib::platform::settings_pages {

// What the page is about ("date and time"); the address itself for a page
// this program does not know.
std::string page_subject(std::string_view page);

// The desktop entry file names (without ".desktop") that show the page, in
// the order they are tried.
std::vector<std::string_view> page_entries(std::string_view page);

// The folders desktop entries are looked up in: the person's own
// applications folder (beside the app's data folder), then each of $XDG_DATA_DIRS (else
// /usr/local/share and /usr/share) with "applications".
std::vector<std::filesystem::path> entry_folders();

// The program and arguments of an Exec line: words split at blanks outside
// double quotes, backslash escapes inside them undone, field codes ("%f",
// "%U" ...) dropped and "%%" made "%".
std::vector<std::string> exec_words(std::string_view exec);

// Starts the first panel whose entry is found and has an Exec line; without
// one: "This computer has no settings panel for {subject}". A panel that does
// not start: "The settings panel for {subject} did not open: {error}".
std::expected<void, std::string> open(std::string_view page);

}  // namespace app_lib::platform::settings_pages
