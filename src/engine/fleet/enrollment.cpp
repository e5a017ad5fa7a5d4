#include "engine/fleet/enrollment.h"

// Bodies of the enrolment's operations follow in the next change; until then
// every operation answers as for a computer that never joined.

namespace app_lib::fleet {

TokenState unseal_token(db::Database&) { return NoToken{}; }
std::optional<std::string> device_token(db::Database&) { return std::nullopt; }
void forget_token_warning() {}
std::expected<void, std::string> seal_token(db::Database&, std::string_view) {
  return std::unexpected(std::string("not built yet"));
}
void store_sealed_token(db::Database&) {}
std::string machine_seed(db::Database&) { return std::string(64, '0'); }
std::string machine_seed_from(db::Database&, const std::optional<std::string>&) { return std::string(64, '0'); }
std::string machine_id_of(std::string_view) { return std::string(64, '0'); }
std::string token_left_digest(std::string_view) { return std::string(64, '0'); }
std::vector<std::string> tokens_left_list(db::Database&) { return {}; }
void tokens_left(db::Database&) {}
std::vector<std::string> joined_by(db::Database&) { return {}; }
void add_joined_by(db::Database&, const std::string&) {}
bool joined_by_contains(db::Database&, std::string_view person) { return person.empty(); }
void forget_declined_invitation(db::Database&) {}
void clear_sent_marks(db::Database&) {}
void clear_enrollment(db::Database&) {}
std::optional<FleetHandOver> enrollment_for_hand_over(db::Database&) { return std::nullopt; }
TakenOver take_over_app_enrollment(db::Database&, const FleetHandOver&) { return TakenOver::NotKept; }

}  // namespace app_lib::fleet
