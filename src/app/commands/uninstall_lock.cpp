/*
 * Carries the uninstall password requests to the background service over the protection link. The
 * plain functions get the link, the database and the sign-in steps as arguments; the handlers in
 * `register_commands` look these up for each call and wipe the typed passwords after use. `set`
 * and `remove` both go through `check_current` to get the proof of the present password, while
 * `forgot` puts a fresh sign-in token in its place. A link that is down gives an empty answer for
 * the status and a refusal for the rest.
 */
#include "app/commands/uninstall_lock.h"

#include <sodium.h>

#include <fmt/format.h>

#include "app/app.h"
#include "app/commands/auth.h"
#include "base/shared.h"
#include "engine/scanner/overview.h"
#include "engine/uninstall_lock/lock.h"
#include "net/api/client.h"
#include "net/pipe/link.h"
#include "store/db/settings.h"

namespace app_lib::commands::uninstall_lock {

namespace lock_commands {

namespace lock = protection_service::uninstall_lock;

std::unexpected<std::string> refused(std::string_view text) { return std::unexpected(std::string(text)); }

// A missing link and one that is down count the same, so after a true answer the pointer can be
// dereferenced.
bool link_up(const settings::ProtectionLink* link) { return link != nullptr && link->is_up(); }

// A typed password is wiped once it was used.
void wipe(std::string& text) {
  // `clear` alone would leave the characters in the buffer, and a compiler may drop a plain
  // `memset` on memory that is not read again; `sodium_memzero` is made not to be dropped. It has
  // to run first, since the size is zero after `clear`.
  if (!text.empty()) sodium_memzero(text.data(), text.size());
  text.clear();
}
// A given password becomes an empty string; the optional itself keeps its value.
void wipe(std::optional<std::string>& text) {
  if (text) wipe(*text);
}

// The returned pointer does not own the link: `held` does, so the caller must keep `held` alive
// for as long as it uses the pointer.
settings::ProtectionLink* link_of(const ipc::Invoke& call, std::shared_ptr<settings::ProtectionLink>& held) {
  held = call.app ? call.app->state<settings::ProtectionLink>() : nullptr;
  return held.get();
}

}  // namespace lock_commands

std::expected<Answer, std::string> status(settings::ProtectionLink* link, db::Database* database) {
  // A link that is down is a normal answer here, with the defaults, while a link that is up and
  // gives no status is an error.
  if (!lock_commands::link_up(link)) return Answer{};
  auto asked = protection_service::link::ask_lock_status(*link);
  if (!asked) return std::unexpected(std::move(asked.error()));
  auto answer = engine::scanner::uninstall_lock_answer(std::optional<lock_commands::lock::LockStatus>(*asked));
  if (database) {
    const auto account = db::sqlite::get_setting(*database, "user_id");
    // The three tests are for a failed read, a missing setting and an empty one; each of them
    // counts as not signed in.
    answer.signed_in = account && *account && !(*account)->empty();
  }
  return answer;
}

std::expected<std::optional<std::string>, std::string> check_current(settings::ProtectionLink& link,
                                                                      const std::optional<std::string>& current) {
  auto asked = protection_service::link::ask_lock_status(link);
  if (!asked) return std::unexpected(std::move(asked.error()));
  // An empty optional means that no proof is needed and is not an error. Hashing needs the stored
  // salt, so a proof is made only when the lock is on and has one.
  if (!asked->on || !asked->salt) return std::optional<std::string>();
  if (!current || current->empty()) return lock_commands::refused(kEnterCurrent);
  // The stored salt must be used: the same password hashed with another salt gives another hash,
  // which the service could not match.
  auto proof = lock_commands::lock::hash_password(*current, *asked->salt);
  if (!proof) return std::unexpected(std::move(proof.error()));
  return std::optional<std::string>(std::move(*proof));
}

std::expected<void, std::string> set(settings::ProtectionLink* link, db::Database& database,
                                     std::string_view new_password, const std::optional<std::string>& current) {
  if (!lock_commands::link_up(link)) return lock_commands::refused(kNeedsService);
  // Counted in characters, not bytes: seven "é" take 14 bytes but count as 7, and are refused with
  // "Please use at least 8 characters." Exactly 8 and exactly 128 both pass.
  const std::size_t length = text::utf8_length(new_password);
  if (length < kFewestCharacters) return std::unexpected(fmt::format(fmt::runtime(kTooShort), kFewestCharacters));
  if (length > kMostCharacters) return std::unexpected(fmt::format(fmt::runtime(kTooLong), kMostCharacters));
  auto account = db::sqlite::get_setting(database, "user_id");
  // A database that cannot be read is reported as such, apart from the next case, where the read
  // worked and no account is there.
  if (!account) return std::unexpected(account.error().display());
  if (!*account || (*account)->empty()) return lock_commands::refused(kSignInFirst);
  auto proof = check_current(*link, current);
  if (!proof) return std::unexpected(std::move(proof.error()));
  // Hashing is slow, so it comes after the checks that can refuse the request. The account goes in
  // with the password, which ties the new lock to whoever sets it.
  auto made = lock_commands::lock::hash_new_password(new_password, **account);
  if (!made) return std::unexpected(std::move(made.error()));
  // The new hash and the proof travel in one request; the proof is empty when no lock was set
  // before.
  return settings::ask_done(*link, protection_service::ops::UninstallLockSet{std::move(*made), std::move(*proof)});
}

std::expected<void, std::string> remove(settings::ProtectionLink* link, const std::optional<std::string>& current) {
  if (!lock_commands::link_up(link)) return lock_commands::refused(kNeedsService);
  auto proof = check_current(*link, current);
  if (!proof) return std::unexpected(std::move(proof.error()));
  // No proof means that there is no password to remove, so this is a success without a request to
  // the service.
  if (!*proof) return {};
  return settings::ask_done(*link, protection_service::ops::UninstallLockRemove{std::move(**proof)});
}

std::expected<void, std::string> forgot(settings::ProtectionLink* link,
                                        const std::function<std::expected<void, std::string>()>& sign_in,
                                        const std::function<std::optional<std::string>()>& token) {
  // Tested before the sign-in, so that nobody is sent through the browser for a reset that could
  // not be delivered.
  if (!lock_commands::link_up(link)) return lock_commands::refused(kNeedsService);
  if (auto signed_in = sign_in(); !signed_in) return std::unexpected(std::move(signed_in.error()));
  // Must be read after `sign_in`, because only then does the client hold the token of this
  // sign-in. A sign-in that ends without a token is refused below.
  auto held = token();
  if (!held || held->empty()) return lock_commands::refused(kSignInFirst);
  return settings::ask_done(*link, protection_service::ops::UninstallLockReset{std::move(*held)});
}

void register_commands(CommandTable& table) {
  // Each waits for the service, and the two hashings take a while and some
  // memory: all run on the blocking pool.
  table.add("uninstall_lock_status", CommandKind::Blocking, [](ipc::Invoke& call) -> ipc::Answer {
    std::shared_ptr<settings::ProtectionLink> held;
    auto database = call.state<db::Database>("db");
    // A missing database is no error here: `status` gets null and leaves out the signed-in test.
    auto answer = status(lock_commands::link_of(call, held), database ? database->get() : nullptr);
    if (!answer) return std::unexpected(answer.error());
    return codec::to_value(*answer);
  });
  table.add("uninstall_lock_set", CommandKind::Blocking, [](ipc::Invoke& call) -> ipc::Answer {
    auto new_password = call.arg<std::string>("new");
    if (!new_password) return std::unexpected(new_password.error());
    auto current = call.optional_arg<std::string>("current");
    if (!current) return std::unexpected(current.error());
    std::shared_ptr<settings::ProtectionLink> held;
    auto* link = lock_commands::link_of(call, held);
    // Starts as the refusal, so a link that is down needs no branch of its own and still reaches
    // the wiping below.
    std::expected<void, std::string> done = lock_commands::refused(kNeedsService);
    if (lock_commands::link_up(link)) {
      auto database = call.state<db::Database>("db");
      // A missing database goes into `done` instead of returning at once, since a return here
      // would skip the wiping.
      done = database ? set(link, **database, *new_password, *current) : std::unexpected(database.error());
    }
    // Done before `done` is looked at, so success and failure both pass through it.
    lock_commands::wipe(*new_password);
    lock_commands::wipe(*current);
    if (!done) return std::unexpected(done.error());
    return json::Value();
  });
  table.add("uninstall_lock_remove", CommandKind::Blocking, [](ipc::Invoke& call) -> ipc::Answer {
    auto current = call.optional_arg<std::string>("current");
    if (!current) return std::unexpected(current.error());
    std::shared_ptr<settings::ProtectionLink> held;
    auto done = remove(lock_commands::link_of(call, held), *current);
    lock_commands::wipe(*current);
    if (!done) return std::unexpected(done.error());
    return json::Value();
  });
  table.add("uninstall_lock_forgot", CommandKind::Blocking, [](ipc::Invoke& call) -> ipc::Answer {
    std::shared_ptr<settings::ProtectionLink> held;
    auto* link = lock_commands::link_of(call, held);
    auto client = call.state<api::ApiClient>("api");
    if (!client) return std::unexpected(client.error());
    // Passed as a function because `forgot` runs it only once the link is known to be up; the
    // database and the pending sign-in are looked up no earlier than that.
    const auto sign_in = [&]() -> std::expected<void, std::string> {
      auto database = call.state<db::Database>("db");
      if (!database) return std::unexpected(database.error());
      auto pending = call.state<app_lib::auth::PendingSignIn>("pending");
      if (!pending) return std::unexpected(pending.error());
      auth::SignIn s;
      s.client = *client;
      s.database = *database;
      s.pending = *pending;
      s.app = call.app;
      auto profile = auth::browser_sign_in(s);
      if (!profile) return std::unexpected(profile.error());
      return {};
    };
    // Asks the same client that the sign-in was given, at the moment `forgot` calls it, not when
    // the function is made.
    auto done = forgot(link, sign_in, [&] { return (*client)->token(); });
    if (!done) return std::unexpected(done.error());
    return json::Value();
  });
}

}  // namespace app_lib::commands::uninstall_lock
