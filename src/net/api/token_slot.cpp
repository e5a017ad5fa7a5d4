/*
 * Empties the token slot in a single assignment made under its write lock.
 */
#include "net/api/token_slot.h"

namespace app_lib::api {

void clear_string_slot(RwGuarded<std::optional<std::string>>& slot) {
  *slot.write_over_poison() = std::nullopt;
}

}  // namespace app_lib::api
