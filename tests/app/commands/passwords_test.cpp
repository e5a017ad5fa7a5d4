// The password commands through the command table: saves checked and stamped
// (an edit keeps its first creation time), answers of the exact shape, the
// strict argument types, a broken vault lock, and the breached-password check
// against a stand-in range server that only ever sees the hash prefix.
#include "app/commands/passwords.h"

#include <gtest/gtest.h>

#include "app/commands.h"
#include "app/commands/breaches.h"
#include "app/commands/command_test_support.h"
#include "app/commands/data_link.h"
#include "net/api/breaches.h"
#include "net/api/plain.h"
#include "support/api_stub.h"
#include "support/own_seal_key.h"
#include "support/temp_folder.h"

namespace app_lib::commands::passwords {
namespace {

using test_support::ApiStub;
using test_support::StubReply;
using test_support::TempFolder;
using testing::QuietShell;

// Commands are found by name in the real table and work on a vault opened in a temporary folder,
// so a test covers registration, argument parsing and storage together.
class PasswordCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    app_ = std::make_shared<App>(std::make_shared<Runtime>(1, 1), std::make_shared<QuietShell>());
    vault_ =
        std::make_shared<SharedPasswordVault>(engine::password::PasswordVault::open(temp_.path()).value());
    app_->manage(vault_);
  }

  ipc::Answer call(std::string command, json::Value args = json::Value::object()) {
    const auto* entry = table_.find(command);
    EXPECT_NE(entry, nullptr) << command;
    // The table lookup has to come before this line, which moves the name into the Invoke.
    ipc::Invoke invoke{std::move(command), std::move(args), app_};
    return entry->body(invoke);
  }
  // Sends all seven keys, since a missing one is refused. An empty id asks for a new entry; a
  // known id edits that entry.
  static json::Value save_args(std::string id, std::string site, std::string password) {
    return json::Value{{"id", id},          {"siteName", site},          {"siteUrl", ""},
                       {"username", "amy"}, {"passwordValue", password}, {"notes", ""},
                       {"category", ""}};
  }

  TempFolder temp_;
  // Takes its path from temp_ and so is declared after it. Both are built before SetUp opens the
  // vault.
  test_support::OwnSealKey seal_key_{temp_ / "config"};
  CommandTable table_ = build_command_table();
  std::shared_ptr<App> app_;
  std::shared_ptr<SharedPasswordVault> vault_;
};

TEST_F(PasswordCommands, SavesAreCheckedStampedAndAnEditKeepsItsCreationTime) {
  // Whitespace alone counts as no site name, and with both fields empty the site name is reported
  // first.
  const std::pair<json::Value, std::string> refused[] = {
      {save_args("", " \t ", "pw"), "Site name is required"},
      {save_args("", "", ""), "Site name is required"},
      {save_args("", "Site", ""), "Password is required"},
  };
  for (const auto& [args, text] : refused) EXPECT_EQ(call("save_password_entry", args).error(), text);
  auto no_notes = save_args("", "Site", "pw");
  // An empty note is accepted, but the key itself must be there.
  no_notes.erase("notes");
  EXPECT_TRUE(call("save_password_entry", no_notes).error().starts_with("invalid args `notes`"));
  EXPECT_EQ(call("get_password_vault_stats").value(), (json::Value{{"total_entries", 0}}));

  // The surrounding spaces are ignored for the check alone and stay in the stored name. A single
  // space is a valid password, since just the empty one is refused.
  ASSERT_TRUE(call("save_password_entry", save_args("", "  Bank  ", " ")));
  ASSERT_TRUE(call("save_password_entry", save_args("", "Bank", "other")));
  auto list = call("list_passwords").value();
  ASSERT_EQ(list.size(), 2u);
  // Both were sent with an empty id, so each save must have made up its own.
  EXPECT_NE(list[0]["id"], list[1]["id"]);
  EXPECT_EQ(list[0]["site_name"], "  Bank  ") << "stored as sent";
  EXPECT_FALSE(list[0].contains("password"));
  const std::string id = list[0]["id"];
  EXPECT_EQ(call("get_password", {{"id", id}}).value(), json::Value(" "));

  const std::string created = list[0]["created_at"];
  EXPECT_TRUE(created.ends_with("+00:00")) << created;
  EXPECT_EQ(list[0]["updated_at"], created);
  ASSERT_TRUE(call("save_password_entry", save_args(id, "  Bank  ", "changed")));
  list = call("list_passwords").value();
  // Looks the entry up by id again, because an edit may change its place in the list.
  const auto& edited = list[0]["id"] == id ? list[0] : list[1];
  EXPECT_EQ(edited["created_at"], created) << "an edit keeps the first creation time";
  // Not strictly later: both saves can fall on the same clock reading.
  EXPECT_GE(std::string(edited["updated_at"]), created);
  EXPECT_EQ(call("get_password", {{"id", id}}).value(), json::Value("changed"));

  // An id that no entry has yet is kept as sent and creates the entry under it.
  ASSERT_TRUE(call("save_password_entry", save_args("my-own-id", "Mail", "pw")));
  EXPECT_EQ(call("get_password", {{"id", "my-own-id"}}).value(), json::Value("pw"));
  EXPECT_TRUE(call("save_password_entry", save_args("../x", "Mail", "pw"))
                  .error()
                  .ends_with("does not name a password entry."));
  // Deleting an unknown id succeeds with the same null answer as a real deletion.
  EXPECT_EQ(call("delete_password", {{"id", "never-saved"}}).value(), json::Value());
  EXPECT_EQ(call("delete_password", {{"id", "my-own-id"}}).value(), json::Value());
  // The two Bank entries: the edit added none, "../x" was never stored and my-own-id is gone.
  EXPECT_EQ(call("get_password_vault_stats").value(), (json::Value{{"total_entries", 2}}));

  const std::string csv = call("export_passwords_csv").value();
  // The export goes back into the vault it came from, and both rows still count as imported, not
  // as skipped duplicates.
  EXPECT_EQ(call("import_passwords_csv", {{"csvContent", csv}}).value(),
            (json::Value{{"imported", 2}, {"skipped", 0}, {"not_read", json::Value::array()}}));
}

TEST_F(PasswordCommands, GeneratorArgumentsAreStrictAndABrokenLockStopsOnlyTheVault) {
  // Takes a JSON value rather than an int, so the test can also send a length of the wrong type.
  auto args = [](json::Value length) {
    return json::Value{{"length", length},
                       {"useUppercase", true},
                       {"useLowercase", false},
                       {"useDigits", true},
                       {"useSymbols", false}};
  };
  // A length of 0 is raised to 8 instead of being refused.
  EXPECT_EQ(std::string(call("generate_secure_password", args(0)).value()).size(), 8u);
  // 12.0 is refused although it is a whole number, because JSON holds it as a float; the type
  // decides, not the value.
  for (const json::Value& bad : {json::Value(-1), json::Value(12.5), json::Value(12.0), json::Value("12")})
    EXPECT_TRUE(call("generate_secure_password", args(bad)).error().starts_with("invalid args `length`"))
        << bad;
  const auto score = call("check_password_strength_cmd", {{"passwordValue", "Abcdefgh1!"}}).value();
  // Compared as text, which also pins the key order and that the score is written as an integer.
  EXPECT_EQ(score.dump(), R"({"label":"Strong","score":80,"suggestions":[]})");

  testing::poison(*vault_);
  EXPECT_EQ(call("list_passwords").error(), kPoisonedLock);
  // Generating needs no vault, so it must keep working after list_passwords has begun to fail.
  EXPECT_TRUE(call("generate_secure_password", args(16)));
}

TEST(PasswordRangeCount, MatchesTheSuffixOnly) {
  // The last 35 of the 40 hex digits of a SHA-1 hash; the first 5 are what a range request
  // carries.
  const std::string suffix = "1E4C9B93F3F0682250B6CF8331B7EE68FD8";
  // The rows cover lines for other hashes, lower-case hex with CRLF endings, and blanks or a plus
  // sign around the number (" +7 " reads as 7). A count that isn't a number gives 0, and so does a
  // longer name that merely begins with the suffix.
  const std::pair<std::string, std::uint64_t> cases[] = {
      {"0018A45C4D1DEF81644B54AB7F969B88D65:1\n" + suffix + ":3730471\n", 3730471},
      {"1e4c9b93f3f0682250b6cf8331b7ee68fd8:42\r\nAAA:1\r\n", 42},
      {suffix + ": +7 \n", 7},
      {suffix + ":0\n", 0},
      {suffix + ":abc\n", 0},
      {"no colon\n" + suffix + "X:5\n", 0},
  };
  for (const auto& [body, count] : cases) EXPECT_EQ(range_count(body, suffix), count) << body;
  // Ties the constant to a real hash: 5BAA6 plus the suffix is the SHA-1 of "password".
  EXPECT_EQ(sha1_upper_hex("password"), "5BAA6" + suffix);
}

TEST_F(PasswordCommands, BreachCheckSendsOnlyTheHashPrefix) {
  ApiStub range;
  auto where = std::make_shared<BreachRange>(BreachRange{range.base_url(), {}});
  // The app shares this object with the test, so changing base_url further down redirects later
  // checks without managing it again.
  app_->manage(where);
  const std::string hash = sha1_upper_hex("password");
  range.reply(
      "GET", "/range/" + hash.substr(0, 5),
      StubReply{200, "00000000000000000000000000000000000:1\r\n" + hash.substr(5) + ":99\r\n", "text/plain"});
  EXPECT_EQ(call("check_password_breach", {{"passwordValue", "password"}}).value(),
            (json::Value{{"breached", true}, {"count", 99}}));
  const auto sent = range.requests_to("/range/" + hash.substr(0, 5));
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].target, "/range/5BAA6");
  EXPECT_EQ(sent[0].header("User-Agent"), "Corvantis-Desktop");
  // The last 35 digits must not appear in the request, as they would complete the hash.
  EXPECT_EQ(sent[0].target.find(hash.substr(5)), std::string::npos);

  // The empty password is looked up like any other.
  const std::string empty = sha1_upper_hex("");
  range.reply("GET", "/range/" + empty.substr(0, 5), StubReply{200, "ABC:1\n", "text/plain"});
  // A range answer without the suffix is a successful result with count 0, not an error.
  EXPECT_EQ(call("check_password_breach", {{"passwordValue", ""}}).value(),
            (json::Value{{"breached", false}, {"count", 0}}));

  // A 404 must fail like a 503; reading it as "not listed" would tell the user that a breached
  // password is fine.
  for (int status : {404, 503}) {
    range.reply("GET", "/range/" + hash.substr(0, 5), StubReply{status, "", "text/plain"});
    const auto failed = call("check_password_breach", {{"passwordValue", "password"}});
    EXPECT_TRUE(failed.error().starts_with(std::string(kRangeUnexpectedText) + " Reference "))
        << failed.error();
  }
  where->base_url = "http://127.0.0.1:" + std::to_string(ApiStub::closed_port());
  EXPECT_TRUE(
      call("check_password_breach", {{"passwordValue", "x"}}).error().starts_with(kRangeUnreachableText));
  // The address still points to a closed port, so getting the argument error instead of the
  // unreachable one shows that the type is checked before anything is sent.
  EXPECT_TRUE(call("check_password_breach", {{"passwordValue", 5}}).error().starts_with("invalid args"));
}

TEST_F(PasswordCommands, BreachWatchAgainstTheStandInServer) {
  ApiStub stub;
  auto client = api::ApiClient::create(std::nullopt, false, {.base_url = stub.base_url()}).value();
  app_->manage(client);
  constexpr const char* kCheck = "/api/v1/desktop/breaches/check";
  const json::Value signed_out = codec::to_value(api::breaches::signed_out());
  EXPECT_EQ(call("breach_watch_check_now").value(),
            (json::Value{{"message", nullptr}, {"status", signed_out}}));
  EXPECT_EQ(call("breach_watch_status").value(), signed_out);
  // Without a token both commands answer from the app itself and the server is never asked.
  EXPECT_TRUE(stub.requests_to(kCheck).empty());

  client->set_token("tok");
  // Shared by the first three cases. "extra" is a key the status doesn't know, and must not reach
  // the answer.
  const std::string data =
      R"("data":{"state":"found","email":"amy@example.com","extra":1,"breaches":[{"id":"Shop"}]})";
  struct Case {
    int status;
    std::string body;
    std::optional<std::string> message;  // the answer's message when it succeeds
    bool fails = false;
  };
  // What decides is usable data, not the status code alone. 202 and 429 succeed and pass their
  // message on; 200 succeeds but drops its "checked"; the last 200 fails because its data has no
  // state.
  const Case cases[] = {
      {200, "{\"message\":\"checked\"," + data + "}", std::nullopt},
      {202, "{\"message\":\"queued\"," + data + "}", "queued"},
      {429, "{\"message\":\"later\"," + data + "}", "later"},
      {409, R"({"message":"busy"})", std::nullopt, true},
      {204, "", std::nullopt, true},
      {503, "{}", std::nullopt, true},
      {200, R"({"data":{"email":"x"}})", std::nullopt, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.status);
    stub.reply("POST", kCheck, StubReply::json(c.status, c.body));
    auto answer = call("breach_watch_check_now");
    if (c.fails) {
      ASSERT_FALSE(answer);
      EXPECT_TRUE(answer.error().starts_with(std::string(api::kServerText) + " Reference "))
          << answer.error();
      continue;
    }
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_EQ((*answer)["message"], c.message ? json::Value(*c.message) : json::Value());
    EXPECT_EQ((*answer)["status"]["state"], "found");
    EXPECT_FALSE((*answer)["status"].contains("extra"));
    // The server's data doesn't mention this key, so false is what the answer falls back on.
    EXPECT_EQ((*answer)["status"]["can_check_now"], false);
  }
  const auto sent = stub.requests_to(kCheck);
  // Takes the last request of the loop, so it must run before the 401 call below adds another.
  EXPECT_EQ(sent.back().method, "POST");
  EXPECT_EQ(sent.back().header("Authorization"), "Bearer tok");
  stub.reply("POST", kCheck, StubReply::json(401, "{}"));
  // A rejected token isn't reported as a failure: the answer has a value and shows the signed-out
  // status, as if no token had been set.
  EXPECT_EQ(call("breach_watch_check_now").value()["status"], signed_out);
}

}  // namespace
}  // namespace app_lib::commands::passwords
