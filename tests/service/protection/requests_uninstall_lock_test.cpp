// The service's uninstall password requests: the checks in their order with
// their texts, nothing written on a refusal, and the reset that asks the
// server only when a lock is stored.
#include "service/protection/requests_uninstall_lock.h"

#include <gtest/gtest.h>

#include "engine/uninstall_lock/lock.h"
#include "service/protection/dispatch_world.h"
#include "support/temp_folder.h"

namespace app_lib::protection_service::uninstall_lock_requests_testing {
namespace {

namespace lock = uninstall_lock;
using dispatch_testing::admin_caller;
using dispatch_testing::data_of;
using dispatch_testing::refusal_of;
using lock::Lock;

const std::string kSalt(32, 'a');
// The last digit differs from the rest, so a proof of 64 times 'b' is wrong in its final place
// alone and would pass a comparison that stopped early.
const std::string kHash = std::string(63, 'b') + "c";
const Lock kPerson{kSalt, kHash, "user-1", false};
// A company lock carries no account and has managed set, where a person's lock names the account
// that made it.
const Lock kCompany{kSalt, kHash, "", true};
const Lock kNew{std::string(32, 'd'), std::string(64, 'e'), "user-1", false};

// Runs the handler over a temporary folder with both outside answers faked. The callbacks capture
// the fixture and read its fields when called, so a test changes enrolled or account between two
// requests without building the parts again.
class UninstallLockRequests : public ::testing::Test {
 protected:
  UninstallLockRequests() {
    parts.folder = temp.path();
    parts.enrolled = [this] { return enrolled; };
    parts.profile = [this](std::string_view token) -> std::expected<std::string, std::string> {
      // Counted before the token is looked at, so failed checks count as calls as well.
      ++profile_calls;
      if (token != "token-1") return std::unexpected(std::string("Network error: refused"));
      return account;
    };
  }
  Handled ask(const Request& request) {
    auto answered = lock::handle_uninstall_lock_request(parts, request, admin_caller());
    // The handler gives an empty optional for a request outside its family. Turning that into an
    // error lets the test fail on a text instead of reading an empty value.
    if (!answered) return std::unexpected(std::string("not of the family"));
    return std::move(*answered);
  }
  void store(const std::optional<Lock>& stored) {
    if (stored) {
      // A failed ASSERT leaves this helper but not the test that called it, which then goes on
      // without the lock.
      ASSERT_TRUE(lock::write_lock_file(temp.path(), *stored));
    }
  }
  std::optional<Lock> stored() const { return lock::read_lock_file(temp.path()); }

  test_support::TempFolder temp;
  lock::UninstallLockParts parts;
  bool enrolled = false;
  std::string account = "user-1";
  int profile_calls = 0;
};

// The refusal text, or "done".
std::string outcome(const Handled& handled) {
  // A Done reply becomes "done", so one string comparison covers both success and the exact
  // refusal text.
  if (handled && std::holds_alternative<reply::Done>(handled->value)) return "done";
  return refusal_of(handled);
}

TEST_F(UninstallLockRequests, StatusOfTheStoredLock) {
  // With no file stored the reply is a default status, not a refusal.
  EXPECT_EQ(data_of(ask(ops::UninstallLockStatus{})), codec::to_value(lock::LockStatus{}));
  store(kCompany);
  // The expected status hands out the salt and the managed mark but not the hash.
  EXPECT_EQ(data_of(ask(ops::UninstallLockStatus{})), codec::to_value(lock::LockStatus{true, kSalt, true}));
}

TEST_F(UninstallLockRequests, SetChecksInOrder) {
  // Each variant below starts from the valid kNew and is off in one respect, so its refusal can be
  // traced to one rule: 31 or 33 salt digits around the accepted 32, a 'g' in the hash, and an
  // account of none or 201 bytes against the accepted 200. The managed one also drops its account,
  // giving it the shape of a company lock.
  Lock managed_new = kNew;
  managed_new.managed = true;
  managed_new.account = "";
  Lock short_salt = kNew;
  short_salt.salt.pop_back();
  Lock long_salt = kNew;
  long_salt.salt += "d";
  Lock not_hex = kNew;
  not_hex.hash.back() = 'g';
  Lock no_account = kNew;
  no_account.account = "";
  Lock long_account = kNew;
  long_account.account = std::string(201, 'u');
  Lock longest_account = kNew;
  longest_account.account = std::string(200, 'u');
  struct Case {
    const char* what;
    bool enrolled;
    std::optional<Lock> before;
    Lock wanted;
    std::optional<std::string> proof;
    std::string_view outcome;
  };
  // The order of the checks shows where two rules are broken at once. A company lock while
  // enrolled answers kCompanySet though the proof is missing too, and a missing proof answers
  // kNotCurrent though the new lock has no account. So the order is company, then proof, then the
  // form of the new lock. The proof is compared by exact text: the right digits in upper case are
  // refused.
  const Case cases[] = {
      {"first lock needs no proof", false, std::nullopt, kNew, std::nullopt, "done"},
      {"change with the proof", false, kPerson, kNew, kHash, "done"},
      {"change without proof", false, kPerson, kNew, std::nullopt, lock::kNotCurrent},
      {"change with a wrong proof", false, kPerson, kNew, std::string(64, 'b'), lock::kNotCurrent},
      {"a proof cut short", false, kPerson, kNew, kHash.substr(0, 63), lock::kNotCurrent},
      {"upper-case proof", false, kPerson, kNew, std::string(63, 'B') + "C", lock::kNotCurrent},
      {"managed new lock", false, std::nullopt, managed_new, std::nullopt, lock::kNotSaved},
      {"31-digit salt", false, std::nullopt, short_salt, std::nullopt, lock::kNotSaved},
      {"33-digit salt", false, std::nullopt, long_salt, std::nullopt, lock::kNotSaved},
      {"hash not hex", false, std::nullopt, not_hex, std::nullopt, lock::kNotSaved},
      {"empty account", false, std::nullopt, no_account, std::nullopt, lock::kNotSaved},
      {"account of 201 bytes", false, std::nullopt, long_account, std::nullopt, lock::kNotSaved},
      {"account of 200 bytes", false, std::nullopt, longest_account, std::nullopt, "done"},
      {"the proof before the new lock's form", false, kPerson, no_account, std::nullopt, lock::kNotCurrent},
      {"company lock while enrolled", true, kCompany, kNew, kHash, lock::kCompanySet},
      {"the company before the proof", true, kCompany, kNew, std::nullopt, lock::kCompanySet},
      {"company lock, not enrolled", false, kCompany, kNew, kHash, "done"},
      {"a person's lock while enrolled", true, kPerson, kNew, kHash, "done"},
  };
  for (const auto& c : cases) {
    // A folder of its own for each case keeps one case's lock from becoming the next one's current
    // lock.
    test_support::TempFolder folder;
    parts.folder = folder.path();
    enrolled = c.enrolled;
    if (c.before) {
      ASSERT_TRUE(lock::write_lock_file(folder.path(), *c.before));
    }
    EXPECT_EQ(outcome(ask(ops::UninstallLockSet{c.wanted, c.proof})), c.outcome) << c.what;
    const auto after = lock::read_lock_file(folder.path());
    // After "done" the file holds the wanted lock. After a refusal it holds what was there before,
    // and nullopt in the before column means there must still be no lock.
    EXPECT_EQ(after, c.outcome == "done" ? std::optional<Lock>(c.wanted) : c.before) << c.what;
    // Neither outcome may leave the half-way file behind.
    EXPECT_FALSE(std::filesystem::exists(folder / "uninstall-lock.json.new")) << c.what;
  }
}

TEST_F(UninstallLockRequests, RemoveNeedsTheProof) {
  // With no lock there is nothing to prove, so even a text that is not a hash succeeds.
  EXPECT_EQ(outcome(ask(ops::UninstallLockRemove{"anything"})), "done");  // nothing stored
  store(kPerson);
  EXPECT_EQ(outcome(ask(ops::UninstallLockRemove{std::string(64, 'b')})), lock::kNotCurrent);
  EXPECT_EQ(stored(), kPerson);
  EXPECT_EQ(outcome(ask(ops::UninstallLockRemove{kHash})), "done");
  EXPECT_EQ(stored(), std::nullopt);

  store(kCompany);
  // The right hash does not remove a company lock while the computer is enrolled. Once enrolment
  // ends, the same request goes through.
  enrolled = true;
  EXPECT_EQ(outcome(ask(ops::UninstallLockRemove{kHash})), lock::kCompanySet);
  EXPECT_EQ(stored(), kCompany);
  enrolled = false;
  EXPECT_EQ(outcome(ask(ops::UninstallLockRemove{kHash})), "done");
}

TEST_F(UninstallLockRequests, ResetByTheAccountThatSetIt) {
  EXPECT_EQ(outcome(ask(ops::UninstallLockReset{"token-1"})), "done");
  EXPECT_EQ(profile_calls, 0);  // no lock: the server is not asked

  store(kPerson);
  // The profile callback fails for this token, and its network error is reported as
  // kCannotCheckAccount.
  EXPECT_EQ(outcome(ask(ops::UninstallLockReset{"token-2"})), lock::kCannotCheckAccount);
  // The server answers but names no account. That counts as not checked, not as another account.
  account = "";
  EXPECT_EQ(outcome(ask(ops::UninstallLockReset{"token-1"})), lock::kCannotCheckAccount);
  // "user-10" begins with "user-1", so a comparison by prefix would wrongly accept it.
  account = "user-10";
  EXPECT_EQ(outcome(ask(ops::UninstallLockReset{"token-1"})), lock::kOtherAccount);
  EXPECT_EQ(stored(), kPerson);
  account = "user-1";
  EXPECT_EQ(outcome(ask(ops::UninstallLockReset{"token-1"})), "done");
  EXPECT_EQ(stored(), std::nullopt);

  store(kCompany);
  enrolled = true;
  // Set back to zero to show that the company rule is decided before the server is asked.
  profile_calls = 0;
  EXPECT_EQ(outcome(ask(ops::UninstallLockReset{"token-1"})), lock::kCompanySet);
  EXPECT_EQ(profile_calls, 0);
  EXPECT_EQ(stored(), kCompany);
}

// A lock that cannot be removed (a folder with something in it stands in
// its place) is refused with the system's reason.
TEST_F(UninstallLockRequests, FailedRemovalIsTold) {
  temp.write("uninstall-lock.json/inside", "x");
  const std::string refusal = outcome(ask(ops::UninstallLockRemove{kHash}));
  // rfind from position 0 tests for a prefix. The text after it comes from the system and differs
  // between computers.
  EXPECT_EQ(refusal.rfind("Could not remove the password: ", 0), 0u) << refusal;
  EXPECT_TRUE(std::filesystem::exists(temp / "uninstall-lock.json/inside"));
}

TEST_F(UninstallLockRequests, TheAcknowledgementAppliesTheCompanysLock) {
  std::vector<std::string> logged;
  const auto log_line = [&](const std::string& line) { logged.push_back(line); };
  store(kPerson);
  // An acknowledgement without a company lock leaves the person's lock in place.
  lock::apply_acknowledged_lock(temp.path(), std::nullopt, log_line);
  EXPECT_EQ(stored(), kPerson);
  // A hash of 63 digits is one short. The stored lock stays and one line is logged, so a malformed
  // answer does not leave the computer without a password.
  lock::apply_acknowledged_lock(temp.path(), fleet::CompanyLock{true, kSalt, std::string(63, 'b')}, log_line);
  EXPECT_EQ(stored(), kPerson);
  EXPECT_EQ(logged, (std::vector<std::string>{"the company's uninstall password was not applied: the company's "
                                              "uninstall password was not in a form this program can use"}));
  lock::apply_acknowledged_lock(temp.path(), fleet::CompanyLock{true, kSalt, kHash}, log_line);
  // The company's lock replaces the person's without any proof, and is stored as managed with no
  // account.
  EXPECT_EQ(stored(), kCompany);
  // Still the one line from the refused lock: applying a good one logs nothing.
  EXPECT_EQ(logged.size(), 1u);
}

}  // namespace
}  // namespace app_lib::protection_service::uninstall_lock_requests_testing
