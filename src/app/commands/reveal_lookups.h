// The lookups of the kinds whose items the program keeps in its lists:
// "detection" (a finding of the threat log), "quarantine" (a quarantined item)
// and "exclusion" (an exclusion), each in the lists the pages show (the
// service's while it answers, with the app's own); and of the kinds it lists afresh:
// "startup" (a start-up entry, id "{scope}:{name}") and "backup" (a backed-up
// file, id its original path). Each finds the path the program itself has
// for that id; the page's own text never becomes the path.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "app/ipc.h"

namespace app_lib::commands::reveal {

// The stored path of the item of `kind` with this id: none when no item has
// it, the list's error text (the database's, the service link's) when the list
// cannot be read, and the missing-state text when the database is not open yet. A kind this file does
// not serve answers no lookup (none at the outer level).
std::optional<std::expected<std::optional<std::string>, std::string>> stored_path(std::string_view kind,
                                                                                   ipc::Invoke& call,
                                                                                   const std::string& id);

}  // namespace app_lib::commands::reveal
