// The backup vault's storage layer: account keys, an account's store loaded
// with its leftovers tidied, the listing's order, and the room checks.
#include "engine/backup_vault/vault.h"

#include "engine/backup_vault/requests.h"
#include "engine/hasher.h"
#include "seal/seal.h"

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
  user.uploads.emplace("u", Upload{});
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

namespace app_lib::engine::backup_vault {
namespace {

// A whole upload through the request handlers, as the dispatcher will call
// them: kept, listed, read back byte for byte, and out of every other
// account's reach; the faults an upload can meet.
TEST(BackupVaultRequests, AnUploadKeptReadBackAndKeptApart) {
  TempFolder temp;
  BackupVault vault(temp.path());
  const std::string me = "S-1-5-21-1001", other = "S-1-5-21-1002";
  std::string bytes(1500000, '\0');
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 7);
  const auto upload = handle_begin(vault, me, {"C:\\Docs\\a.bin", bytes.size(), std::nullopt, std::nullopt});
  ASSERT_TRUE(upload) << upload.error();
  const std::string id = *upload;
  auto piece = [&](std::size_t from, std::size_t n) {
    const auto* p = reinterpret_cast<const std::uint8_t*>(bytes.data() + from);
    return PieceRequest{id, from, seal::base64_encode(std::span<const std::uint8_t>(p, n))};
  };
  EXPECT_EQ(handle_piece(vault, other, piece(0, 10)).error(), "That backup is not under way.");
  EXPECT_EQ(handle_piece(vault, me, piece(5, 10)).error(), "A piece of the backup came out of order.");
  EXPECT_EQ(handle_piece(vault, me, {id, 0, "not base64!"}).error(),
            "That piece of the backup could not be read.");
  ASSERT_TRUE(handle_piece(vault, me, piece(0, 1000000)));
  EXPECT_EQ(handle_keep(vault, me, {id, std::string(64, '0')}).error(),
            "The backup ended before all of the file arrived.");
  ASSERT_TRUE(handle_piece(vault, me, piece(1000000, 500000)));
  const std::string sha = hasher::sha256_hex(bytes);
  auto kept = handle_keep(vault, me, {id, sha});
  ASSERT_TRUE(kept) << kept.error();
  EXPECT_EQ((*kept)["version"], 1);
  EXPECT_EQ((*kept)["sha256"], sha);

  EXPECT_EQ(handle_list(vault, me).value().size(), 1u);
  EXPECT_TRUE(handle_list(vault, other).value().empty());
  EXPECT_EQ(handle_read(vault, other, {id, 0, 10}).error(), "No such backup.");
  std::string back;
  for (std::uint64_t at = 0;;) {
    const auto text = handle_read(vault, me, {id, at, 4u << 20}).value();
    auto chunk = seal::base64_decode(text.get<std::string>()).value();
    EXPECT_LE(chunk.size(), kLargestPiece);
    if (chunk.empty()) break;
    back.append(chunk.begin(), chunk.end());
    at += chunk.size();
  }
  EXPECT_TRUE(back == bytes) << "read back byte for byte";

  // A digest that differs discards the upload; a second version numbers on.
  const std::string second =
      handle_begin(vault, me, {"C:\\Docs\\a.bin", 3, "2026-01-01T00:00:00+00:00", {}}).value();
  ASSERT_TRUE(handle_piece(vault, me, {second, 0, seal::base64_encode(bytes_of("abc"))}));
  EXPECT_EQ(handle_keep(vault, me, {second, sha}).error(),
            "The backup's bytes are not the file's: it was not kept.");
  EXPECT_EQ(handle_keep(vault, me, {second, sha}).error(), "That backup is not under way.");
  const std::string third = handle_begin(vault, me, {"C:\\Docs\\a.bin", 3, std::nullopt, {}}).value();
  ASSERT_TRUE(handle_piece(vault, me, {third, 0, seal::base64_encode(bytes_of("abc"))}));
  EXPECT_EQ(handle_piece(vault, me, {third, 3, seal::base64_encode(bytes_of("d"))}).error(),
            "The file is larger than it was when the backup began.");
  EXPECT_EQ(handle_keep(vault, me, {third, hasher::sha256_hex(std::string_view("abc"))}).value()["version"],
            2);

  struct Case {
    BeginRequest request;
    std::string error;
  };
  const Case refused[] = {
      {{"C:\\Docs\\", 1, {}, {}}, "That is not a file's name."},
      {{std::string(1025, 'a'), 1, {}, {}}, "That is not a file's name."},
      {{"C:\\big.bin", kLargestFile + 1, {}, {}}, "Files larger than 100 MB are not backed up."},
  };
  for (const auto& c : refused) EXPECT_EQ(handle_begin(vault, me, c.request).error(), c.error);
  EXPECT_EQ(handle_begin(vault, "bad key!", {"C:\\a", 1, {}, {}}).error(), kBadAccount);
  for (int i = 0; i < 4; ++i) ASSERT_TRUE(handle_begin(vault, me, {"C:\\a", 1, {}, {}}));
  EXPECT_EQ(handle_begin(vault, me, {"C:\\a", 1, {}, {}}).error(),
            "Too many backups are being made at once. Try again in a moment.");

  EXPECT_EQ(handle_delete(vault, me, false, {id}).error(), kNeedsApproval);
  EXPECT_EQ(handle_delete(vault, other, true, {id}).error(), "No such backup.");
  EXPECT_EQ(handle_delete(vault, me, true, {id}).value()["id"], id);
  EXPECT_FALSE(fs::exists(temp / me / (id + ".bak")));
}

}  // namespace
}  // namespace app_lib::engine::backup_vault
