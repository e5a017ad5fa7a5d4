// The browser sign-in from end to end against the stand-in API server and its
// web app, with a stand-in browser in place of the opener: the token kept
// sealed, the app restarted and still signed in, the account's facts, the
// check-in and the cloud look-up carrying the token, and the sign-out; then
// how a sign-in ends when it is cancelled, replaced, timed out or fails.
#include "app/commands/auth.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <future>
#include <regex>
#include <thread>

#include "app/commands/account_world.h"
#include "engine/cloud/lookup.h"
#include "net/api/log_capture.h"

namespace app_lib::commands::testing {
namespace {

using test_support::StandinBrowser;
using test_support::StubReply;
using ::testing::HasSubstr;

// The requests to a path, waiting up to 10 seconds for the `count`th.
std::vector<test_support::StubRequest> wait_for_requests(const test_support::ApiStub& stub,
                                                         std::string_view path, std::size_t count = 1) {
  for (int i = 0; i < 1000 && stub.requests_to(path).size() < count; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  return stub.requests_to(path);
}

std::string bearer_of(const std::string& token) {
  return "Bearer " + token;
}

class SignInFlow : public AccountWorld {};

TEST_F(SignInFlow, SignsInKeepsTheTokenSealedAndSignsOut) {
  StandinBrowser browser(stub_.base_url());
  auto now = std::make_shared<checkin::CheckInNow>();
  app_->manage(now);
  auto window = shell_->main_window();
  auto minimized = window->state();
  minimized.minimized = true;
  window->set_state(minimized);

  auto profile = auth::browser_sign_in(sign_in(browser.opener()));
  ASSERT_TRUE(profile) << profile.error();
  EXPECT_EQ(*profile, (app_lib::auth::UserProfile{"42", "Ada Lovelace", "ada@example.test", "", "google"}));

  // The browser went to the maker's sign-in page with a port and a fresh
  // state, and its tab shows that the app is signed in.
  const auto visit = browser.visits().at(0);
  const std::regex address(
      std::regex_replace(api::web_app_url(), std::regex(R"([.])"), R"(\.)") +
      R"(/desktop/auth\?port=\d+&state=[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12})");
  EXPECT_TRUE(std::regex_match(visit.opened, address)) << visit.opened;
  EXPECT_EQ(visit.status, 200);
  EXPECT_THAT(visit.page, HasSubstr("Signed in</h1>"));

  // The token is in the client and kept sealed: the row is not the token.
  const auto accepted = stub_.accepted_tokens();
  ASSERT_EQ(accepted.size(), 1u);
  const std::string token = accepted[0];
  EXPECT_EQ(client_->token(), token);
  const auto row = stored("auth_token");
  ASSERT_TRUE(row);
  EXPECT_TRUE(row->starts_with("dpapi1:")) << *row;
  EXPECT_THAT(*row, ::testing::Not(HasSubstr(token)));
  EXPECT_EQ(stored("user_name"), "Ada Lovelace");
  EXPECT_EQ(stored("user_email"), "ada@example.test");
  EXPECT_EQ(stored("user_id"), "42");
  EXPECT_EQ(stored("auth_provider"), "google");
  EXPECT_EQ(stored("user_avatar"), "");

  // The window came back and took the focus; the login log and the check-in
  // were set off.
  EXPECT_FALSE(window->state().minimized);
  EXPECT_GE(window->state().focuses, 1);
  const auto log = wait_for_requests(stub_, "/api/v1/auth/login-log");
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0].header("Authorization"), bearer_of(token));
  auto log_body = json::parse(log[0].body);
  ASSERT_TRUE(log_body);
  EXPECT_EQ((*log_body)["platform"], "desktop");
  EXPECT_EQ((*log_body)["provider"], "oauth");
  EXPECT_FALSE((*log_body)["device_name"].get<std::string>().empty());
  EXPECT_TRUE(now->signal.wait(std::chrono::milliseconds(0), now->stop));

  // After a restart (a new client, as the set-up builds it) the stored
  // sign-in is found and put into the client.
  client_ = new_client();
  ASSERT_FALSE(client_->has_token());
  EXPECT_TRUE(auth::auth_check(*client_, *database_));
  EXPECT_EQ(client_->token(), token);
  auto restarted = std::make_shared<App>(runtime_, shell_);
  restarted->manage(client_);
  restarted->manage(database_);
  app_ = restarted;

  auto shown = invoke("get_user_profile");
  ASSERT_TRUE(shown) << shown.error();
  EXPECT_EQ(*shown, codec::to_value(*profile));
  auto two_factor = invoke("account_two_factor_status");
  ASSERT_TRUE(two_factor) << two_factor.error();
  EXPECT_EQ(*two_factor, json::Value(true));

  // The check-in goes out with the computer's facts, the scan's cloud
  // look-up with the token.
  checkin::DeviceFacts facts{"DESK-7", {"Windows 11 Pro", "build 26100"}, "evaluation"};
  EXPECT_EQ(checkin::check_in_once(*client_, checkin::build_body("0.4.18", facts)), checkin::Attempt::Sent);
  const auto checkins = stub_.requests_to("/api/v1/desktop/check-in");
  ASSERT_EQ(checkins.size(), 1u);
  EXPECT_EQ(checkins[0].header("Authorization"), bearer_of(token));
  EXPECT_EQ(checkins[0].body,
            R"({"device_name":"DESK-7","os_name":"Windows 11 Pro","os_version":"build 26100",)"
            R"("app_version":"0.4.18","smart_app_control":"evaluation"})");
  const std::vector<std::string> hashes = {std::string(64, 'c')};
  ASSERT_TRUE(engine::cloud::lookup_hashes(*client_, hashes));
  EXPECT_EQ(stub_.requests_to("/api/v1/desktop/threat/lookup").back().header("Authorization"),
            bearer_of(token));

  // Signing out ends the session on the server and forgets it here.
  auto out = invoke("auth_logout");
  ASSERT_TRUE(out) << out.error();
  const auto ended = stub_.requests_to("/api/v1/desktop/session");
  ASSERT_EQ(ended.size(), 1u);
  EXPECT_EQ(ended[0].method, "DELETE");
  EXPECT_EQ(ended[0].header("Authorization"), bearer_of(token));
  EXPECT_TRUE(stub_.accepted_tokens().empty());
  EXPECT_FALSE(client_->has_token());
  for (std::string_view key : auth::kAccountKeys) EXPECT_EQ(stored(key), "") << key;
  EXPECT_EQ(invoke("auth_check"), json::Value(false));
  EXPECT_EQ(invoke("get_user_profile"), json::Value());
  EXPECT_EQ(invoke("account_two_factor_status"), json::Value());
}

TEST_F(SignInFlow, SigningInAsAnotherAccountEndsTheEarlierSession) {
  StandinBrowser browser(stub_.base_url());
  ASSERT_TRUE(auth::browser_sign_in(sign_in(browser.opener())));
  const std::string first = *client_->token();
  test_support::StubAccount other;
  other.id = "u-7";
  other.name = "Grace";
  other.email = "grace@example.test";
  stub_.set_account(other);
  auto second = auth::browser_sign_in(sign_in(browser.opener()));
  ASSERT_TRUE(second) << second.error();
  EXPECT_EQ(second->user_id, "u-7");
  EXPECT_NE(*client_->token(), first);
  const auto ended = wait_for_requests(stub_, "/api/v1/desktop/session");
  ASSERT_EQ(ended.size(), 1u);
  EXPECT_EQ(ended[0].header("Authorization"), bearer_of(first));
  EXPECT_EQ(stored("user_email"), "grace@example.test");

  // The same token again: no session is ended.
  client_->set_token(stub_.accepted_tokens().back());
  browser.rewrite = [token = *client_->token()](std::string target) {
    return std::regex_replace(target, std::regex("token=[^&]*"), "token=" + token);
  };
  ASSERT_TRUE(auth::browser_sign_in(sign_in(browser.opener())));
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_EQ(stub_.requests_to("/api/v1/desktop/session").size(), 1u);
}

TEST_F(SignInFlow, CancelReplaceAndTimeOutEndTheWaitAndChangeNothing) {
  client_->set_token("earlier");
  ASSERT_TRUE(db::sqlite::set_setting(*database_, "user_name", "Earlier"));
  std::vector<std::string> opened;
  std::mutex mutex;
  auto s = sign_in([&](std::string_view url) -> std::expected<void, std::string> {
    std::lock_guard lock(mutex);
    opened.emplace_back(url);
    return {};
  });
  auto opened_count = [&] {
    std::lock_guard lock(mutex);
    return opened.size();
  };

  // Cancelling with no sign-in waiting does nothing; while one waits it ends it.
  app_lib::auth::cancel_sign_in(*pending_);
  auto first = std::async(std::launch::async, [&] { return auth::browser_sign_in(s); });
  while (opened_count() < 1) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_EQ(invoke("sign_in_cancel"), json::Value());
  EXPECT_EQ(first.get(), std::unexpected(std::string(auth::kCancelled)));

  // A second sign-in ends the first, on another port and with another state.
  auto older = std::async(std::launch::async, [&] { return auth::browser_sign_in(s); });
  while (opened_count() < 2) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  s.wait = std::chrono::milliseconds(300);
  auto newer = auth::browser_sign_in(s);
  EXPECT_EQ(older.get(), std::unexpected(std::string(auth::kCancelled)));
  EXPECT_EQ(newer, std::unexpected(std::string(auth::kTimedOut)));
  ASSERT_EQ(opened.size(), 3u);
  EXPECT_NE(opened[1], opened[2]);
  const std::regex port_and_state(R"(port=(\d+)&state=(.+)$)");
  std::smatch a, b;
  ASSERT_TRUE(std::regex_search(opened[1], a, port_and_state));
  ASSERT_TRUE(std::regex_search(opened[2], b, port_and_state));
  EXPECT_NE(a[1], b[1]);
  EXPECT_NE(a[2], b[2]);

  // The timed-out sign-in's listener is closed.
  EXPECT_EQ(test_support::loopback_get("http://127.0.0.1:" + b[1].str() + "/callback").first, 0);
  // Nothing changed.
  EXPECT_EQ(client_->token(), "earlier");
  EXPECT_EQ(stored("user_name"), "Earlier");
  EXPECT_EQ(stored("auth_token"), std::nullopt);

  // A browser that does not open leaves the wait on, for the address to be
  // opened by hand, until its time is up.
  s.open_link = [](std::string_view) -> std::expected<void, std::string> {
    return std::unexpected(std::string("no browser"));
  };
  EXPECT_EQ(auth::browser_sign_in(s), std::unexpected(std::string(auth::kTimedOut)));
}

// With no browser opened, the page is given the address: opened by hand in a
// browser it completes the sign-in.
TEST_F(SignInFlow, TheAddressGoesToThePageAndOpenedByHandItSignsIn) {
  StandinBrowser browser(stub_.base_url());
  auto by_hand = browser.opener();
  auto s = sign_in([](std::string_view) -> std::expected<void, std::string> {
    return std::unexpected(std::string("xdg-open exited with 1"));
  });
  auto signing_in = std::async(std::launch::async, [&] { return auth::browser_sign_in(s); });
  std::optional<json::Value> told;
  for (int i = 0; i < 1000 && !told; ++i) {
    for (const auto& e : shell_->events())
      if (e.name == auth::kSignInAddressEvent) told = e.payload;
    if (!told) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_TRUE(told) << "no address was sent to the page";
  EXPECT_EQ((*told)["opened"], json::Value(false));
  EXPECT_EQ((*told)["why"], json::Value("xdg-open exited with 1"));
  const std::string address = (*told)["address"].get<std::string>();
  EXPECT_TRUE(address.starts_with(api::web_app_url() + "/desktop/auth?port=")) << address;

  ASSERT_TRUE(by_hand(address));
  auto profile = signing_in.get();
  ASSERT_TRUE(profile) << profile.error();
  EXPECT_EQ(profile->name, "Ada Lovelace");
  EXPECT_EQ(client_->token(), stub_.accepted_tokens().at(0));
}

TEST_F(SignInFlow, TheProfileSettlesItsPictureOnce) {
  auto root = test_support::TestCa::make("Corvantis Test Root");
  root.certificate().write_cert_pem(temp_ / "root.pem");
  test_support::ApiStub pictures(test_support::ApiStub::Options::loopback_tls(root, "pictures"));
  StubReply png = StubReply::json(200, "\x89PNG");
  png.content_type = "image/png";
  pictures.reply("GET", "/me.png", png);
  auto client = api::ApiClient::create(std::nullopt, false,
                                       {.base_url = stub_.base_url(), .ca_file = temp_ / "root.pem"});
  ASSERT_TRUE(client);
  const std::string address = pictures.base_url() + "/me.png";

  // Signed out: null, whatever the account keys still hold.
  ASSERT_TRUE(db::sqlite::set_setting(*database_, "user_name", "Left"));
  EXPECT_EQ(auth::get_user_profile(**client, *database_), std::nullopt);

  const auto sealed = db::sqlite::seal_value("tok", db::sqlite::SealPurpose::SignInToken);
  ASSERT_TRUE(sealed) << sealed.error();
  ASSERT_TRUE(db::sqlite::set_setting(*database_, "auth_token", *sealed));
  ASSERT_TRUE(db::sqlite::set_setting(*database_, "user_avatar", address));
  auto first = auth::get_user_profile(**client, *database_);
  ASSERT_TRUE(first);
  EXPECT_EQ(first->avatar, "data:image/png;base64,iVBORw==");
  EXPECT_EQ(first->name, "Left");
  EXPECT_EQ(first->email, "");  // a missing key is the empty text
  EXPECT_EQ(stored("user_avatar"), first->avatar);
  EXPECT_EQ(auth::get_user_profile(**client, *database_)->avatar, first->avatar);
  EXPECT_EQ(pictures.requests().size(), 1u);

  // A fetch that fails answers no picture and keeps the address for next time.
  ASSERT_TRUE(db::sqlite::set_setting(*database_, "user_avatar", pictures.base_url() + "/gone.png"));
  EXPECT_EQ(auth::get_user_profile(**client, *database_)->avatar, "");
  EXPECT_EQ(stored("user_avatar"), pictures.base_url() + "/gone.png");
}

TEST_F(SignInFlow, APictureThatIsNotAPictureSignsInWithoutOne) {
  StandinBrowser browser(stub_.base_url());
  test_support::StubAccount account;
  for (std::string avatar : {std::string(), stub_.base_url() + "/me.png"}) {
    account.avatar = avatar;
    stub_.set_account(account);
    auto profile = auth::browser_sign_in(sign_in(browser.opener()));
    ASSERT_TRUE(profile) << profile.error();
    EXPECT_EQ(profile->avatar, "");
    EXPECT_EQ(stored("user_avatar"), "");
  }
}

TEST_F(SignInFlow, AFailedSealIsAFailedSignIn) {
  StandinBrowser browser(stub_.base_url());
  client_->set_token("earlier");
  // An account whose key folder cannot be made: nothing can be sealed.
  temp_.write("not-a-folder", "x");
  platform::Folders broken = platform::folders();
  broken.user_config = temp_ / "not-a-folder" / "sub";
  platform::set_folders(broken);
  api::LogCapture log;
  auto profile = auth::browser_sign_in(sign_in(browser.opener()));
  ASSERT_FALSE(profile);
  EXPECT_TRUE(
      profile.error().starts_with("The sign-in could not be kept safely on this computer: could not seal: "))
      << profile.error();
  const std::string token = stub_.accepted_tokens().at(0);
  EXPECT_EQ(client_->token(), "earlier");
  EXPECT_EQ(stored("auth_token"), std::nullopt);
  EXPECT_TRUE(stub_.requests_to("/api/v1/desktop/session").empty());
  for (const auto& line : log.lines()) EXPECT_THAT(line, ::testing::Not(HasSubstr(token)));
}

}  // namespace
}  // namespace app_lib::commands::testing

namespace app_lib::commands::testing {
namespace {

TEST_F(SignInFlow, SigningOutAlwaysForgetsTheSignInHere) {
  for (std::string_view key : auth::kAccountKeys) ASSERT_TRUE(db::sqlite::set_setting(*database_, key, "x"));
  // No token in the client: nothing is sent, the keys are emptied.
  ASSERT_TRUE(invoke("auth_logout"));
  EXPECT_TRUE(stub_.requests_to("/api/v1/desktop/session").empty());
  for (std::string_view key : auth::kAccountKeys) EXPECT_EQ(stored(key), "") << key;

  // A server that cannot be reached: one warning, signed out all the same.
  auto far = api::ApiClient::create(
      std::nullopt, false,
      {.base_url = "http://127.0.0.1:" + std::to_string(test_support::ApiStub::closed_port())});
  ASSERT_TRUE(far);
  (*far)->set_token("secret-token");
  ASSERT_TRUE(db::sqlite::set_setting(*database_, "user_name", "x"));
  api::LogCapture log;
  auth::auth_logout(**far, *database_);
  const auto warnings = log.starting("warning app_lib::commands::auth ");
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_THAT(warnings[0], ::testing::StartsWith("Could not end the sign-in on the server: Network error: "));
  EXPECT_FALSE((*far)->has_token());
  EXPECT_EQ(stored("user_name"), "");
  for (const auto& line : log.lines())
    EXPECT_THAT(line, ::testing::Not(::testing::HasSubstr("secret-token")));
}

TEST_F(SignInFlow, CloudCommandsAnswerThePage) {
  EXPECT_EQ(invoke("api_is_authenticated"), json::Value(false));
  EXPECT_EQ(invoke("api_lookup_hashes", {{"hashes", json::Value::array()}}), json::Value::array());
  EXPECT_TRUE(stub_.requests_to("/api/v1/desktop/threat/lookup").empty());
  EXPECT_EQ(invoke("api_lookup_hashes", {{"hashes", {"ab"}}}), json::Value::array({{{"hash", "ab"},
                                                                                    {"known", false},
                                                                                    {"threat_name", nullptr},
                                                                                    {"severity", nullptr},
                                                                                    {"family", nullptr}}}));
  EXPECT_EQ(invoke("api_check_model_update", {{"currentVersion", "1.5.0"}}), json::Value());
  auto newer = invoke("api_check_signature_update", {{"currentVersion", "1.4.0"}});
  ASSERT_TRUE(newer) << newer.error();
  EXPECT_EQ((*newer)["version"], "2024.05.01");
  EXPECT_EQ(
      invoke("api_check_model_update", json::Value::object()).error(),
      "invalid args `currentVersion` for command `api_check_model_update`: command api_check_model_update "
      "missing required key currentVersion");

  // The password sign-in lasts for this run only; api_logout drops it from the client alone.
  auto name = invoke("api_login", {{"email", "ada@example.test"}, {"password", "correct horse"}});
  ASSERT_TRUE(name) << name.error();
  EXPECT_EQ(*name, "Ada Lovelace");
  EXPECT_EQ(invoke("api_is_authenticated"), json::Value(true));
  EXPECT_EQ(stored("auth_token"), std::nullopt);
  EXPECT_EQ(invoke("api_logout"), json::Value());
  EXPECT_EQ(invoke("api_is_authenticated"), json::Value(false));
}

}  // namespace
}  // namespace app_lib::commands::testing
