// The slot that holds the API client's sign-in token, and its clearing on
// sign-out.
#pragma once

#include <optional>
#include <string>

#include "base/guarded.h"

namespace app_lib::api {

// Drops the sign-in token the slot holds (its text released) under the
// slot's write lock, also when an earlier writer left the lock poisoned: a
// sign-out never leaves the token behind. Every sign-out goes through it.
void clear_string_slot(RwGuarded<std::optional<std::string>>& slot);

}  // namespace app_lib::api
