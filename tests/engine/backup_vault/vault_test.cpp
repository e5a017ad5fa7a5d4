// The backup vault's storage layer: account keys, an account's store loaded
// with its leftovers tidied, the listing's order, and the room checks.
#include "engine/backup_vault/vault.h"

#include "engine/backup_vault/requests.h"
#include "engine/hasher.h"
#include "platform/fs/file_sync.h"
#include "store/seal/seal.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <functional>
#include <future>
#include <thread>

#include <map>
#include <mutex>
#include <numeric>
#include <set>

#include "support/failing_flush.h"
#include "support/temp_folder.h"

namespace app_lib::engine::backup_vault {
namespace {

namespace fs = std::filesystem;
using test_support::TempFolder;

// A version's record as the vault writes it, "{id}.json" beside its bytes.
void put_record(const TempFolder& temp, std::string_view folder, const KeptVersion& record) {
  temp.write(std::string(folder) + (folder.empty() ? "" : "/") + record.id + ".json", codec::to_text(record));
}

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
    put_record(temp, "S-1-5-21-1", k);
    temp.write("S-1-5-21-1/" + k.id + ".bak", "bytes");
  }
  temp.write("S-1-5-21-1/orphan.bak", "no record");
  temp.write("S-1-5-21-1/caught.json.new", "{\"id\":");
  put_record(temp, "S-1-5-21-1", version_of("lonely", "C:\\x", 1));
  put_record(temp, "S-1-5-21-1", version_of("other-id", "C:\\y", 1));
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
  EXPECT_FALSE(fs::exists(store / "caught.json.new")) << "a record a crash caught before it was named";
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
  user.recount();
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
  user.recount();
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

namespace vault_ops = protection_service::ops;

std::string base64_of(std::string_view text, std::size_t from = 0, std::size_t n = std::string::npos) {
  const std::string_view part = text.substr(from, n);
  return seal::base64_encode(
      std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(part.data()), part.size()));
}

// Sends the whole text as one new version of `path` and keeps it.
json::Value keep_text(BackupVault& vault, std::string_view account, const std::string& path,
                      std::string_view bytes, std::optional<std::uint32_t> restoring = std::nullopt,
                      std::optional<std::string> copy_time = std::nullopt) {
  const auto upload =
      handle_begin(vault, account, {path, bytes.size(), std::move(copy_time), restoring}).value();
  for (std::size_t at = 0; at < bytes.size(); at += kLargestPiece)
    EXPECT_TRUE(handle_piece(vault, account, {upload, at, base64_of(bytes, at, kLargestPiece)}));
  return handle_keep(vault, account, {upload, hasher::sha256_hex(bytes)}).value();
}

// A whole upload through the request handlers, as the dispatcher calls them:
// kept, listed, read back byte for byte, and out of every other account's
// reach; the faults an upload can meet.
TEST(BackupVaultRequests, AnUploadKeptReadBackAndKeptApart) {
  TempFolder temp;
  BackupVault vault(temp.path());
  const std::string me = "S-1-5-21-1001", other = "S-1-5-21-1002";
  std::string bytes(1500000, '\0');
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 7);
  const auto upload = handle_begin(vault, me, {"C:\\Docs\\a.bin", bytes.size(), std::nullopt, std::nullopt});
  ASSERT_TRUE(upload) << upload.error();
  const std::string id = upload->get<std::string>();
  auto piece = [&](std::size_t from, std::size_t n) {
    return vault_ops::BackupPiece{id, from, base64_of(bytes, from, n)};
  };
  EXPECT_EQ(handle_piece(vault, other, piece(0, 10)).error(), "That backup is not under way.");
  EXPECT_EQ(handle_piece(vault, me, piece(5, 10)).error(), "A piece of the backup came out of order.");
  EXPECT_EQ(handle_piece(vault, me, {id, 0, "not base64!"}).error(),
            "That piece of the backup could not be read.");
  EXPECT_EQ(handle_piece(vault, me, piece(0, kLargestPiece + 1)).error(), "That piece is too large.");
  EXPECT_EQ(handle_piece(vault, me, {"no-such-upload", 0, base64_of(bytes, 0, kLargestPiece + 1)}).error(),
            "That piece is too large.")
      << "the size is checked before the upload is looked up";
  ASSERT_TRUE(handle_piece(vault, me, piece(0, kLargestPiece)));
  EXPECT_EQ(handle_piece(vault, me, piece(0, kLargestPiece)).error(),
            "A piece of the backup came out of order.")
      << "the same piece twice";
  for (std::size_t at = kLargestPiece; at < 1000000; at += kLargestPiece)
    ASSERT_TRUE(handle_piece(vault, me, piece(at, std::min<std::size_t>(kLargestPiece, 1000000 - at))));
  EXPECT_EQ(handle_keep(vault, me, {id, std::string(64, '0')}).error(),
            "The backup ended before all of the file arrived.");
  EXPECT_EQ(handle_keep(vault, me, {id, std::string(64, '0')}).error(), "That backup is not under way.")
      << "a keep that fails ends the upload";

  const std::string sha = hasher::sha256_hex(bytes);
  auto kept = keep_text(vault, me, "C:\\Docs\\a.bin", bytes);
  EXPECT_EQ(kept["version"]["version"], 1);
  EXPECT_EQ(kept["version"]["sha256"], sha);
  EXPECT_TRUE(kept["removed"].is_null());
  const std::string kept_id = kept["version"]["id"].get<std::string>();

  EXPECT_EQ(handle_list(vault, me).value().size(), 1u);
  EXPECT_TRUE(handle_list(vault, other).value().empty());
  EXPECT_EQ(handle_read(vault, other, {kept_id, 0, 10}).error(), "No such backup.");
  std::string back;
  for (std::uint64_t at = 0;;) {
    const auto text = handle_read(vault, me, {kept_id, at, 5000000}).value();
    auto chunk = seal::base64_decode(text.get<std::string>()).value();
    EXPECT_LE(chunk.size(), kLargestRead);
    if (chunk.empty()) break;
    back.append(chunk.begin(), chunk.end());
    at += chunk.size();
  }
  EXPECT_TRUE(back == bytes) << "read back byte for byte";
  auto read_size = [&](std::uint64_t at) {
    return seal::base64_decode(handle_read(vault, me, {kept_id, at, 1048576}).value().get<std::string>())
        ->size();
  };
  EXPECT_EQ(read_size(1048576), 1500000u - 1048576);
  EXPECT_EQ(read_size(1500000), 0u) << "at the end: no bytes, no error";
  EXPECT_EQ(read_size(1 << 30), 0u);
  EXPECT_TRUE(handle_read(vault, me, {kept_id, 0, 0}).value().get<std::string>().empty());

  // A digest that differs discards the upload; one in capitals is accepted.
  const std::string second = handle_begin(vault, me, {"C:\\Docs\\a.bin", 3, std::nullopt, {}}).value();
  ASSERT_TRUE(handle_piece(vault, me, {second, 0, base64_of("abc")}));
  EXPECT_EQ(handle_keep(vault, me, {second, sha}).error(),
            "The backup's bytes are not the file's: it was not kept.");
  EXPECT_EQ(handle_keep(vault, me, {second, sha}).error(), "That backup is not under way.");
  EXPECT_EQ(handle_list(vault, me).value().size(), 1u) << "the refused version is not listed";
  const std::string third = handle_begin(vault, me, {"C:\\Docs\\a.bin", 3, std::nullopt, {}}).value();
  ASSERT_TRUE(handle_piece(vault, me, {third, 0, base64_of("abc")}));
  EXPECT_EQ(handle_piece(vault, me, {third, 3, base64_of("d")}).error(),
            "The file is larger than it was when the backup began.");
  std::string capitals = hasher::sha256_hex(std::string_view("abc"));
  for (char& c : capitals) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  const auto abc = handle_keep(vault, me, {third, capitals});
  ASSERT_TRUE(abc) << abc.error();
  EXPECT_EQ((*abc)["version"]["version"], 2);
  EXPECT_EQ((*abc)["version"]["sha256"], hasher::sha256_hex(std::string_view("abc")));
  // An empty file: no pieces at all.
  EXPECT_EQ(keep_text(vault, me, "C:\\Docs\\empty.txt", "")["version"]["size_bytes"], 0);

  struct Case {
    vault_ops::BackupBegin request;
    std::string error;
  };
  const Case refused[] = {
      {{"C:\\Docs\\", 1, {}, {}}, "That is not a file's name."},
      {{std::string(1025, 'a'), 1, {}, {}}, "That is not a file's name."},
      {{"   ", 1, {}, {}}, "That is not a file's name."},
      {{"C:\\a\tb", 1, {}, {}}, "That is not a file's name."},
      {{"C:\\a\nb", 1, {}, {}}, "That is not a file's name."},
      {{"C:\\big.bin", kLargestFile + 1, {}, {}}, "Files larger than 100 MB are not backed up."},
      {{"C:\\Docs\\a.bin", 1, {}, 9}, "Version 9 not found"},
  };
  for (const auto& c : refused) EXPECT_EQ(handle_begin(vault, me, c.request).error(), c.error) << c.error;
  const std::string longest = "C:\\" + std::string(1021, 'a');
  EXPECT_TRUE(handle_begin(vault, me, {longest, kLargestFile, {}, {}})) << "1,024 bytes and 100 MiB fit";
  EXPECT_EQ(handle_begin(vault, "bad key!", {"C:\\a", 1, {}, {}}).error(), kBadAccount);
  for (std::size_t i = 1; i < kUploadsAtOnce; ++i) ASSERT_TRUE(handle_begin(vault, me, {"C:\\a", 1, {}, {}}));
  EXPECT_EQ(handle_begin(vault, me, {"C:\\a", 1, {}, {}}).error(),
            "Too many backups are being made at once. Try again in a moment.");
  // Uploads not kept for 15 minutes are given up by the next begin.
  vault.monotonic = [] { return std::chrono::steady_clock::now() + kStaleUpload; };
  EXPECT_TRUE(handle_begin(vault, me, {"C:\\a", 1, {}, {}}));
  EXPECT_EQ(std::distance(fs::directory_iterator(temp / me / "incoming"), fs::directory_iterator()), 1)
      << "the stale part files are gone";
  EXPECT_TRUE(handle_abandon(vault, me, {"never-begun"})) << "abandoning an unknown upload is done";

  EXPECT_EQ(handle_delete(vault, other, {kept_id}).error(), "No such backup.");
  EXPECT_EQ(handle_delete(vault, me, {kept_id}).value()["id"], kept_id);
  EXPECT_EQ(handle_delete(vault, me, {kept_id}).error(), "No such backup.");
  EXPECT_FALSE(fs::exists(temp / me / (kept_id + ".bak")));
}

// The part file stays open between pieces: one removed (or replaced by
// another file under its name) ends the upload at the next piece or keep,
// and nothing of it is kept.
TEST(BackupVaultRequests, APartFileRemovedMidwayEndsItsUpload) {
  TempFolder temp;
  BackupVault vault(temp.path());
  const std::string me = "S-1-5-21-1001";
  struct Case {
    bool replaced;
    bool at_keep;
    std::string error;
  };
  const Case cases[] = {
      {false, false, "The backup could not be written: the part file is gone"},
      {true, false, "The backup could not be written: the part file is gone"},
      {false, true, "The backup could not be checked: the part file is gone"},
      {true, true, "The backup could not be checked: the part file is gone"},
  };
  for (const auto& c : cases) {
    const std::string id = handle_begin(vault, me, {"C:\\Docs\\p.bin", 6, std::nullopt, {}}).value();
    ASSERT_TRUE(handle_piece(vault, me, {id, 0, base64_of("abc")}));
    if (c.at_keep) {
      ASSERT_TRUE(handle_piece(vault, me, {id, 3, base64_of("def")}));
    }
    const fs::path part = temp.path() / me / "incoming" / (id + ".part");
    ASSERT_TRUE(fs::exists(part));
    fs::remove(part);
    if (c.replaced) std::ofstream(part) << "abcdef";
    if (c.at_keep) {
      EXPECT_EQ(handle_keep(vault, me, {id, hasher::sha256_hex(std::string_view("abcdef"))}).error(),
                c.error);
    } else {
      EXPECT_EQ(handle_piece(vault, me, {id, 3, base64_of("def")}).error(), c.error);
    }
    EXPECT_EQ(handle_keep(vault, me, {id, std::string(64, '0')}).error(), "That backup is not under way.");
    EXPECT_TRUE(handle_list(vault, me).value().empty());
  }
}

// An upload of more than one piece is hashed behind its writing, on a thread
// that ends with the upload: many small pieces in order are kept under the
// file's digest, a digest that differs is refused once the hashing has
// caught up, and an upload ended in any other way (abandoned, dropped as
// stale, a piece that cannot be written, a keep of too few bytes, the
// service stopping) leaves no thread and no part file behind.
TEST(BackupVaultRequests, AnUploadHashedBehindItsWritingEndsWithIt) {
  TempFolder temp;
  const std::string me = "S-1-5-21-1001";
  std::string bytes(50000, '\0');
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 13 + i / 101);
  const fs::path incoming = temp / me / "incoming";
  // Begins an upload of `bytes` and sends its first `n` bytes in pieces of
  // 1,000 bytes; its id.
  auto started = [&](BackupVault& vault, std::size_t n) {
    const std::string id = handle_begin(vault, me, {"C:\\Docs\\many.bin", bytes.size(), {}, {}}).value();
    for (std::size_t at = 0; at < n; at += 1000)
      EXPECT_TRUE(
          handle_piece(vault, me, {id, at, base64_of(bytes, at, std::min<std::size_t>(1000, n - at))}));
    return id;
  };
  {
    BackupVault vault(temp.path());
    vault.hash_behind = true;
    const std::string id = started(vault, bytes.size());
    const auto kept = handle_keep(vault, me, {id, hasher::sha256_hex(bytes)});
    ASSERT_TRUE(kept) << kept.error();
    EXPECT_EQ((*kept)["version"]["sha256"], hasher::sha256_hex(bytes));
    EXPECT_EQ(hasher::TrailingSha256::running(), 0u);
    const std::string kept_id = (*kept)["version"]["id"].get<std::string>();
    EXPECT_EQ(file_sha256_hex(temp / me / (kept_id + ".bak")).value(), hasher::sha256_hex(bytes));

    std::string other = bytes;
    other[49999] ^= 1;
    const std::string refused = started(vault, bytes.size());
    EXPECT_EQ(handle_keep(vault, me, {refused, hasher::sha256_hex(other)}).error(),
              "The backup's bytes are not the file's: it was not kept.");
    EXPECT_EQ(vault.list(me).value().size(), 1u);
    EXPECT_TRUE(fs::is_empty(incoming));
    EXPECT_EQ(hasher::TrailingSha256::running(), 0u);
  }

  struct Case {
    std::string how;
    std::function<void(BackupVault&, const std::string& id)> end;
  };
  const Case cases[] = {
      {"abandoned",
       [&](BackupVault& vault, const std::string& id) { ASSERT_TRUE(handle_abandon(vault, me, {id})); }},
      {"dropped as stale",
       [&](BackupVault& vault, const std::string&) {
         vault.monotonic = [] { return std::chrono::steady_clock::now() + kStaleUpload; };
         const std::string next = handle_begin(vault, me, {"C:\\Docs\\one.txt", 3, {}, {}}).value();
         ASSERT_TRUE(handle_abandon(vault, me, {next}));
       }},
      {"a piece not written",
       [&](BackupVault& vault, const std::string& id) {
         fs::remove(incoming / (id + ".part"));
         EXPECT_EQ(handle_piece(vault, me, {id, 20000, base64_of(bytes, 20000, 1000)}).error(),
                   "The backup could not be written: the part file is gone");
       }},
      {"kept too soon",
       [&](BackupVault& vault, const std::string& id) {
         EXPECT_EQ(handle_keep(vault, me, {id, hasher::sha256_hex(bytes)}).error(),
                   "The backup ended before all of the file arrived.");
       }},
      {"the service stopping", nullptr},
  };
  for (const auto& c : cases) {
    std::string id;
    {
      BackupVault vault(temp.path());
      vault.hash_behind = true;
      id = started(vault, 20000);
      ASSERT_EQ(hasher::TrailingSha256::running(), 1u) << c.how;
      if (c.end) {
        c.end(vault, id);
        EXPECT_EQ(hasher::TrailingSha256::running(), 0u) << c.how;
        EXPECT_TRUE(fs::is_empty(incoming)) << c.how;
        EXPECT_EQ(handle_piece(vault, me, {id, 20000, base64_of(bytes, 20000, 1000)}).error(),
                  "That backup is not under way.")
            << c.how;
      }
    }
    EXPECT_EQ(hasher::TrailingSha256::running(), 0u) << c.how;
    EXPECT_EQ(BackupVault(temp.path()).list(me).value().size(), 1u) << c.how;
    EXPECT_FALSE(fs::exists(incoming / (id + ".part"))) << c.how;
  }
}

// The app's copy time: kept in UTC when it reads and lies at most five
// minutes ahead, else the version carries its receiving time.
TEST(BackupVaultRequests, CopyTimes) {
  TempFolder temp;
  BackupVault vault(temp.path());
  const DateTime now = DateTime::from_civil(2026, 3, 1, 12, 0, 0);
  vault.wall = [now] { return now; };
  struct Case {
    std::string given;
    std::string kept;
  };
  const Case cases[] = {
      {"2026-03-01T12:04:00+00:00", "2026-03-01T12:04:00+00:00"},
      {"2026-03-01T12:06:00+00:00", "2026-03-01T12:00:00+00:00"},
      {"not a date", "2026-03-01T12:00:00+00:00"},
      {"2026-03-01 15:30:00.125+05:30", "2026-03-01T10:00:00.125+00:00"},
  };
  for (const auto& c : cases) {
    const auto kept = keep_text(vault, "S-1-5-21-7", "C:\\t.txt", c.given, std::nullopt, c.given);
    EXPECT_EQ(kept["version"]["backed_up_at"], c.kept) << c.given;
    EXPECT_EQ(kept["version"]["received_at"], "2026-03-01T12:00:00+00:00");
  }
}

// Sends the whole text as a new upload of `path`, every byte in, not kept yet.
std::string sent_whole(BackupVault& vault, std::string_view account, const std::string& path,
                       std::string_view bytes) {
  const auto upload = handle_begin(vault, account, {path, bytes.size(), std::nullopt, std::nullopt}).value();
  for (std::size_t at = 0; at < bytes.size(); at += kLargestPiece)
    EXPECT_TRUE(handle_piece(vault, account, {upload, at, base64_of(bytes, at, kLargestPiece)}));
  return upload.get<std::string>();
}

// Names in the account's folder (the incoming folder left out).
std::set<std::string> stored_names(const fs::path& folder) {
  std::set<std::string> names;
  for (const auto& e : fs::directory_iterator(folder))
    if (e.path().filename() != "incoming") names.insert(e.path().filename().string());
  return names;
}

// Two versions of one path kept at the same moment: the second is numbered
// while the first waits on its folder's flush, and both are kept under
// distinct numbers with their records on the disk.
TEST(BackupVaultRequests, VersionsOfOnePathKeptTogetherGetTheirOwnNumbers) {
  TempFolder temp;
  BackupVault vault(temp.path());
  const std::string me = "S-1-5-21-1001";
  std::promise<void> let_go;
  std::shared_future<void> released = let_go.get_future().share();
  std::atomic<int> flushes{0};
  vault.flush_folder = [&](const fs::path& folder) {
    if (flushes++ == 0) released.wait();
    return platform::fs::sync_folder(folder);
  };
  const std::string first = sent_whole(vault, me, "C:\\Docs\\same.txt", "first");
  const std::string second = sent_whole(vault, me, "C:\\Docs\\same.txt", "second");
  auto keep = [&](const std::string& upload, std::string_view bytes) {
    return std::async(std::launch::async, [&, upload, bytes] {
      return handle_keep(vault, me, {upload, hasher::sha256_hex(bytes)});
    });
  };
  auto first_kept = keep(first, "first");
  while (flushes.load() == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  auto second_kept = keep(second, "second");
  // The second's record is named before it waits for the flush after the
  // first one's.
  const fs::path folder = temp.path() / me;
  auto named = [&] {
    std::size_t n = 0;
    for (const auto& name : stored_names(folder)) n += name.ends_with(".bak") || name.ends_with(".json");
    return n;
  };
  for (int tries = 0; tries < 10000 && named() < 4; ++tries)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  EXPECT_EQ(named(), 4u) << "both versions' contents and records are named";
  EXPECT_TRUE(vault.list(me).value().empty()) << "neither is answered as kept before its flush";
  let_go.set_value();
  const auto a = first_kept.get(), b = second_kept.get();
  ASSERT_TRUE(a) << a.error();
  ASSERT_TRUE(b) << b.error();
  EXPECT_EQ((*a)["version"]["version"], 1);
  EXPECT_EQ((*b)["version"]["version"], 2);
  EXPECT_GE(flushes.load(), 2) << "the second waited for a flush that began after its own names";
  BackupVault reloaded(temp.path());
  const auto listed = reloaded.list(me).value();
  ASSERT_EQ(listed.size(), 2u);
  EXPECT_EQ(listed[0].version, 1u);
  EXPECT_EQ(listed[1].version, 2u);
  EXPECT_EQ(listed[0].sha256, hasher::sha256_hex(std::string_view("first")));
  EXPECT_EQ(listed[1].sha256, hasher::sha256_hex(std::string_view("second")));
  EXPECT_NE(listed[0].id, listed[1].id);
}

// A version kept alone flushes its own files; many kept while a flush runs
// share one flush of the file system in the round after it, each learning
// its outcome.
TEST(BackupVaultRequests, ContentsKeptTogetherShareOneFlush) {
  SharedFlush flushes(kContentsFlushedEach);
  const auto failed = [] { return std::expected<void, IoError>(std::unexpected(IoError::from_errno(EIO))); };
  std::atomic<int> own_runs{0}, whole_runs{0};
  const SharedFlush::Flush own_ok = [&]() -> std::expected<void, IoError> {
    ++own_runs;
    return {};
  };
  const SharedFlush::Flush whole_fails = [&] {
    ++whole_runs;
    return failed();
  };
  EXPECT_TRUE(flushes.flush(own_ok, whole_fails)) << "one alone: its own files";
  EXPECT_EQ(own_runs.load(), 1);
  EXPECT_EQ(whole_runs.load(), 0);

  std::promise<void> let_go;
  std::shared_future<void> released = let_go.get_future().share();
  std::atomic<bool> running{false};
  const SharedFlush::Flush blocking = [&]() -> std::expected<void, IoError> {
    running = true;
    released.wait();
    return {};
  };
  auto first = std::async(std::launch::async, [&] { return flushes.flush(blocking, whole_fails); });
  while (!running) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  constexpr int kMany = 12;
  std::vector<std::future<std::expected<void, IoError>>> many;
  for (int i = 0; i < kMany; ++i)
    many.push_back(std::async(std::launch::async, [&] { return flushes.flush(own_ok, whole_fails); }));
  // They join the round after the one running.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  let_go.set_value();
  EXPECT_TRUE(first.get());
  int covered_by_whole = 0;
  for (auto& one : many) {
    const auto result = one.get();
    if (!result) {
      EXPECT_EQ(result.error().os_code, EIO);
      ++covered_by_whole;
    }
  }
  EXPECT_GE(whole_runs.load(), 1) << "many waiting share the file system's flush";
  EXPECT_EQ(covered_by_whole + own_runs.load() - 1, kMany)
      << "every caller flushed once, one way or the other";
}

// What a begin and a keep count on follows the versions as they go: a
// number comes back once its version was deleted, a deleted version leaves
// room for another under the most there may be, and a begin refused for the
// disk's room holds no place.
TEST(BackupVaultRequests, NumbersAndLimitsFollowDeletesAndRefusals) {
  TempFolder temp;
  BackupVault vault(temp.path());
  const std::string me = "S-1-5-21-1001";
  vault.max_versions = 3;
  keep_text(vault, me, "C:\\Docs\\a.txt", "one");
  const auto two = keep_text(vault, me, "C:\\Docs\\a.txt", "two");
  keep_text(vault, me, "C:\\Docs\\b.txt", "bee");
  EXPECT_EQ(
      handle_begin(vault, me, {"C:\\Docs\\c.txt", 1, {}, {}}).error(),
      "No more versions can be kept: there are 3, the most there can be. Delete some you no longer need.");
  const std::string two_id = two["version"]["id"].get<std::string>();
  ASSERT_TRUE(handle_delete(vault, me, {two_id}));
  EXPECT_EQ(handle_read(vault, me, {two_id, 0, 10}).error(), "No such backup.");
  EXPECT_EQ(keep_text(vault, me, "C:\\Docs\\a.txt", "three")["version"]["version"], 2)
      << "the highest number deleted comes back";
  EXPECT_TRUE(handle_begin(vault, me, {"C:\\Docs\\b.txt", 1, {}, {}}).error().starts_with(kNoMoreVersions))
      << "three versions again: no room";
  vault.max_versions = 100;
  EXPECT_EQ(keep_text(vault, me, "C:\\Docs\\b.txt", "bee two")["version"]["version"], 2);
  // A store loaded again numbers on from what it holds.
  BackupVault reloaded(temp.path());
  EXPECT_EQ(keep_text(reloaded, me, "C:\\Docs\\a.txt", "four")["version"]["version"], 3);

  reloaded.keep_free = UINT64_MAX;
  for (std::size_t i = 0; i < kUploadsAtOnce + 1; ++i)
    EXPECT_EQ(handle_begin(reloaded, me, {"C:\\Docs\\d.txt", 1, {}, {}}).error(),
              "The disk is nearly full, so nothing more is backed up until it has more room.");
  reloaded.keep_free = 0;
  for (std::size_t i = 0; i < kUploadsAtOnce; ++i)
    EXPECT_TRUE(handle_begin(reloaded, me, {"C:\\Docs\\d.txt", 1, {}, {}})) << "no place was held";
  EXPECT_EQ(std::distance(fs::directory_iterator(temp / me / "incoming"), fs::directory_iterator()),
            static_cast<std::ptrdiff_t>(kUploadsAtOnce))
      << "a part file for each upload begun, none for those refused";
}

// After a keep of "C:\\Docs\\f.txt" that met a failing flush: the keep is
// refused with the flush's error, the folder holds what it held before (no
// contents, no record), no part file is left, only the version kept before
// is listed (after a reload too), and the number is free for the next one.
void expect_nothing_kept(BackupVault& vault, const std::string& me, const std::set<std::string>& before,
                         const Handled& kept, std::string_view bytes) {
  ASSERT_FALSE(kept);
  EXPECT_EQ(kept.error(), "The backup could not be kept: " + IoError::from_errno(EIO).display());
  const fs::path folder = vault.root() / me;
  EXPECT_EQ(stored_names(folder), before) << "no contents, no record";
  EXPECT_TRUE(fs::is_empty(folder / "incoming")) << "no part file";
  EXPECT_EQ(vault.list(me).value().size(), 1u);
  EXPECT_EQ(BackupVault(vault.root()).list(me).value().size(), 1u) << "a reload finds only the one before";
  EXPECT_EQ(keep_text(vault, me, "C:\\Docs\\f.txt", bytes)["version"]["version"], 1);
}

// A version whose folder cannot be flushed is answered as not kept and leaves
// neither its contents nor its record; its number is free for the next one.
TEST(BackupVaultRequests, AFolderFlushThatFailsKeepsNothing) {
  TempFolder temp;
  BackupVault vault(temp.path());
  const std::string me = "S-1-5-21-1001";
  keep_text(vault, me, "C:\\Docs\\other.txt", "kept before");
  const fs::path folder = temp.path() / me;
  const auto before = stored_names(folder);
  vault.flush_folder = [](const fs::path&) -> std::expected<void, IoError> {
    return std::unexpected(IoError::from_errno(EIO));
  };
  const std::string upload = sent_whole(vault, me, "C:\\Docs\\f.txt", "bytes");
  const auto kept = handle_keep(vault, me, {upload, hasher::sha256_hex(std::string_view("bytes"))});
  vault.flush_folder = [](const fs::path& f) { return platform::fs::sync_folder(f); };
  expect_nothing_kept(vault, me, before, kept, "bytes");
}

// A version whose contents or record cannot be flushed is answered as not
// kept, and neither file takes its name.
TEST(BackupVaultRequests, AFileFlushThatFailsKeepsNothing) {
  struct Case {
    const char* failing;  // the end of the name whose flush fails
  };
  for (const Case c : {Case{".part"}, Case{".json.new"}}) {
    SCOPED_TRACE(c.failing);
    TempFolder temp;
    BackupVault vault(temp.path());
    const std::string me = "S-1-5-21-1001";
    keep_text(vault, me, "C:\\Docs\\other.txt", "kept before");
    const auto before = stored_names(temp.path() / me);
    const std::string bytes(300000, 'b');
    const std::string upload = sent_whole(vault, me, "C:\\Docs\\f.txt", bytes);
    std::optional<Handled> kept;
    {
      test_support::FailingFileFlush failing(c.failing, EIO);
      kept = handle_keep(vault, me, {upload, hasher::sha256_hex(bytes)});
    }
    expect_nothing_kept(vault, me, before, *kept, bytes);
  }
}

// Many versions of a few paths kept from four threads at once, as the app
// sends a folder: whenever the folder's names are flushed, every record
// named there names contents that are whole and hash to its digest; each
// path's versions are numbered 1 to n without a gap; and the store loaded
// again lists every one of them as it was answered, with no file left over.
TEST(BackupVaultRequests, ManyVersionsKeptAtOnceLoadAgainWhole) {
  TempFolder temp;
  BackupVault vault(temp.path());
  const std::string me = "S-1-5-21-1001";
  const fs::path folder = temp.path() / me;
  std::mutex seen_mutex;
  std::vector<std::string> faults;
  vault.flush_folder = [&](const fs::path& f) {
    for (const auto& e : fs::directory_iterator(f)) {
      const std::string name = e.path().filename().string();
      if (!name.ends_with(".json")) continue;
      const auto record =
          codec::from_text<KeptVersion>(platform::fs::read_text_up_to(e.path(), 65536).value());
      const fs::path contents = f / (name.substr(0, name.size() - 5) + ".bak");
      if (!record || !fs::exists(contents) || file_sha256_hex(contents).value() != record->sha256) {
        std::lock_guard lock(seen_mutex);
        faults.push_back(name);
      }
    }
    return platform::fs::sync_folder(f);
  };
  constexpr int kThreads = 4, kEach = 12;
  std::vector<std::vector<json::Value>> answered(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kEach; ++i) {
        const std::string bytes = fmt::format("thread {} copy {} ", t, i) + std::string(1000 * i, 'x');
        answered[t].push_back(keep_text(vault, me, fmt::format("C:\\Docs\\{}.txt", i % 3), bytes));
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_TRUE(faults.empty()) << faults.front() << " named contents not wholly there";
  EXPECT_TRUE(fs::is_empty(folder / "incoming")) << "no part file is left";

  BackupVault reloaded(temp.path());
  const auto listed = reloaded.list(me).value();
  ASSERT_EQ(listed.size(), std::size_t{kThreads * kEach});
  std::map<std::string, std::vector<std::uint32_t>> numbers;
  for (const auto& k : listed) numbers[k.original_path].push_back(k.version);
  for (const auto& [path, got] : numbers) {
    std::vector<std::uint32_t> wanted(got.size());
    std::iota(wanted.begin(), wanted.end(), 1u);
    EXPECT_EQ(got, wanted) << path;
  }
  for (const auto& mine : answered) {
    for (const auto& kept : mine) {
      const std::string id = kept["version"]["id"].get<std::string>();
      auto it = std::find_if(listed.begin(), listed.end(), [&](const KeptVersion& k) { return k.id == id; });
      ASSERT_NE(it, listed.end()) << id;
      EXPECT_EQ(codec::to_value(*it), kept["version"]);
    }
  }
  for (const auto& name : stored_names(folder))
    EXPECT_TRUE(name.ends_with(".bak") || name.ends_with(".json")) << name << " left over";
}

// Sixteen versions kept at the same moment share the flushes of their
// contents and records (one flush of the file system for a round of many),
// unless other programs hold much for the disk: then each flushes its own
// files and none waits for the file system's flush. A keep answered as kept
// finds its record and contents named and whole as it returns, and the store
// loaded again lists exactly those; a keep whose flush failed is told so,
// and leaves neither file behind.
TEST(BackupVaultRequests, VersionsKeptInOneRoundAreWholeOrNotKept) {
  struct Case {
    const char* what;
    bool file_system_fails;           // the flush of the whole file system
    bool records_fail;                // each record's own flush
    std::optional<std::size_t> kept;  // how many are kept, when that is certain
    std::uint64_t bound = 0;          // bytes the system holds for the disks
  };
  constexpr std::size_t kAtOnce = kUploadsAtOnce;
  constexpr std::uint64_t kOthersWriting = kWholeFlushBoundAtMost + 1;
  for (const Case c :
       {Case{"nothing fails", false, false, kAtOnce},
        Case{"the file system's flush fails", true, false, std::nullopt},
        Case{"every flush of a record fails", true, true, 0},
        Case{"others write much: no flush of the file system", true, false, kAtOnce, kOthersWriting},
        Case{"others write much and the records' flushes fail", false, true, 0, kOthersWriting}}) {
    SCOPED_TRACE(c.what);
    TempFolder temp;
    BackupVault vault(temp.path());
    vault.bytes_bound_for_disk = [bound = c.bound] { return std::optional<std::uint64_t>(bound); };
    const std::string me = "S-1-5-21-1001";
    const fs::path folder = temp.path() / me;
    std::vector<std::string> uploads, texts;
    for (std::size_t i = 0; i < kAtOnce; ++i) {
      texts.push_back(fmt::format("copy {} ", i) + std::string(5000 * i, 'y'));
      uploads.push_back(sent_whole(vault, me, fmt::format("C:\\Docs\\{}.txt", i % 4), texts.back()));
    }
    std::optional<test_support::FailingFileSystemFlush> whole;
    std::optional<test_support::FailingFileFlush> records;
    if (c.file_system_fails) whole.emplace(EIO);
    if (c.records_fail) records.emplace(".json.new", EIO);
    std::promise<void> go;
    std::shared_future<void> started = go.get_future().share();
    std::vector<std::future<std::string>> keeps;
    for (std::size_t i = 0; i < kAtOnce; ++i) {
      keeps.push_back(std::async(std::launch::async, [&, i]() -> std::string {
        started.wait();
        const auto kept = handle_keep(vault, me, {uploads[i], hasher::sha256_hex(texts[i])});
        if (!kept)
          return kept.error() == "The backup could not be kept: " + IoError::from_errno(EIO).display()
                     ? ""
                     : "unexpected refusal: " + kept.error();
        // Named and whole as the keep returns.
        const std::string id = (*kept)["version"]["id"].get<std::string>();
        const auto record = codec::from_text<KeptVersion>(
            platform::fs::read_text_up_to(folder / (id + ".json"), 65536).value_or(""));
        if (!record || record->sha256 != hasher::sha256_hex(texts[i]) ||
            file_sha256_hex(folder / (id + ".bak")).value_or("") != record->sha256)
          return "kept without its files whole: " + id;
        return id;
      }));
    }
    go.set_value();
    std::set<std::string> kept_ids;
    for (auto& keep : keeps) {
      const std::string got = keep.get();
      ASSERT_FALSE(got.starts_with("unexpected") || got.starts_with("kept without")) << got;
      if (!got.empty()) kept_ids.insert(got);
    }
    whole.reset();
    records.reset();
    if (c.kept) {
      EXPECT_EQ(kept_ids.size(), *c.kept);
    }
    std::set<std::string> stored;
    for (const auto& id : kept_ids) stored.insert({id + ".bak", id + ".json"});
    EXPECT_EQ(stored_names(folder), stored) << "the files of the kept versions, none of the others";
    EXPECT_TRUE(fs::is_empty(folder / "incoming")) << "no part file is left";
    std::set<std::string> listed;
    const auto versions = BackupVault(temp.path()).list(me).value();
    for (const auto& k : versions) listed.insert(k.id);
    EXPECT_EQ(listed, kept_ids) << "a reload lists exactly the versions answered as kept";
  }
}

KeptVersion received_on(std::string id, std::string path, std::uint32_t n, DateTime at) {
  return KeptVersion{std::move(id),          std::move(path),       n, 1, std::string(64, 'b'),
                     at.to_rfc3339_offset(), at.to_rfc3339_offset()};
}

// The keep policy: everything of the last 7 days stays; of older versions, the
// 5 latest copies and the latest of each of the 5 latest weeks.
TEST(BackupVaultKeepPolicy, ThinsOldVersionsAndSparesTheProtectedOne) {
  TempFolder temp;
  const DateTime day0 = DateTime::from_civil(2026, 1, 1, 12, 0, 0);
  auto day = [&](int n) {
    DateTime t = day0;
    t.seconds += static_cast<std::int64_t>(n) * 86400;
    return t;
  };
  std::vector<KeptVersion> kept;
  for (int d = 1; d <= 60; ++d) {
    kept.push_back(
        received_on("v" + std::to_string(d), "C:\\daily.txt", static_cast<std::uint32_t>(d), day(d)));
    temp.write(kept.back().id + ".bak", "x");
    put_record(temp, "", kept.back());
  }
  kept.push_back(received_on("other", "C:\\once.txt", 1, day(1)));
  kept.back().received_at = "not a date";
  const auto removed = apply_keep_policy(temp.path(), kept, day(60), std::string_view("v2"));
  std::set<std::string> left;
  for (const auto& k : kept) left.insert(k.id);
  EXPECT_TRUE(left.contains("other")) << "a version whose receiving time does not read stays";
  EXPECT_TRUE(left.contains("v2")) << "the protected version stays";
  for (int d = 53; d <= 60; ++d) EXPECT_TRUE(left.contains("v" + std::to_string(d))) << d;
  // Days 1 to 52 are old (day 53 is exactly 7 days old and counts as old, but
  // is among the 5 latest old ones, days 49 to 53).
  for (int d = 49; d <= 53; ++d) EXPECT_TRUE(left.contains("v" + std::to_string(d))) << d;
  // The latest old version of each of the 5 latest weeks that hold old ones.
  std::map<std::int64_t, int> latest_of_week;
  for (int d = 1; d <= 53; ++d) latest_of_week[day(d).seconds / 604800] = d;
  int weeks = 0;
  std::set<int> kept_days;
  for (int d = 49; d <= 53; ++d) kept_days.insert(d);
  for (auto it = latest_of_week.rbegin(); it != latest_of_week.rend() && weeks < 5; ++it, ++weeks)
    kept_days.insert(it->second);
  kept_days.insert(2);
  for (int d = 1; d <= 53; ++d)
    EXPECT_EQ(left.contains("v" + std::to_string(d)), kept_days.contains(d)) << "day " << d;
  EXPECT_EQ(removed.size(), 53u - kept_days.size());
  for (const auto& gone : removed) EXPECT_FALSE(fs::exists(temp / (gone.id + ".bak"))) << gone.id;
  EXPECT_TRUE(apply_keep_policy(temp.path(), kept, day(60), std::nullopt).size() == 1u)
      << "only the no longer protected day 2 goes at the next run";
}

// Restoring with the content in place kept first: the upload that protects
// version 1 is kept and the policy run of that keep spares version 1.
TEST(BackupVaultKeepPolicy, TheVersionARestoreComesFromSurvivesItsKeep) {
  TempFolder temp;
  BackupVault vault(temp.path());
  const std::string me = "S-1-5-21-9";
  DateTime clock = DateTime::from_civil(2026, 1, 1, 0, 0, 0);
  vault.wall = [&clock] { return clock; };
  for (int n = 0; n < 7; ++n) {
    keep_text(vault, me, "C:\\r.txt", "same day " + std::to_string(n));
    clock.seconds += 60;
  }
  clock.seconds += 30 * 86400;
  const auto kept = keep_text(vault, me, "C:\\r.txt", "now", 1u);
  EXPECT_EQ(kept["version"]["version"], 8);
  EXPECT_EQ(kept["removed"], 2) << "the lowest removed version of the path";
  std::set<std::uint32_t> left;
  const auto listed = vault.list(me).value();
  for (const auto& v : listed) left.insert(v.version);
  EXPECT_EQ(left, (std::set<std::uint32_t>{1, 3, 4, 5, 6, 7, 8}));
  // No longer protected, version 1 goes at the next keep, whatever its path.
  keep_text(vault, me, "C:\\other.txt", "other");
  left.clear();
  for (const auto& v : vault.list(me).value_or(std::vector<KeptVersion>{}))
    if (v.original_path == "C:\\r.txt") left.insert(v.version);
  EXPECT_EQ(left, (std::set<std::uint32_t>{3, 4, 5, 6, 7, 8}));
}

// A keep passes over the old versions only once one of them can be thinned:
// six versions of a path, then keeps of other paths a second before the
// sixth turns old (five old ones all stay) and at the very second it does
// (the oldest of six goes), and after a reload.
TEST(BackupVaultKeepPolicy, AVersionIsThinnedTheMomentItsTurnComes) {
  TempFolder temp;
  const std::string me = "S-1-5-21-9";
  const DateTime start = DateTime::from_civil(2026, 3, 1, 0, 0, 0);
  DateTime clock = start;
  auto versions_of = [&](BackupVault& vault, std::string_view path) {
    std::set<std::uint32_t> out;
    const auto listed = vault.list(me).value();
    for (const auto& v : listed)
      if (v.original_path == path) out.insert(v.version);
    return out;
  };
  {
    BackupVault vault(temp.path());
    vault.wall = [&clock] { return clock; };
    for (int n = 0; n < 6; ++n) {
      keep_text(vault, me, "C:\\six.txt", "copy " + std::to_string(n));
      if (n < 5) clock.seconds += 60;
    }
    clock.seconds += kKeepAllSeconds - 1;
    keep_text(vault, me, "C:\\a.txt", "a");
    EXPECT_EQ(versions_of(vault, "C:\\six.txt"), (std::set<std::uint32_t>{1, 2, 3, 4, 5, 6}));
    clock.seconds += 1;
    keep_text(vault, me, "C:\\b.txt", "b");
    EXPECT_EQ(versions_of(vault, "C:\\six.txt"), (std::set<std::uint32_t>{2, 3, 4, 5, 6}));
  }
  // A reloaded vault knows when its versions turn old: the next keep a week
  // after "a" and "b" still thins, down to the five latest of "six".
  BackupVault vault(temp.path());
  vault.wall = [&clock] { return clock; };
  keep_text(vault, me, "C:\\six.txt", "copy 6");
  clock.seconds += kKeepAllSeconds;
  keep_text(vault, me, "C:\\c.txt", "c");
  EXPECT_EQ(versions_of(vault, "C:\\six.txt"), (std::set<std::uint32_t>{3, 4, 5, 6, 7}));
  const auto next = next_turning_old(vault.list(me).value(), clock);
  ASSERT_TRUE(next.has_value());
  EXPECT_EQ(next->seconds, clock.seconds + kKeepAllSeconds) << "\"c\" is the next to turn old";
  EXPECT_FALSE(next_turning_old({}, clock).has_value());
}

}  // namespace
}  // namespace app_lib::engine::backup_vault
