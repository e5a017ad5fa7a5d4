/*
 * Maps a numeric policy state to its check-in word.
 */
#include "base/records/cloud.h"

namespace app_lib::api {

std::optional<std::string> smart_app_control_word(std::uint32_t state) {
  switch (state) {
    case 0:
      return "off";
    case 1:
      return "on";
    case 2:
      return "evaluation";
    default:
      // With `kOmitEmpty`, an empty result drops the key instead of writing null.
      return std::nullopt;
  }
}

}  // namespace app_lib::api
