// The account commands of the desktop app: signing in through the browser
// (with its cancel), checking and ending the stored sign-in, and what the
// front end shows of the signed-in account (who it is, with the picture, and
// whether two-factor sign-in is on). The token never reaches the front end, a
// log or a problem report; it is kept sealed under `auth_token`.
#pragma once

#include <chrono>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "app/app.h"
#include "app/auth/pending.h"
#include "app/commands/openers.h"
#include "app/commands/sign_in_callback.h"
#include "app/router.h"
#include "base/records/account.h"
#include "net/api/client.h"
#include "store/db/database.h"

namespace app_lib::commands::auth {

inline constexpr std::string_view kTarget = "app_lib::commands::auth";
inline constexpr std::string_view kCancelled = "Sign-in cancelled.";
inline constexpr std::string_view kTimedOut = "Sign-in timed out (5 min). Please try again.";
// The six keys of a stored sign-in, in the order a sign-out empties them.
inline constexpr std::string_view kAccountKeys[] = {"auth_token",  "user_name", "user_email",
                                                    "user_avatar", "user_id",   "auth_provider"};

// What a browser sign-in works with. `app` may be null (no window to bring
// up, no check-in to wake; background work then runs on threads of its own).
struct SignIn {
  std::shared_ptr<api::ApiClient> client;
  std::shared_ptr<db::Database> database;
  std::shared_ptr<app_lib::auth::PendingSignIn> pending;
  std::shared_ptr<App> app;
  // Opens the maker's sign-in page in the person's browser.
  openers::LinkOpener open_link = openers::open_in_browser;
  std::chrono::milliseconds wait{std::chrono::minutes(5)};
  CallbackLimits limits;
};

// Sent to the page once the sign-in page was handed to the browser:
// {address, opened, why}, `why` the opener's failure or null. The address
// holds only the listener's port and the one-time state.
inline constexpr std::string_view kSignInAddressEvent = "auth://sign-in-address";

// The maker's sign-in page for a callback on `port` with `state`.
std::string sign_in_address(std::uint16_t port, std::string_view state);

// Opens the maker's web app (and tells the page its address), waits up to 5
// minutes for its callback on a one-shot listener on 127.0.0.1, also when no
// browser opened, and on a good callback keeps the token
// sealed, stores the account's facts and answers who signed in. A failed,
// cancelled or timed-out sign-in changes nothing.
std::expected<app_lib::auth::UserProfile, std::string> browser_sign_in(const SignIn& sign_in);

// Ends the sign-in of `token` on the server within 5 seconds; the outcome is
// only logged.
void end_sign_in(const api::ApiClient& client, std::string_view token,
                 std::chrono::milliseconds limit = std::chrono::seconds(5));
// Empties the client's token and writes the empty text to the six keys.
void forget_sign_in(api::ApiClient& client, db::Database& database);
// POST /api/v1/auth/login-log for the client's token; a refusal is logged.
void send_login_log(const api::ApiClient& client);

// Whether a sign-in is stored; fills the client's token from it when the
// client holds none. The server is not asked.
bool auth_check(api::ApiClient& client, db::Database& database);
// Ends the sign-in on the server (when the client holds a token), then on
// this computer, whatever the server said.
void auth_logout(api::ApiClient& client, db::Database& database);
// The signed-in account from the settings, none when signed out; a saved web
// address of the picture is fetched and saved as an embedded picture once.
std::optional<app_lib::auth::UserProfile> get_user_profile(const api::ApiClient& client,
                                                           db::Database& database);
// Whether two-factor sign-in is on, asked with the stored token: none when
// signed out, for any failure, or when the server does not say.
std::optional<bool> two_factor_status(const api::ApiClient& client, db::Database& database);

// sign_in, sign_in_cancel, auth_check, auth_logout, get_user_profile and
// account_two_factor_status.
void register_commands(CommandTable& table);

}  // namespace app_lib::commands::auth
