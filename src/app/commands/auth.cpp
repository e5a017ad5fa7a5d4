/*
 * Signs a person in through the browser and looks after the stored result. A sign-in opens a
 * listener on this computer, sends the browser to the web app with the listener's port and a
 * one-time state, and blocks until the callback, a cancel or the time limit settles it. The token
 * then goes sealed into the settings and into the API client, and the other account facts follow
 * as plain settings. Later checks, the profile and the sign-out work from those two places. The
 * command bodies at the end fetch the shared client and database and call the functions above
 * them.
 */
#include "app/commands/auth.h"

#include <optional>
#include <thread>

#include <fmt/format.h>

#include <asio/io_context.hpp>
#include <asio/post.hpp>
#include <asio/steady_timer.hpp>

#include "app/auth/avatar.h"
#include "app/checkin/check_in.h"
#include "base/log.h"
#include "engine/fleet/device_facts.h"
#include "net/api/account.h"
#include "net/api/plain.h"
#include "net/api/session.h"
#include "net/api/token_slot.h"
#include "platform/process/thread.h"
#include "store/db/database.h"
#include "store/db/settings.h"

namespace app_lib::commands::auth {

namespace {

using app_lib::auth::UserProfile;
using db::sqlite::SealPurpose;
using Outcome = std::expected<AuthCallback, std::string>;

std::shared_ptr<spdlog::logger> auth_log() {
  return log::logger(kTarget);
}

// Work that the sign-in starts and does not wait for.
void in_background(const std::shared_ptr<App>& app, std::string name, std::function<void()> work) {
  // With an app the work goes to the runtime's blocking threads; without one it gets a detached
  // thread of its own.
  if (app) {
    app->runtime().spawn_blocking(std::move(work));
    return;
  }
  // `work` is passed as a copy, so it is still callable here when no thread could be started. It
  // then runs on the caller's thread, which makes the caller wait but does not lose the work.
  if (auto started = platform::thread::spawn_detached(std::move(name), work); !started) work();
}

// The stored sign-in token; none when signed out, when the settings cannot be
// read, or when the sealed value does not open (the sealed read logs that).
std::optional<std::string> stored_token(db::Database& database) {
  auto token = db::sqlite::get_sealed_setting(database, kAccountKeys[0], SealPurpose::SignInToken);
  // Checks three layers in turn: the read failed, no value is stored, or the value is empty. The
  // last one matters because a sign-out writes empty text and leaves the key in place.
  if (!token || !*token || (*token)->empty()) return std::nullopt;
  return std::move(**token);
}

// A failed read and a missing key both come back as empty text, so callers cannot tell them apart.
std::string plain_setting(db::Database& database, std::string_view key) {
  auto value = db::sqlite::get_setting(database, key);
  if (!value || !*value) return {};
  return std::move(**value);
}

// A failed write is logged by key, without the value, and otherwise ignored, so one bad write does
// not stop the caller from storing the remaining keys.
void store_account_key(db::Database& database, std::string_view key, std::string_view value) {
  if (auto done = db::sqlite::set_setting(database, key, value); !done)
    auth_log()->warn("Could not store {}: {}", key, done.error().display());
}

// Brings the window back from the task bar and gives it the keyboard focus;
// failures do not matter.
void bring_up_main_window(App& app) {
  app.shell().run_on_main([&app] {
    auto window = app.shell().window("main");
    if (!window) return;
    // A failed query counts as not minimized; the focus is asked for in either case.
    if (auto minimized = window->is_minimized(); minimized && *minimized) (void)window->unminimize();
    (void)window->set_focus();
  });
}

// Waits on a listener of its own for the callback, the cancel signal or the
// time limit, whichever comes first.
Outcome wait_for_callback(const SignIn& s) {
  // A fresh value for each sign-in. It goes both into the address the browser opens and to the
  // callback server, which ties a callback to this very attempt.
  const std::string state = db::new_row_id();
  asio::io_context io;
  asio::ip::tcp::acceptor listener(io);
  std::error_code ec;
  listener.open(asio::ip::tcp::v4(), ec);
  // Port 0 lets the system choose a free port, and the loopback address keeps the listener
  // reachable from this computer alone.
  if (!ec) listener.bind(asio::ip::tcp::endpoint(asio::ip::address_v4::loopback(), 0), ec);
  if (!ec) listener.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) return std::unexpected(fmt::format("Failed to start local server: {}", ec.message()));
  // The chosen port is known only after the bind, so it is read back here for the sign-in address.
  const auto endpoint = listener.local_endpoint(ec);
  if (ec) return std::unexpected(fmt::format("Failed to get port: {}", ec.message()));

  std::optional<Outcome> outcome;
  // The first result wins and later ones are dropped. Stopping the context makes `run` return,
  // which in turn releases the join further down.
  auto settle = [&](Outcome result) {
    if (!outcome) outcome = std::move(result);
    io.stop();
  };
  // Without a shared pending slot the signal is a private one, so the code below needs no null
  // checks.
  auto signal = s.pending ? app_lib::auth::register_sign_in(*s.pending)
                          : std::make_shared<app_lib::auth::CancelSignal>();
  // The signal may fire on another thread, such as the one running the cancel command. Posting
  // moves the settling onto the listener's thread, so `outcome` is written by one thread and needs
  // no lock.
  signal->on_fire([&] { asio::post(io, [&] { settle(std::unexpected(std::string(kCancelled))); }); });
  auto server = CallbackServer::start(listener, state, s.limits, settle);
  asio::steady_timer deadline(io, s.wait);
  deadline.async_wait([&](const std::error_code& waited) {
    // A cancelled timer also calls this handler, but with an error code; the check keeps that from
    // being taken for a time-out.
    if (!waited) settle(std::unexpected(std::string(kTimedOut)));
  });

  // Started before the browser opens, so a quick callback is served even while `open_link` is
  // still busy on this thread.
  std::thread runner([&io] { io.run(); });
  const std::string address = sign_in_address(endpoint.port(), state);
  // Holds the failure text from the start, so it is what gets reported if `open_link` throws
  // before anything is assigned.
  std::expected<void, std::string> opened = std::unexpected(std::string("the opener failed inside"));
  // An exception must not leave this function while `runner` is joinable: destroying a joinable
  // std::thread ends the whole process.
  try {
    opened = s.open_link(address);
  } catch (...) {
    // Reported as a browser that did not open; the listener's thread is
    // still joined below.
  }
  // The page shows the address, so that the person can open it by hand when
  // no browser came up; the listener waits on either way, until the callback,
  // a cancel or the time limit.
  if (!opened) auth_log()->warn("Failed to open browser: {}", opened.error());
  if (s.app) {
    s.app->emit(kSignInAddressEvent,
                json::Value{{"address", address},
                            {"opened", opened.has_value()},
                            {"why", opened ? json::Value() : json::Value(opened.error())}});
  }
  // Blocks until one of the three ways has settled the sign-in. After the join this thread may
  // read `outcome` without a lock.
  runner.join();

  // The listener closes with the wait: a later callback finds no one.
  signal->detach();
  server->stop();
  deadline.cancel();
  // A stopped context runs no handlers until it is restarted. The poll then lets the handlers of
  // the stopped server and the cancelled timer finish while the locals they refer to still exist.
  io.restart();
  io.poll();
  // Always filled here: the running timer keeps the context supplied with work, so `run` cannot
  // return before something has settled.
  return std::move(*outcome);
}

}  // namespace

// Port 50123 and state abc give an address ending in /desktop/auth?port=50123&state=abc. Neither
// value is escaped, so the state must consist of characters that may stand in a query.
std::string sign_in_address(std::uint16_t port, std::string_view state) {
  return fmt::format("{}/desktop/auth?port={}&state={}", api::web_app_url(), port, state);
}

// Runs on the caller's thread for as long as the person takes, up to `s.wait`. `s.client` must be
// set; the database and the app may be null, and their steps are then skipped.
std::expected<UserProfile, std::string> browser_sign_in(const SignIn& s) {
  auto callback = wait_for_callback(s);
  if (!callback) return std::unexpected(callback.error());

  // The token is kept only sealed, and kept first: a seal or a write that
  // fails fails the sign-in while nothing else has changed yet.
  if (s.database) {
    if (auto kept = db::sqlite::set_sealed_setting(*s.database, kAccountKeys[0], callback->token,
                                                   SealPurpose::SignInToken);
        !kept) {
      auth_log()->warn("The sign-in token could not be kept: {}", kept.error().carried());
      return std::unexpected(
          fmt::format("The sign-in could not be kept safely on this computer: {}", kept.error().carried()));
    }
  }

  auto& client = *s.client;
  // The earlier token has to be read before `set_token` replaces it. If the callback brings the
  // same token again, it is left alone, since ending it would end the new sign-in too.
  if (auto earlier = client.token(); earlier && !earlier->empty() && *earlier != callback->token) {
    // The lambda holds its own shared pointer to the client, because the work may outlast this
    // call.
    in_background(s.app, "sign-out",
                  [client = s.client, earlier = *earlier] { end_sign_in(*client, earlier); });
  }
  // Must come before the login log below, which takes its token from the client.
  client.set_token(callback->token);
  // A picture that cannot be fetched becomes empty text and does not fail the sign-in.
  std::string picture = app_lib::auth::avatar_data_url(callback->avatar, client.http()).value_or("");

  if (s.database) {
    auto& database = *s.database;
    store_account_key(database, "user_name", callback->name);
    store_account_key(database, "user_email", callback->email);
    store_account_key(database, "user_avatar", picture);
    store_account_key(database, "user_id", callback->user_id);
    store_account_key(database, "auth_provider", callback->provider);
  }
  if (s.app) bring_up_main_window(*s.app);
  in_background(s.app, "login-log", [client = s.client] { send_login_log(*client); });
  if (s.app) {
    if (auto now = s.app->state<checkin::CheckInNow>()) now->raise();
  }
  return UserProfile{callback->user_id, callback->name, callback->email, std::move(picture),
                     callback->provider};
}

// Gives the caller no result on purpose of its signature: a sign-out on this computer goes ahead
// whether or not the server could be reached within `limit`.
void end_sign_in(const api::ApiClient& client, std::string_view token, std::chrono::milliseconds limit) {
  auto ended = api::session::end(client, token, limit);
  if (ended) return;
  if (ended.error().timed_out) {
    auth_log()->warn("Ending the sign-in on the server timed out");
  } else {
    auth_log()->warn("Could not end the sign-in on the server: {}", ended.error().text);
  }
}

// Clears the token in memory first, then the stored keys one by one; a key that cannot be written
// does not keep the others from being emptied.
void forget_sign_in(api::ApiClient& client, db::Database& database) {
  api::clear_string_slot(client.token_slot());
  for (std::string_view key : kAccountKeys) store_account_key(database, key, "");
}

void send_login_log(const api::ApiClient& client) {
  app_lib::auth::LoginLog body;
  body.device_name = fleet::host_name();
  const auto os = fleet::windows_name();
  body.os_info = os.name.value_or("");
  // A name of Windows 11 and a build of 22631 give "Windows 11 (22631)"; without a build the name
  // stands alone.
  if (os.build) body.os_info += fmt::format(" ({})", *os.build);
  auto token = client.token();
  if (!token) return;
  auto request = api::Request::post_json(client.url("/api/v1/auth/login-log"), codec::to_text(body));
  request.bearer = std::move(token);
  // Reads at most 65536 bytes of the answer, of which just the status is used.
  request.max_body_bytes = 64 * 1024;
  auto response = client.send(request);
  // No answer at all is passed over in silence; an answer with a status other than success is
  // logged.
  if (!response) return;
  if (!response->status.is_success())
    auth_log()->warn("Failed to send login log: {}", response->status.display());
}

bool auth_check(api::ApiClient& client, db::Database& database) {
  auto token = stored_token(database);
  if (!token) return false;
  // A token the client already holds is kept, even if the stored one differs.
  if (!client.has_token()) client.set_token(std::move(*token));
  return true;
}

void auth_logout(api::ApiClient& client, db::Database& database) {
  // The token has to be taken and used before `forget_sign_in`, which empties the slot it comes
  // from.
  if (auto token = client.token()) end_sign_in(client, *token);
  forget_sign_in(client, database);
}

std::optional<UserProfile> get_user_profile(const api::ApiClient& client, db::Database& database) {
  if (!stored_token(database)) return std::nullopt;
  std::string picture = plain_setting(database, "user_avatar");
  // Anything that is not an embedded picture is fetched. A success is saved, so the next call
  // finds the embedded form; a failure shows no picture but leaves the saved text as it is, to be
  // tried again next time.
  if (!picture.starts_with("data:image/")) {
    if (auto fetched = app_lib::auth::avatar_data_url(picture, client.http())) {
      (void)db::sqlite::set_setting(database, "user_avatar", *fetched);
      picture = std::move(*fetched);
    } else {
      picture.clear();
    }
  }
  return UserProfile{plain_setting(database, "user_id"), plain_setting(database, "user_name"),
                     plain_setting(database, "user_email"), std::move(picture),
                     plain_setting(database, "auth_provider")};
}

std::optional<bool> two_factor_status(const api::ApiClient& client, db::Database& database) {
  auto token = stored_token(database);
  if (!token) return std::nullopt;
  return api::account::two_factor_enabled(client, *token);
}

namespace {
// Runs a command's body with the app's API client and database.
template <class Body>
ipc::Answer with_account_state(ipc::Invoke& call, Body&& body) {
  // A missing client or database is answered as that error, and the body does not run.
  auto client = call.state<api::ApiClient>("api");
  if (!client) return std::unexpected(client.error());
  auto database = call.state<db::Database>("db");
  if (!database) return std::unexpected(database.error());
  return body(*client, *database);
}
}  // namespace

void register_commands(CommandTable& table) {
  using Client = std::shared_ptr<api::ApiClient>;
  using Database = std::shared_ptr<db::Database>;
  // Blocking, because the body waits for the person in the browser. The cancel below is a separate
  // command that finds the same PendingSignIn through the call's state, which is how it reaches a
  // sign-in still waiting.
  table.add("sign_in", CommandKind::Blocking, [](ipc::Invoke& call) -> ipc::Answer {
    return with_account_state(call, [&](const Client& client, const Database& database) -> ipc::Answer {
      auto pending = call.state<app_lib::auth::PendingSignIn>("pending");
      if (!pending) return std::unexpected(pending.error());
      SignIn s;
      s.client = client;
      s.database = database;
      s.pending = *pending;
      s.app = call.app;
      auto profile = browser_sign_in(s);
      if (!profile) return std::unexpected(profile.error());
      return codec::to_value(*profile);
    });
  });
  table.add("sign_in_cancel", CommandKind::Sync, [](ipc::Invoke& call) -> ipc::Answer {
    auto pending = call.state<app_lib::auth::PendingSignIn>("pending");
    if (!pending) return std::unexpected(pending.error());
    app_lib::auth::cancel_sign_in(**pending);
    return json::Value();
  });
  table.add("auth_check", CommandKind::Blocking, [](ipc::Invoke& call) -> ipc::Answer {
    return with_account_state(call, [](const Client& client, const Database& database) -> ipc::Answer {
      return json::Value(auth_check(*client, *database));
    });
  });
  table.add("auth_logout", CommandKind::Blocking, [](ipc::Invoke& call) -> ipc::Answer {
    return with_account_state(call, [](const Client& client, const Database& database) -> ipc::Answer {
      auth_logout(*client, *database);
      return json::Value();
    });
  });
  table.add("get_user_profile", CommandKind::Blocking, [](ipc::Invoke& call) -> ipc::Answer {
    return with_account_state(call, [](const Client& client, const Database& database) -> ipc::Answer {
      auto profile = get_user_profile(*client, *database);
      // Null tells the page that nobody is signed in, which is not an error. The two-factor
      // command below uses null in the same way for "not known".
      return profile ? codec::to_value(*profile) : json::Value();
    });
  });
  table.add("account_two_factor_status", CommandKind::Blocking, [](ipc::Invoke& call) -> ipc::Answer {
    return with_account_state(call, [](const Client& client, const Database& database) -> ipc::Answer {
      auto enabled = two_factor_status(*client, *database);
      return enabled ? json::Value(*enabled) : json::Value();
    });
  });
}

}  // namespace app_lib::commands::auth
