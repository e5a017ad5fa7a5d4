// The password vault's store: the key sealed on first use and migrated from
// its older plain file, a vault locked by a key that does not open (and open
// again once the right key is back), entries that only decrypt whole, ids that
// cannot leave the folder, and a save killed midway that loses nothing.
#include "engine/password/vault.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <set>
#include <thread>

#include <gtest/gtest.h>

#include "base/records/record.h"
#include "store/seal/seal.h"
#include "support/own_seal_key.h"
#include "support/temp_folder.h"

namespace app_lib::engine::password {
namespace {

namespace fs = std::filesystem;
using test_support::TempFolder;

class PasswordVaultTest : public ::testing::Test {
 protected:
  PasswordVault open() {
    auto vault = PasswordVault::open(temp_ / "data");
    EXPECT_TRUE(vault) << (vault ? "" : vault.error().display());
    return std::move(*vault);
  }
  fs::path data() const { return temp_ / "data"; }

  static PlainEntry entry(std::string id, std::string site, std::string password) {
    return PlainEntry{std::move(id),
                      std::move(site),
                      "https://example.com",
                      "amy",
                      std::move(password),
                      "note",
                      "Work",
                      "2026-01-01T00:00:00+00:00",
                      "2026-01-01T00:00:00+00:00"};
  }

  TempFolder temp_;
  test_support::OwnSealKey seal_key_{temp_ / "config"};
};

TEST_F(PasswordVaultTest, KeyIsSealedOnFirstUseAndAnOlderPlainKeyMigrates) {
  {
    auto vault = open();
    EXPECT_FALSE(vault.locked()) << vault.lock_reason();
    EXPECT_TRUE(fs::exists(data() / kSealedKeyFile));
    EXPECT_FALSE(fs::exists(data() / ".password_vault_key.sealed.new"));
    ASSERT_TRUE(vault.save(entry("a", "Site", "pässword, with \"quotes\"")));
  }
  EXPECT_EQ(open().get("a").value().password, "pässword, with \"quotes\"") << "the sealed key reads back";

  // An older install kept the 32 key bytes unsealed: they are sealed and the
  // plain file goes.
  fs::remove_all(data());
  fs::create_directories(data());
  const std::string old_key(32, '\x07');
  temp_.write("data/.password_vault_key", old_key);
  {
    auto vault = open();
    ASSERT_FALSE(vault.locked());
    ASSERT_TRUE(vault.save(entry("b", "Site", "secret")));
  }
  EXPECT_FALSE(fs::exists(data() / kPlainKeyFile));
  EXPECT_EQ(open().get("b").value().password, "secret");
}

TEST_F(PasswordVaultTest, AKeyThatDoesNotOpenLocksTheVaultUntilTheRightKeyIsBack) {
  {
    auto vault = open();
    ASSERT_TRUE(vault.save(entry("a", "Site", "secret")));
  }
  const std::string good_key = TempFolder::read(data() / kSealedKeyFile);

  struct Case {
    std::string sealed;
    std::string reason_starts;
  };
  auto short_key = seal::protect(std::vector<std::uint8_t>(16, 1), seal::bytes_of(kKeyEntropy)).value();
  const Case cases[] = {
      {"sealed somewhere else", "its key does not open on this account: could not open: "},
      {std::string(short_key.begin(), short_key.end()), "its key is not a key"},
  };
  for (const auto& c : cases) {
    temp_.write("data/.password_vault_key.sealed", c.sealed);
    auto vault = open();
    ASSERT_TRUE(vault.locked());
    EXPECT_TRUE(vault.lock_reason().starts_with(c.reason_starts)) << vault.lock_reason();
    auto got = vault.get("a");
    ASSERT_FALSE(got);
    EXPECT_TRUE(got.error().carried().starts_with("The password vault cannot be opened: " + c.reason_starts))
        << got.error().carried();
    EXPECT_FALSE(vault.save(entry("c", "Other", "x")));
    EXPECT_EQ(vault.list().value().size(), 1u) << "a locked vault still lists";
    EXPECT_EQ(vault.count(), 1u);
  }
  // The right key put back unlocks the vault with every entry as it was.
  temp_.write("data/.password_vault_key.sealed", good_key);
  auto vault = open();
  EXPECT_FALSE(vault.locked());
  EXPECT_EQ(vault.get("a").value().password, "secret");
}

TEST_F(PasswordVaultTest, EntriesDecryptOnlyWholeAndListSortedByName) {
  auto vault = open();
  for (auto [id, site] : {std::pair{"1", "beta"}, {"2", "Alpha"}, {"3", "alpha"}, {"4", "Éclair"}}) {
    ASSERT_TRUE(vault.save(entry(id, site, std::string("pw-") + id)));
  }
  temp_.write("data/password_vault/junk.json", "{}");
  temp_.write("data/password_vault/upper.JSON", "{}");
  auto items = vault.list().value();
  ASSERT_EQ(items.size(), 4u);
  // Equal names keep the folder's order between them.
  EXPECT_EQ((std::set<std::string>{items[0].site_name, items[1].site_name}),
            (std::set<std::string>{"Alpha", "alpha"}));
  EXPECT_EQ(items[2].site_name, "beta");
  EXPECT_EQ(items[3].site_name, "Éclair");
  EXPECT_EQ(vault.count(), 5u) << "a damaged file counts, an upper-case extension does not";
  EXPECT_EQ(codec::to_value(items[2]).size(), 8u) << "no password in a list item";

  // A changed byte or a short nonce never gives a password.
  const fs::path file = data() / "password_vault" / "1.json";
  auto stored = codec::from_text<StoredEntry>(TempFolder::read(file)).value();
  EXPECT_EQ(stored.nonce.size(), kNonceBytes);
  EXPECT_EQ(stored.encrypted_password.size(), std::string("pw-1").size() + kTagBytes);
  auto tampered = stored;
  tampered.encrypted_password[0] ^= 1;
  temp_.write("data/password_vault/1.json", codec::to_pretty_text(tampered, 2));
  EXPECT_TRUE(vault.get("1").error().carried().starts_with("Decryption failed: "));
  tampered = stored;
  tampered.nonce.pop_back();
  temp_.write("data/password_vault/1.json", codec::to_pretty_text(tampered, 2));
  EXPECT_EQ(vault.get("1").error().carried(), "Invalid nonce in the password vault");
  EXPECT_TRUE(vault.get("nope").error().carried().starts_with("Entry not found: "));
  EXPECT_TRUE(vault.remove("nope")) << "a missing entry counts as deleted";

  // Ids that would leave the folder or name nothing are refused before any file.
  temp_.write("data/outside.json", "{}");
  for (const char* id : {"", ".", "..", "../outside", "a/b", "a\\b", "c:x"}) {
    SCOPED_TRACE(id);
    EXPECT_FALSE(vault.save(entry(id, "S", "p")));
    EXPECT_FALSE(vault.get(id));
    EXPECT_FALSE(vault.remove(id));
  }
  EXPECT_TRUE(fs::exists(data() / "outside.json"));
}

// A save killed at any moment leaves the entry as it was before or after,
// never a damaged file that the list would skip.
TEST_F(PasswordVaultTest, ASaveKilledMidwayLosesNothing) {
  {
    auto vault = open();
    ASSERT_TRUE(vault.save(entry("kept", "Bank", "first")));
  }
  for (int round = 0; round < 5; ++round) {
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      auto vault = PasswordVault::open(data());
      if (!vault) _exit(3);
      auto e = entry("kept", "Bank", "second");
      e.notes.assign(2 * 1024 * 1024, 'n');
      for (;;) (void)vault->save(e);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(30 + 20 * round));
    kill(child, SIGKILL);
    int status = 0;
    waitpid(child, &status, 0);
    auto vault = open();
    auto items = vault.list().value();
    ASSERT_EQ(items.size(), 1u) << "round " << round;
    auto got = vault.get("kept");
    ASSERT_TRUE(got) << got.error().display();
    EXPECT_TRUE(got->password == "first" || got->password == "second");
  }
}

// Entries saved together are all saved or none is: an id that is refused or a
// file that cannot be written leaves the vault as it was, with no ".new" file
// behind.
TEST_F(PasswordVaultTest, EntriesSavedTogetherAreAllSavedOrNone) {
  auto vault = open();
  ASSERT_TRUE(vault.save(entry("old", "Old", "p0")));
  const std::vector<PlainEntry> three = {entry("a", "A", "1"), entry("b", "B", "2"),
                                         entry("old", "Old", "3")};
  ASSERT_TRUE(vault.save_all(three));
  EXPECT_EQ(vault.list().value().size(), 3u);
  EXPECT_EQ(vault.get("b").value().password, "2");
  EXPECT_EQ(vault.get("old").value().password, "3");

  const fs::path folder = vault.folder();
  fs::create_directory(folder / "h.json.new");  // where the second file would be written
  const std::vector<PlainEntry> refused_id = {entry("d", "D", "4"), entry("../e", "E", "5"),
                                              entry("f", "F", "6")};
  const std::vector<PlainEntry> unwritable = {entry("g", "G", "7"), entry("h", "H", "8"),
                                              entry("old", "Old", "9")};
  for (const auto* batch : {&refused_id, &unwritable}) {
    EXPECT_FALSE(vault.save_all(*batch));
    EXPECT_EQ(vault.list().value().size(), 3u);
    EXPECT_EQ(vault.get("old").value().password, "3");
    std::vector<std::string> left;
    for (const auto& item : fs::directory_iterator(folder)) {
      const std::string name = item.path().filename().string();
      if (name.ends_with(".new") && name != "h.json.new") left.push_back(name);
    }
    EXPECT_TRUE(left.empty()) << left.front();
  }
}

}  // namespace
}  // namespace app_lib::engine::password
