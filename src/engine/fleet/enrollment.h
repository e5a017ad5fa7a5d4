// This computer's membership of a company's fleet, kept as text values in the
// shared settings table: the console's device token (sealed for the account
// of the process that keeps it), the company's name, the console's id of this
// computer, who joined it and which companies it left. The same code runs in
// the desktop app and in the protection service; an enrolment the app made
// alone is handed to the service, which seals it again for its own account.
//
// A failed settings read counts as "not set"; an empty value means "not set"
// and removing a value writes the empty text. Every JSON list is changed in one
// write transaction from read to write, so the two processes and the service's
// request threads never lose each other's changes, and a stored list that does
// not read whole is set aside beside its key before it is written again.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/records/fleet.h"
#include "engine/fleet/device_facts.h"

namespace app_lib::db {
class Database;
}

namespace app_lib::fleet {

// ---- settings keys -------------------------------------------------------------
inline constexpr std::string_view kDeviceTokenKey = "fleet_device_token";  // plain: an older release only
inline constexpr std::string_view kDeviceTokenSealedKey = "fleet_device_token_sealed";
inline constexpr std::string_view kMachineSeedKey = "fleet_machine_seed";
inline constexpr std::string_view kOrgNameKey = "fleet_org_name";
inline constexpr std::string_view kOwnKey = "fleet_own";  // "true" or empty
inline constexpr std::string_view kDeviceIdKey = "fleet_device_id";
inline constexpr std::string_view kEnrolledAtKey = "fleet_enrolled_at";
inline constexpr std::string_view kMemberSinceKey = "fleet_member_since";
inline constexpr std::string_view kLastReportAtKey = "fleet_last_report_at";
inline constexpr std::string_view kLastErrorKey = "fleet_last_error";
inline constexpr std::string_view kJoinedByKey = "fleet_joined_by";      // JSON list of person ids
inline constexpr std::string_view kTokensLeftKey = "fleet_tokens_left";  // JSON list of digests, 20 newest
inline constexpr std::string_view kInvitationDeclinedKey = "fleet_invitation_declined";
inline constexpr std::string_view kProgramsByKey = "fleet_programs_by";     // JSON list of person ids
inline constexpr std::string_view kProgramsOfPrefix = "fleet_programs_of:";  // + person id

// How many digests of left companies' tokens are kept.
inline constexpr std::size_t kTokensLeftKept = 20;

// ---- the device token ----------------------------------------------------------

// No token is kept.
struct NoToken {
  bool operator==(const NoToken&) const = default;
};
// The token, opened.
struct OpenToken {
  std::string token;
  bool operator==(const OpenToken&) const = default;
};
// A token is kept but does not open on this account; `reason` says why.
struct BrokenToken {
  std::string reason;
  bool operator==(const BrokenToken&) const = default;
};
using TokenState = std::variant<NoToken, OpenToken, BrokenToken>;

// Reads the token: the sealed value when it opens; the plain value (left by an
// older release) when the sealed one does not open and the plain one is not
// itself sealed; Broken when what is kept does not open here.
TokenState unseal_token(db::Database& db);

// The token when it opens; nothing otherwise. A token that does not open is
// logged once per process (an error line naming the reason) and kept.
std::optional<std::string> device_token(db::Database& db);

// Forgets that the token was logged as not opening, so that a later failure
// is logged again; called after a successful enrolment.
void forget_token_warning();

// Keeps a new device token sealed for this account: sealed, opened again at
// once to check it, and written to the sealed key; the plain key is emptied.
// When sealing or the write fails, the error is given and nothing is stored:
// the token is never kept in the clear.
std::expected<void, std::string> seal_token(db::Database& db, std::string_view token);

// Run once as each process starts: seals a plain token an older release left,
// when it can; leaves everything as it was when it cannot (logged).
void store_sealed_token(db::Database& db);

// ---- this computer ------------------------------------------------------------------

// This computer's id for the console: 64 lower-case hex digits, the SHA-256
// of a fixed label and the machine seed. The seed is the id the system names
// the computer by (the machine GUID the registry tool tells, started by its
// full path: here /etc/machine-id), else the fallback seed the service keeps
// for every process of the computer (its seed file), else, on a computer whose
// service never ran, this process's own stored random seed, else a new random
// seed that is stored. The app and the service read the one seed file, so the
// console knows one computer by one id whichever of them joins. The seed
// never leaves the computer.
std::string machine_seed(db::Database& db);
// The same, from the registry tool's output (none when it could not start)
// and the service's seed file.
std::string machine_seed_from(db::Database& db, const std::optional<std::string>& reg_output,
                              const std::filesystem::path& seed_file);
// The machine id of a seed.
std::string machine_id_of(std::string_view seed);

// The service's fallback seed: "machine-seed" in the machine data folder
// (which the service owns and every account may read), readable by everyone
// like /etc/machine-id, since only its digest ever leaves the computer.
inline constexpr std::string_view kMachineSeedFileName = "machine-seed";
std::filesystem::path machine_seed_file();
// The seed the file holds; none when it is missing, unreadable or not a seed.
std::optional<std::string> service_machine_seed(const std::filesystem::path& file);
// Run by the service as it starts, never by the app: makes sure the seed file
// holds a seed, the one it holds already, else the service's stored seed
// (the one an older release gave the console), else a new one; the seed is
// kept in the service's settings too. The file is written whole (".new", then
// renamed over it) with mode 0644. A failure is logged; the service's own
// stored seed then stands in.
void keep_service_machine_seed(db::Database& db, const std::filesystem::path& file);

// ---- companies left and who joined ------------------------------------------------

// The digest under which a left company's token is remembered: 64 lower-case
// hex digits of the SHA-256 of a fixed label and the token.
std::string token_left_digest(std::string_view token);
std::vector<std::string> tokens_left_list(db::Database& db);
// Remembers the current token as left (once; the 20 newest kept).
void tokens_left(db::Database& db);

// The person ids on whose request the service joined (the service keeps the
// list as each one joins).
std::vector<std::string> joined_by(db::Database& db);
// Adds a person id (once, compared exactly) to those on whose request the
// service joined or took over the enrolment; false when it could not be kept.
bool add_joined_by(db::Database& db, std::string_view person);
// True for the empty id (the desktop app acting by itself); otherwise whether
// the id is among those that joined, compared exactly.
bool joined_by_contains(db::Database& db, std::string_view person);

void forget_declined_invitation(db::Database& db);

// ---- clearing and hand-over --------------------------------------------------------

// Resets what the reports marked as sent: the threats, the reviewed alerts to
// send, the console's waiting list, the usage marks and the location.
void clear_sent_marks(db::Database& db);

// Empties every enrolment value (the token, company, id, dates, who joined,
// the shared sections and their marks). The companies left, the machine seed,
// the last error and a declined invitation survive.
void clear_enrollment(db::Database& db);

// The enrolment for the service to take over; nothing without an open token.
std::optional<FleetHandOver> enrollment_for_hand_over(db::Database& db);

// The service's side of a hand-over from the desktop app.
TakenOver take_over_app_enrollment(db::Database& db, const FleetHandOver& handed);

}  // namespace app_lib::fleet
