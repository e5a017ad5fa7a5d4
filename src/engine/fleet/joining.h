// Joining a company's fleet with an enrolment key or an invitation's code, and
// leaving it. Both processes: the service for its pipe requests, the desktop
// app when the service is not running.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "base/records/console_answers.h"

namespace app_lib::api {
class ApiClient;
}
namespace app_lib::db {
class Database;
}

namespace app_lib::fleet {

inline constexpr std::string_view kPasteKeyText =
    "Paste the enrollment key from your organisation's fleet console.";
inline constexpr std::string_view kLeftUntoldText =
    "Left on this computer, but the console could not be told, so it will show this computer as offline. ";
inline constexpr std::string_view kUnsendableTokenText =
    "The company's console answered with an enrollment this computer cannot use, so it did not join. Ask "
    "your company's IT contact to look at the console.";
inline constexpr std::string_view kNothingToJoinText =
    "There is nothing to join with this account now. Sign in with the account your invitation went to, or "
    "with your own.";

// The enrolment request for a key: this computer's id, names and version.
EnrollmentRequest enrollment_request(db::Database& db, std::string_view key);

// Joins with the key (trimmed; empty or over 100 bytes is refused with
// kPasteKeyText, nothing sent). On success the sealed token and the company's
// values are kept, the sent marks reset and the last error emptied; the error
// text is a whole sentence for the person. A token that cannot be kept sealed,
// or could never be sent (empty, over 4096 bytes, or anything but visible
// ASCII: kUnsendableTokenText), fails the enrolment.
std::expected<void, std::string> enroll(db::Database& db, const api::ApiClient& client, std::string_view key);

// Leaves the company: tells the console (when it can), remembers the token as
// left and clears the enrolment, whether or not the console was told. Nothing
// when the console was told (or no token opens, and nothing changes); else the
// message for the person that it could not be told, also kept as the last
// error.
std::optional<std::string> leave(db::Database& db, const api::ApiClient& client);

// The enrolment code of the invitation to the signed-in person (the client
// carries the sign-in token), or the text for the person.
std::expected<std::string, std::string> invitation_code(const api::ApiClient& client);

}  // namespace app_lib::fleet
