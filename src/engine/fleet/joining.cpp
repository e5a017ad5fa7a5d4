#include "engine/fleet/joining.h"

// Bodies follow in the next change.

namespace app_lib::fleet {

EnrollmentRequest enrollment_request(db::Database&, std::string_view key) {
  return EnrollmentRequest{.enrollment_key = std::string(key)};
}
std::expected<void, std::string> enroll(db::Database&, const api::ApiClient&, std::string_view) {
  return std::unexpected(std::string(kPasteKeyText));
}
std::optional<std::string> leave(db::Database&, const api::ApiClient&) { return std::nullopt; }
std::expected<std::string, std::string> invitation_code(const api::ApiClient&) {
  return std::unexpected(std::string(kNothingToJoinText));
}

}  // namespace app_lib::fleet
