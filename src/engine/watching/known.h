// The watchers the person marked as known (the setting `watching_known`): the
// page, its hand-over to the service and the watching alerts all read the
// marks through here.
#pragma once

#include <functional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "store/db/database.h"

namespace app_lib::engine::watching {

inline constexpr std::string_view kKnownKey = "watching_known";

using KnownSet = std::set<std::string, std::less<>>;

// The ids kept in `watching_known`, oldest first; empty when the setting is
// missing, cannot be read or is not a JSON list of texts.
std::vector<std::string> read_known_ids(db::Database& database);
// The same ids as a set for the readings; repeats collapse.
KnownSet known_set(db::Database& database);

}  // namespace app_lib::engine::watching
