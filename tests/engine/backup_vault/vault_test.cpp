// The backup vault's storage layer: account keys, an account's store loaded
// with its leftovers tidied, the listing's order, and the room checks.
#include "engine/backup_vault/vault.h"

#include <gtest/gtest.h>

#include "support/temp_folder.h"

namespace app_lib::engine::backup_vault {
namespace {

namespace fs = std::filesystem;
using test_support::TempFolder;

KeptVersion version_of(std::string id, std::string path, std::uint32_t n, std::uint64_t size = 10) {
  return KeptVersion{std::move(id),
                     std::move(path),
                     n,
                     size,
                     std::string(64, 'a'),
                     "2026-01-01T00:00:00+00:00",
                     "2026-01-01T00:00:01+00:00"};
}

TEST(BackupVaultStore, AccountKeys) {
  const std::pair<std::string, bool> cases[] = {{"S-1-5-21-3623811015-3361044348-30300820-1013", true},
                                                {"", false},
                                                {std::string(185, '1'), false},
                                                {std::string(184, '1'), true},
                                                {"a\\b", false},
                                                {"a.b", false},
                                                {"a b", false},
                                                {"..", false}};
  for (const auto& [key, ok] : cases) EXPECT_EQ(is_account_key(key), ok) << key;
  TempFolder temp;
  BackupVault vault(temp.path());
  EXPECT_EQ(vault.list("../other").error(), kBadAccount);
  EXPECT_TRUE(vault.list("S-1-5-18").value().empty());
  EXPECT_FALSE(fs::exists(temp / "S-1-5-18")) << "listing makes no store";
}

TEST(BackupVaultStore, LoadingTidiesLeftoversAndListsInOrder) {
  TempFolder temp;
  const fs::path store = temp / "S-1-5-21-1";
  fs::create_directories(store / "incoming");
  temp.write("S-1-5-21-1/incoming/u.part", "half");
  const KeptVersion kept[] = {version_of("id-b1", "C:\\d\\b.txt", 1), version_of("id-a2", "C:\\d\\a.txt", 2),
                              version_of("id-a1", "C:\\d\\a.txt", 1)};
  for (const auto& k : kept) {
    ASSERT_TRUE(write_record(store, k));
    temp.write("S-1-5-21-1/" + k.id + ".bak", "bytes");
  }
  EXPECT_TRUE(write_record(store, kept[0]).error().starts_with("The backup could not be kept: "));
  temp.write("S-1-5-21-1/orphan.bak", "no record");
  ASSERT_TRUE(write_record(store, version_of("lonely", "C:\\x", 1)));
  ASSERT_TRUE(write_record(store, version_of("other-id", "C:\\y", 1)));
  fs::rename(store / "other-id.json", store / "renamed.json");
  temp.write("S-1-5-21-1/renamed.bak", "kept aside");

  BackupVault vault(temp.path());
  vault.load_all();
  auto listed = vault.list("S-1-5-21-1").value();
  ASSERT_EQ(listed.size(), 3u);
  EXPECT_EQ(listed[0].id, "id-a1");
  EXPECT_EQ(listed[1].id, "id-a2");
  EXPECT_EQ(listed[2].id, "id-b1");
  EXPECT_FALSE(fs::exists(store / "incoming"));
  EXPECT_FALSE(fs::exists(store / "orphan.bak"));
  EXPECT_FALSE(fs::exists(store / "lonely.json"));
  EXPECT_TRUE(fs::exists(store / "renamed.json")) << "a record naming another version is left alone";
  EXPECT_TRUE(fs::exists(store / "renamed.bak"));
  EXPECT_TRUE(vault.list("S-1-5-21-2").value().empty()) << "another account sees nothing";

  ASSERT_TRUE(delete_version_files(store, "id-b1"));
  EXPECT_FALSE(fs::exists(store / "id-b1.bak"));
  EXPECT_TRUE(delete_version_files(store, "id-b1")) << "a missing record is no failure";
}

TEST(BackupVaultStore, RoomChecks) {
  TempFolder temp;
  BackupVault vault(temp.path());
  UserVault user;
  user.kept.assign(4999, version_of("x", "p", 1, 0));
  EXPECT_TRUE(vault.check_limits(user, 1, false));
  user.uploads = 1;
  EXPECT_TRUE(vault.check_limits(user, 1, false));
  EXPECT_EQ(vault.check_limits(user, 1, true).error(),
            "No more versions can be kept: there are 5,000, the most there can be. Delete some you no longer "
            "need.");
  // Each version counts as at least 4,096 bytes: 2 versions leave room for
  // exactly the rest of 2 GiB.
  user = {};
  user.kept = {version_of("a", "p", 1, 0), version_of("b", "p", 2, 0)};
  EXPECT_TRUE(vault.check_limits(user, 2147483648ull - 8192, false));
  EXPECT_EQ(vault.check_limits(user, 2147483648ull - 8191, false).error(),
            "Backup storage limit reached (2 GB). Remove old backups.");
  vault.keep_free = UINT64_MAX;
  EXPECT_EQ(vault.check_disk_room(temp.path(), 1).error(),
            "The disk is nearly full, so nothing more is backed up until it has more room.");
  vault.keep_free = 0;
  EXPECT_TRUE(vault.check_disk_room(temp.path(), 1));
  temp.write("f.bin", "abc");
  EXPECT_EQ(file_sha256_hex(temp / "f.bin").value(),
            "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

}  // namespace
}  // namespace app_lib::engine::backup_vault
