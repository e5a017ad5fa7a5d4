#include "net/api/token_slot.h"

namespace app_lib::api {

void clear_string_slot(RwGuarded<std::optional<std::string>>& slot) {
  if (auto guard = slot.write()) **guard = std::nullopt;
}

}  // namespace app_lib::api
