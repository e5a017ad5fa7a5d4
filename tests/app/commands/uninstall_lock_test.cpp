// The uninstall password commands against a link that stands in for the
// service: the link down, the length rules counted in characters, the sign-in
// the lock is tied to, the current password's proof, and the reset.
#include "app/commands/uninstall_lock.h"

#include <gtest/gtest.h>

#include "app/commands/command_test_support.h"
#include "engine/uninstall_lock/lock.h"
#include "store/db/db_test_support.h"
#include "store/db/settings.h"
#include "support/temp_folder.h"

namespace app_lib::commands::uninstall_lock_testing {
namespace {

namespace lock = protection_service::uninstall_lock;
namespace commands_lock = commands::uninstall_lock;

// The proof pinned in ChangeAndRemoveNeedTheCurrentPassword was made with this salt, so a change
// here needs a new proof there.
const std::string kSalt = "636f7276616e7469732d73616c742d31";

// Answers the status with `stored`, and every other request with done (or
// the refusal the test sets).
class LockLink : public testing::FakeLink {
 public:
  // While this is empty the link answers with a default status, which the commands treat as no
  // password being set.
  std::optional<lock::LockStatus> stored;
  std::optional<std::string> refuse_changes;

  std::expected<json::Value, std::string> request(const protection_service::Request& request) override {
    // Status requests are let through even while changes are refused. The commands ask for the
    // status first, so refusing that as well would end them before the change under test was sent.
    if (refuse_changes && !request.is<protection_service::ops::UninstallLockStatus>()) {
      // The base class is bypassed on this path, so the refused request is recorded here;
      // otherwise ops_sent() would not show that the command tried.
      sent.push_back(codec::to_value(request));
      return std::unexpected(*refuse_changes);
    }
    return FakeLink::request(std::move(request));
  }

 protected:
  // Supplies the data for requests that are not refused. A change is answered with null, since the
  // commands need no more than the success itself.
  json::Value answer_for(const protection_service::Request& request) override {
    if (request.is<protection_service::ops::UninstallLockStatus>())
      return codec::to_value(stored.value_or(lock::LockStatus{}));
    return json::Value();
  }
};

class UninstallLockCommands : public ::testing::Test {
 protected:
  UninstallLockCommands() {
    link.up = true;
    database = db::testing::open_or_fail(temp.path() / "data");
  }
  // The commands take the signed-in account from this setting, so writing it is all a test needs
  // to sign in.
  void sign_in_as(std::string_view account) { ASSERT_TRUE(db::sqlite::set_setting(*database, "user_id", account)); }
  // Gives just the names of the requests in the order sent, so a test can check the sequence
  // without comparing random or hashed contents.
  std::vector<std::string> ops_sent() const {
    std::vector<std::string> ops;
    for (const auto& sent : link.sent) ops.push_back(sent.at("op").get<std::string>());
    return ops;
  }

  // Declared before the database so that it is destroyed after it: the fixture lets go of the
  // store before the folder is removed.
  test_support::TempFolder temp;
  std::shared_ptr<db::Database> database;
  LockLink link;
};

TEST_F(UninstallLockCommands, LinkDown) {
  link.up = false;
  // A missing service is an ordinary state for the status, answered with defaults and no error,
  // whether the link is down or null. The commands that change something fail instead.
  EXPECT_EQ(commands_lock::status(&link, database.get()).value(), commands_lock::Answer{});
  EXPECT_EQ(commands_lock::status(nullptr, database.get()).value(), commands_lock::Answer{});
  // Sign-in and token would both succeed, so the error from forgot can only come from the link
  // being down.
  const auto sign_in = [] { return std::expected<void, std::string>(); };
  const auto token = [] { return std::optional<std::string>("t"); };
  for (const auto& done : {commands_lock::set(&link, *database, "long enough", std::nullopt),
                           commands_lock::remove(&link, "current"), commands_lock::forgot(&link, sign_in, token)}) {
    ASSERT_FALSE(done);
    EXPECT_EQ(done.error(), commands_lock::kNeedsService);
  }
  EXPECT_TRUE(link.sent.empty());
}

TEST_F(UninstallLockCommands, StatusWithoutTheSalt) {
  // The three values are on, salt and managed. The expected answer has no place for the salt, and
  // the JSON text below proves that it does not reach the page.
  link.stored = lock::LockStatus{true, kSalt, true};
  EXPECT_EQ(commands_lock::status(&link, database.get()).value(), (commands_lock::Answer{true, true, true, false}));
  EXPECT_EQ(codec::to_text(commands_lock::status(&link, database.get()).value()),
            R"({"available":true,"on":true,"managed":true,"signed_in":false})");
  // A link that is up but refuses is an error, unlike a link that is down, which gives a plain
  // "not available" answer.
  link.refusal = "the service is busy";
  EXPECT_EQ(commands_lock::status(&link, database.get()).error(), "the service is busy");
}

// The card says that setting a password needs a signed-in account before
// the person tries: the status tells whether one is signed in.
TEST_F(UninstallLockCommands, StatusSaysWhetherAnAccountIsSignedIn) {
  link.stored = lock::LockStatus{false, "", false};
  // The order matters because the setting stays in the database from one round to the next: the
  // case in which nothing was ever written has to come first.
  for (const auto& [account, signed_in] :
       std::vector<std::pair<std::optional<std::string>, bool>>{{std::nullopt, false}, {"", false}, {"user-1", true}}) {
    if (account) sign_in_as(*account);
    const auto answer = commands_lock::status(&link, database.get());
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->signed_in, signed_in) << account.value_or("(never signed in)");
    EXPECT_TRUE(answer->available);
  }
  EXPECT_FALSE(commands_lock::status(&link, nullptr).value().signed_in) << "no database, no account";
}

// The length is counted in characters; a length that passes meets the
// sign-in rule next (nobody is signed in here).
TEST_F(UninstallLockCommands, LengthInCharacters) {
  // Each character added here takes two bytes in UTF-8. Seven of them are 14 bytes and would pass
  // a minimum counted in bytes; 128 of them are 256 bytes and would fail a maximum counted in
  // bytes.
  const auto umlauts = [](std::size_t n) {
    std::string text;
    for (std::size_t i = 0; i < n; ++i) text += "\xc3\xa4";
    return text;
  };
  const std::pair<std::string, std::string_view> cases[] = {
      {std::string(7, 'a'), "Please use at least 8 characters."},
      {std::string(8, 'a'), commands_lock::kSignInFirst},
      {std::string(128, 'a'), commands_lock::kSignInFirst},
      {std::string(129, 'a'), "Please use at most 128 characters."},
      {umlauts(7), "Please use at least 8 characters."},
      {umlauts(8), commands_lock::kSignInFirst},
      {umlauts(128), commands_lock::kSignInFirst},
      {umlauts(129), "Please use at most 128 characters."},
  };
  for (const auto& [password, want] : cases) {
    const auto done = commands_lock::set(&link, *database, password, std::nullopt);
    ASSERT_FALSE(done) << password;
    EXPECT_EQ(done.error(), want) << password;
  }
  sign_in_as("");
  EXPECT_EQ(commands_lock::set(&link, *database, "long enough", std::nullopt).error(), commands_lock::kSignInFirst);
  // Length and sign-in are checked before the service is asked for anything, so not even a status
  // request has gone out.
  EXPECT_TRUE(link.sent.empty());
}

TEST_F(UninstallLockCommands, FirstPasswordNeedsNoCurrentOne) {
  sign_in_as("user-1");
  ASSERT_TRUE(commands_lock::set(&link, *database, "correct horse", std::nullopt));
  // This must stop the test on failure, because the lines below index the second request.
  ASSERT_EQ(ops_sent(), (std::vector<std::string>{"uninstall_lock_status", "uninstall_lock_set"}));
  const auto& sent = link.sent[1];
  // The status said that no password is set, so there is nothing to prove and the proof is sent as
  // null.
  EXPECT_TRUE(sent.at("proof").is_null());
  auto made = codec::from_value<lock::Lock>(sent.at("lock"));
  ASSERT_TRUE(made);
  EXPECT_TRUE(made->is_valid());
  EXPECT_EQ(made->account, "user-1");
  EXPECT_FALSE(made->managed);
  // The salt is not known to the test beforehand, so the hash is worked out again with the salt
  // that was sent along and then compared.
  EXPECT_EQ(lock::hash_password("correct horse", made->salt).value(), made->hash);
}

TEST_F(UninstallLockCommands, ChangeAndRemoveNeedTheCurrentPassword) {
  sign_in_as("user-1");
  link.stored = lock::LockStatus{true, kSalt, false};
  // Two ways of giving no current password, each tried with set and remove, make the four status
  // requests counted below. No change request follows any of them.
  for (const std::optional<std::string>& current : {std::optional<std::string>(), std::optional<std::string>("")}) {
    EXPECT_EQ(commands_lock::set(&link, *database, "a new password", current).error(), commands_lock::kEnterCurrent);
    EXPECT_EQ(commands_lock::remove(&link, current).error(), commands_lock::kEnterCurrent);
  }
  EXPECT_EQ(ops_sent(), std::vector<std::string>(4, "uninstall_lock_status"));

  // The proof is the current password's hash with the stored salt.
  link.sent.clear();
  ASSERT_TRUE(commands_lock::remove(&link, std::string("x")));
  ASSERT_EQ(ops_sent(), (std::vector<std::string>{"uninstall_lock_status", "uninstall_lock_remove"}));
  // Written out rather than computed with hash_password, so that a change in how the hash is made
  // fails here instead of passing unnoticed on both sides.
  EXPECT_EQ(link.sent[1].at("proof"), "e6011605cb6453dcda9857e23b8120478cbd60a7d7c6a8e68cfcf334d98d8131");

  // A damaged stored salt is told, and nothing is sent.
  link.sent.clear();
  // "zz" is not hexadecimal, so no proof can be worked out from it and the command has to stop
  // after the status.
  link.stored = lock::LockStatus{true, "zz", false};
  EXPECT_EQ(commands_lock::remove(&link, std::string("x")).error(), lock::kDamagedSalt);
  EXPECT_EQ(ops_sent(), std::vector<std::string>{"uninstall_lock_status"});
}

TEST_F(UninstallLockCommands, RemoveWithoutAPasswordSendsNothing) {
  // With no password set there is nothing to remove. That counts as success, and the status
  // request is the only one sent.
  ASSERT_TRUE(commands_lock::remove(&link, std::nullopt));
  EXPECT_EQ(ops_sent(), std::vector<std::string>{"uninstall_lock_status"});
}

// The service's refusals reach the person as they are.
TEST_F(UninstallLockCommands, RefusalsArePassedOn) {
  sign_in_as("user-1");
  // The lock is marked as managed, yet the command still sends the change: the decision is left to
  // the service, whose text comes back unaltered.
  link.stored = lock::LockStatus{true, kSalt, true};
  link.refuse_changes = "Your company set this password. Only its owner can change it, in the company console.";
  EXPECT_EQ(commands_lock::remove(&link, std::string("x")).error(), *link.refuse_changes);
  link.refuse_changes = "That is not the current password.";
  EXPECT_EQ(commands_lock::set(&link, *database, "a new password", std::string("x")).error(), *link.refuse_changes);
  EXPECT_EQ(ops_sent(), (std::vector<std::string>{"uninstall_lock_status", "uninstall_lock_remove",
                                                  "uninstall_lock_status", "uninstall_lock_set"}));
}

TEST_F(UninstallLockCommands, ForgotSignsInAndSendsTheToken) {
  std::optional<std::string> held;
  bool signed_in = false;
  // Reads `held` by reference at each call, so the test can change the token between calls without
  // making a new function.
  const auto token = [&] { return held; };
  // A failed sign-in ends the reset with its own message, before a token is asked for.
  const auto fails = [] { return std::expected<void, std::string>(std::unexpected(std::string("Sign-in cancelled."))); };
  EXPECT_EQ(commands_lock::forgot(&link, fails, token).error(), "Sign-in cancelled.");
  const auto signs_in = [&] {
    signed_in = true;
    return std::expected<void, std::string>();
  };
  // A sign-in that succeeds but leaves no usable token is treated as not being signed in.
  for (const std::optional<std::string>& none : {std::optional<std::string>(), std::optional<std::string>("")}) {
    held = none;
    EXPECT_EQ(commands_lock::forgot(&link, signs_in, token).error(), commands_lock::kSignInFirst);
  }
  // This covers the cancelled sign-in as well. It also shows that forgot asks for no status first,
  // unlike set and remove.
  EXPECT_TRUE(link.sent.empty());
  held = "token-1";
  ASSERT_TRUE(commands_lock::forgot(&link, signs_in, token));
  EXPECT_TRUE(signed_in);
  ASSERT_EQ(link.sent.size(), 1u);
  // The reset carries the token and no proof of the old password, which is what makes it usable by
  // someone who has forgotten it.
  EXPECT_EQ(link.sent[0], (json::Value{{"op", "uninstall_lock_reset"}, {"token", "token-1"}}));
}

}  // namespace
}  // namespace app_lib::commands::uninstall_lock_testing
