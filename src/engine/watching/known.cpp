/*
 * Turns one stored setting into a list or a lookup set; the set is built from the list's own
 * reading.
 */
#include "engine/watching/known.h"

#include "store/db/settings.h"

namespace app_lib::engine::watching {

std::vector<std::string> read_known_ids(db::Database& database) {
  return db::sqlite::read_string_list(database, kKnownKey);
}

KnownSet known_set(db::Database& database) {
  const auto ids = read_known_ids(database);
  return {ids.begin(), ids.end()};
}

}  // namespace app_lib::engine::watching
