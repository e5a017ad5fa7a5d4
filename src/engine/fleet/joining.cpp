#include "engine/fleet/joining.h"

#include <algorithm>

#include "base/log.h"
#include "base/shared.h"
#include "engine/fleet/enrollment.h"
#include "engine/system_stats.h"
#include "net/api/fleet.h"
#include "store/db/settings.h"

namespace app_lib::fleet {

namespace {

constexpr std::size_t kLongestKey = 100;
// The longest device token that is kept: far past any the console hands out,
// and well inside what a server takes as one header.
constexpr std::size_t kLongestToken = 4096;

// Whether a device token can travel as "Authorization: Bearer TOKEN": one or
// more visible ASCII characters, no blank, control character or other byte a
// header may not carry.
bool sendable_token(std::string_view token) {
  if (token.empty() || token.size() > kLongestToken) return false;
  return std::all_of(token.begin(), token.end(), [](char c) { return c > 0x20 && c < 0x7F; });
}

void store_text(db::Database& db, std::string_view key, std::string_view value) {
  (void)db::sqlite::set_setting(db, key, value);
}

}  // namespace

EnrollmentRequest enrollment_request(db::Database& db, std::string_view key) {
  const OsFacts os = windows_name();
  EnrollmentRequest request;
  request.enrollment_key = std::string(key);
  request.machine_id = machine_seed(db);
  request.hostname = host_name();
  request.os_name = os.name.value_or(std::string(kSystemShortName));
  request.os_version = os.build;
  request.app_version = std::string(commands::system::app_version());
  request.install_source = std::string(install_source());
  return request;
}

std::expected<void, std::string> enroll(db::Database& db, const api::ApiClient& client, std::string_view key) {
  const std::string_view trimmed = text::trim_unicode(key);
  if (trimmed.empty() || trimmed.size() > kLongestKey) return std::unexpected(std::string(kPasteKeyText));
  auto joined = api::fleet::enroll(client, enrollment_request(db, trimmed));
  if (!joined) return std::unexpected(std::move(joined.error()));
  if (!sendable_token(joined->device_token)) {
    // Such a token could never be sent with a report: nothing is kept, and
    // the console's enrolment is left unused.
    log::logger("app_lib::fleet")
        ->warn("The company's console answered with a device token that cannot be sent ({} bytes); not joined",
               joined->device_token.size());
    return std::unexpected(std::string(kUnsendableTokenText));
  }
  if (auto kept = seal_token(db, joined->device_token); !kept) {
    // Only a token kept sealed counts as joined: the person is told, and the
    // console's enrolment is left unused rather than stored in the clear.
    return std::unexpected(fmt::format(
        "Corvantis could not keep the company's enrollment safely on this computer, so it did not join: {}",
        kept.error()));
  }
  forget_token_warning();
  store_text(db, kOrgNameKey, joined->organization.name);
  store_text(db, kOwnKey, joined->organization.own ? "true" : "");
  store_text(db, kDeviceIdKey, joined->device_id);
  store_text(db, kEnrolledAtKey, DateTime::now().to_rfc3339_offset());
  store_text(db, kMemberSinceKey, "");
  clear_sent_marks(db);
  store_text(db, kLastErrorKey, "");
  log::logger("app_lib::fleet")->info("Joined fleet of {}", joined->organization.name);
  return {};
}

std::optional<std::string> leave(db::Database& db, const api::ApiClient& client) {
  const auto token = device_token(db);
  if (!token) return std::nullopt;
  auto told = api::fleet::leave(client, *token);
  tokens_left(db);
  clear_enrollment(db);
  if (told) {
    store_text(db, kLastErrorKey, "");
    return std::nullopt;
  }
  std::string message = std::string(kLeftUntoldText) + told.error();
  store_text(db, kLastErrorKey, message);
  return message;
}

std::expected<std::string, std::string> invitation_code(const api::ApiClient& client) {
  auto asked = api::fleet::assignment(client);
  if (!asked) {
    if (asked.error().text.empty()) return std::unexpected(std::string(api::fleet::kGoneText));
    return std::unexpected(std::move(asked.error().text));
  }
  if (!*asked) return std::unexpected(std::string(kNothingToJoinText));
  return std::move((*asked)->enrollment_code);
}

}  // namespace app_lib::fleet
