// Backups through the service's vault as the app makes them: the requests go
// straight to a vault in this process, as the service's dispatcher hands
// them over. A folder backed up, changed and backed up again, versions
// listed and an old one restored byte for byte with the keep rules; files
// that change while they are sent; pieces read back that do not decode or
// hash; restores through a link refused; the local store's versions moved
// across.
#include "engine/backup/service.h"

#include <sched.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <set>
#include <thread>

#include "engine/backup_vault/requests.h"
#include "engine/hasher.h"
#include "engine/trailing_hasher.h"
#include "net/pipe/pipe_settings.h"
#include "support/temp_folder.h"
#include "support/tree_facts.h"

namespace app_lib::engine::backup {
namespace {

namespace fs = std::filesystem;
using test_support::TempFolder;

class ServiceBackups : public ::testing::Test {
 protected:
  ServiceBackups() : vault_(temp_ / "vault") {
    ask_ = [this](protection_service::Request request) -> std::expected<json::Value, std::string> {
      // A folder's files go up several at once, as the service takes them.
      std::lock_guard lock(asking_);
      sent_.push_back(std::string(protection_service::request_op_name(request)));
      if (before_) before_(request);
      auto answered = backup_vault::handle_backup_request(vault_, account_, request);
      if (!answered) return std::unexpected(std::string("not a backup request"));
      if (*answered && after_) return after_(request, std::move(**answered));
      return *answered;
    };
  }
  std::string file(std::string_view name, std::string_view bytes) {
    return temp_.write(name, bytes).string();
  }
  std::vector<std::uint32_t> versions(const std::string& path) {
    std::vector<std::uint32_t> out;
    const auto kept = service_versions_of(ask_, path).value();
    for (const auto& k : kept) out.push_back(k.version);
    return out;
  }
  std::size_t count_sent(std::string_view op) const {
    return static_cast<std::size_t>(std::count(sent_.begin(), sent_.end(), op));
  }

  TempFolder temp_;
  backup_vault::BackupVault vault_;
  std::string account_ = "S-1-22-1-54321";
  std::mutex asking_;
  std::vector<std::string> sent_;
  std::function<void(const protection_service::Request&)> before_;
  std::function<json::Value(const protection_service::Request&, json::Value)> after_;
  Ask ask_;
};

TEST_F(ServiceBackups, AFolderBackedUpChangedAndAnOldVersionRestored) {
  const std::string a = file("docs/a.txt", "first a");
  std::string big(300000, '\0');
  for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 13);
  const std::string b = file("docs/b.bin", big);
  fs::create_directories(temp_ / "docs" / "sub");
  fs::create_symlink(a, temp_ / "docs" / "link.txt");
  auto made = service_back_up_directory(ask_, (temp_ / "docs").string());
  ASSERT_TRUE(made) << made.error();
  EXPECT_EQ(made->backed_up.size(), 2u) << "plain files only: no folder, no link";
  EXPECT_TRUE(made->not_backed_up.empty());
  EXPECT_EQ(count_sent("backup_piece"), 1u + 3u) << "300,000 bytes go in three pieces";
  for (const auto& e : made->backed_up) EXPECT_TRUE(e.backup_path.empty());

  file("docs/a.txt", "second a, longer");
  ASSERT_TRUE(service_back_up_file(ask_, a));
  EXPECT_EQ(versions(a), (std::vector<std::uint32_t>{1, 2}));
  EXPECT_EQ(service_list(ask_).value().size(), 3u);
  const auto totals = service_statistics(ask_).value();
  EXPECT_EQ(totals.total_files, 2u);
  EXPECT_EQ(totals.total_versions, 3u);
  EXPECT_TRUE(totals.is_protected);
  EXPECT_EQ(totals.all_kept_for_days, 7u);
  EXPECT_EQ(totals.backup_dir, "");
  app_lib::backup::BackupStatus status;
  status.files_backed_up = 99;
  ASSERT_TRUE(vault_counts_into(ask_, status));
  EXPECT_EQ(status.files_backed_up, 2u);
  EXPECT_EQ(status.versions, 3u);
  EXPECT_EQ(status.total_size_bytes, 7u + 300000u + 16u);
  EXPECT_EQ(status.latest_backup_at, service_versions_of(ask_, a).value().back().backed_up_at);

  // The old version back over bytes held nowhere: they are kept first as
  // version 3.
  file("docs/a.txt", "third a, never kept");
  auto restored = service_restore(ask_, a, 1u, true);
  ASSERT_TRUE(restored) << restored.error();
  EXPECT_EQ(TempFolder::read(a), "first a");
  EXPECT_EQ(restored->kept_as, 3u);
  EXPECT_TRUE(restored->kept_new);
  EXPECT_EQ(versions(a), (std::vector<std::uint32_t>{1, 2, 3}));
  // Again: the file in place already is version 1.
  const auto unchanged = service_restore(ask_, a, 1u, true).value();
  EXPECT_TRUE(unchanged.unchanged);
  EXPECT_EQ(unchanged.kept_as, 1u);
  // Version 2 over version 1's bytes: they are held already, nothing new.
  const auto back2 = service_restore(ask_, a, 2u, true).value();
  EXPECT_EQ(back2.kept_as, 1u);
  EXPECT_FALSE(back2.kept_new);
  EXPECT_EQ(TempFolder::read(a), "second a, longer");
  // Bytes held nowhere, not kept on request.
  file("docs/a.txt", "scribbled");
  EXPECT_TRUE(service_restore(ask_, a, std::nullopt, false).value().not_kept);
  EXPECT_EQ(TempFolder::read(a), "third a, never kept") << "the newest version";
  // A file that is gone comes back with its folder.
  fs::remove_all(temp_ / "docs");
  ASSERT_TRUE(service_restore(ask_, b, std::nullopt, true));
  EXPECT_TRUE(TempFolder::read(b) == big);

  EXPECT_EQ(service_restore(ask_, a, 9u, true).error(), "Version 9 not found");
  EXPECT_EQ(service_restore(ask_, "/nowhere/x", std::nullopt, true).error(), "No backup found for this file");
  EXPECT_EQ(service_delete_version(ask_, a, 9).error(), "Version 9 not found");
  ASSERT_TRUE(service_delete_version(ask_, a, 1));
  EXPECT_EQ(versions(a), (std::vector<std::uint32_t>{2, 3}));
}

// A folder's files go up several at once: every one is kept with its own
// bytes, the entries come in the folder's listing order, and progress counts
// each file once.
TEST_F(ServiceBackups, AFoldersFilesGoUpTogetherAndAreAnsweredInListingOrder) {
  std::vector<std::string> contents;
  for (int i = 0; i < 9; ++i) {
    std::string bytes(static_cast<std::size_t>(40000 * i + 1), '\0');
    for (std::size_t k = 0; k < bytes.size(); ++k) bytes[k] = static_cast<char>(k * (i + 3));
    file("many/f" + std::to_string(i) + ".bin", bytes);
  }
  const auto listed = plain_files_of((temp_ / "many").string(), StoreLimits{}.largest_file).value();
  std::vector<std::uint64_t> counts;
  std::mutex progress_mutex;
  auto made = service_back_up_directory(ask_, (temp_ / "many").string(), false,
                                        [&](std::uint64_t done, std::uint64_t total, const std::string&) {
                                          std::lock_guard lock(progress_mutex);
                                          counts.push_back(done);
                                          EXPECT_EQ(total, 9u);
                                        });
  ASSERT_TRUE(made) << made.error();
  ASSERT_EQ(made->backed_up.size(), listed.files.size());
  for (std::size_t i = 0; i < listed.files.size(); ++i) {
    EXPECT_EQ(made->backed_up.at(i).original_path, listed.files[i].string());
    const auto kept = service_versions_of(ask_, listed.files[i].string()).value();
    ASSERT_EQ(kept.size(), 1u);
    const auto back = read_version(ask_, kept[0]).value();
    EXPECT_TRUE(std::string(back.begin(), back.end()) == TempFolder::read(listed.files[i]))
        << listed.files[i];
  }
  EXPECT_EQ(counts, (std::vector<std::uint64_t>{1, 2, 3, 4, 5, 6, 7, 8, 9}));
}

// The pipe refuses a request past the account's share of its connections
// for a moment only: a folder's files, sent several at once, are each asked
// again and all kept and restored, none skipped for that refusal.
TEST_F(ServiceBackups, ARequestRefusedForTheAccountsShareIsAskedAgain) {
  for (int i = 0; i < 9; ++i) file("shared/f" + std::to_string(i) + ".txt", std::string(1000 + i, 'a' + i));
  auto refused = std::make_shared<std::atomic<int>>(0);
  const Ask crowded = [this, refused, n = std::make_shared<std::atomic<int>>(0)](
                          protection_service::Request request) -> std::expected<json::Value, std::string> {
    if (n->fetch_add(1) % 3 == 0) {
      refused->fetch_add(1);
      return std::unexpected(std::string(protection_service::pipe::kTooManyFromAccount));
    }
    return ask_(std::move(request));
  };
  const auto folder = (temp_ / "shared").string();
  auto made = service_back_up_directory(crowded, folder, false, {});
  ASSERT_TRUE(made) << made.error();
  EXPECT_EQ(made->backed_up.size(), 9u);
  EXPECT_TRUE(made->not_backed_up.empty());
  fs::rename(temp_ / "shared", temp_ / "shared.moved");
  auto restored = service_restore_folder(crowded, folder, true);
  ASSERT_TRUE(restored) << restored.error();
  EXPECT_EQ(restored->restored, 9u);
  EXPECT_GT(refused->load(), 9);
  for (int i = 0; i < 9; ++i)
    EXPECT_EQ(TempFolder::read(temp_ / "shared" / ("f" + std::to_string(i) + ".txt")),
              std::string(1000 + i, 'a' + i));
}

TEST_F(ServiceBackups, UploadsThatGoWrongAreAbandoned) {
  const std::string path = file("f.txt", "twelve bytes");
  // The file shrinks once the upload began.
  before_ = [&](const protection_service::Request& request) {
    if (request.is<protection_service::ops::BackupBegin>()) file("f.txt", "six b");
  };
  EXPECT_EQ(service_back_up_file(ask_, path).error(),
            "The file changed while it was being backed up. Try again.");
  EXPECT_EQ(count_sent("backup_abandon"), 1u);
  // It grows instead: the vault refuses the bytes past the size announced.
  file("f.txt", "twelve bytes");
  before_ = [&](const protection_service::Request& request) {
    if (request.is<protection_service::ops::BackupBegin>()) file("f.txt", "twelve bytes and more");
  };
  EXPECT_EQ(service_back_up_file(ask_, path).error(),
            "The file is larger than it was when the backup began.");
  EXPECT_EQ(count_sent("backup_abandon"), 2u);
  before_ = nullptr;
  EXPECT_TRUE(service_list(ask_).value().empty());

  // An empty file: begin, no piece, keep.
  sent_.clear();
  const std::string empty = file("empty.txt", "");
  ASSERT_TRUE(service_back_up_file(ask_, empty));
  EXPECT_EQ(sent_, (std::vector<std::string>{"backup_begin", "backup_keep"}));

  const struct {
    std::string path;
    std::string error;
  } refused[] = {{(temp_ / "nothing").string(), "No file was found at that path."},
                 {temp_.path().string(), "That is a folder. Back up one file at a time."}};
  for (const auto& c : refused) EXPECT_EQ(service_back_up_file(ask_, c.path).error(), c.error);
}

// A file of several pieces is read one piece ahead of the one being sent:
// whatever ends its upload early (a piece refused, the file growing or
// shrinking once the upload began) abandons it, and the reading stops.
TEST_F(ServiceBackups, AFileReadAheadStopsWhereItsUploadEnds) {
  const std::string whole(3 * kUploadPiece + 5, 'x');
  const struct {
    std::string at_begin;  // the file's bytes once the upload began
    int refused_piece;     // the piece the vault refuses (0: none)
    std::string error;
  } cases[] = {
      {whole, 2, "the vault refused"},
      {whole + "more", 0, "The file is larger than it was when the backup began."},
      {whole.substr(0, kUploadPiece + 1), 0, "The file changed while it was being backed up. Try again."},
  };
  for (const auto& c : cases) {
    const std::string path = file("big.bin", whole);
    sent_.clear();
    int pieces = 0;
    before_ = [&](const protection_service::Request& request) {
      if (request.is<protection_service::ops::BackupBegin>()) file("big.bin", c.at_begin);
    };
    const Ask ask = [&](protection_service::Request request) -> std::expected<json::Value, std::string> {
      if (request.is<protection_service::ops::BackupPiece>() && ++pieces == c.refused_piece) {
        std::lock_guard lock(asking_);
        sent_.push_back("refused piece");
        return std::unexpected(std::string("the vault refused"));
      }
      return ask_(std::move(request));
    };
    EXPECT_EQ(service_back_up_file(ask, path).error(), c.error);
    EXPECT_EQ(count_sent("backup_abandon"), 1u) << c.error;
    EXPECT_EQ(count_sent("backup_keep"), 0u) << c.error;
    before_ = nullptr;
    EXPECT_TRUE(service_list(ask_).value().empty()) << c.error;
  }
  // Read ahead to its end, the file is kept whole under its digest: hashed
  // behind the reading and the writing where that pays, and as each piece
  // goes on a single processor (and in a vault that does not hash behind).
  std::string varied(3 * kUploadPiece + 5, '\0');
  for (std::size_t i = 0; i < varied.size(); ++i) varied[i] = static_cast<char>(i * 7 + i / 4099);
  for (const bool one_processor : {false, true}) {
    const std::string path = file(one_processor ? "in-line.bin" : "behind.bin", varied);
    vault_.hash_behind = !one_processor;
    std::optional<std::expected<BackupEntry, std::string>> made;
    std::thread([&] {
      if (one_processor) {
        cpu_set_t set;
        CPU_ZERO(&set);
        ASSERT_EQ(sched_getaffinity(0, sizeof set, &set), 0);
        int first = 0;
        while (!CPU_ISSET(first, &set)) ++first;
        CPU_ZERO(&set);
        CPU_SET(first, &set);
        ASSERT_EQ(sched_setaffinity(0, sizeof set, &set), 0);
      }
      made = service_back_up_file(ask_, path);
    }).join();
    ASSERT_TRUE(made && *made) << (made ? made->error() : "not run");
    const auto kept = service_versions_of(ask_, path).value();
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_EQ(kept[0].sha256, hasher::sha256_hex(std::string_view(varied))) << one_processor;
    const auto back = read_version(ask_, kept[0]).value();
    EXPECT_TRUE(std::string(back.begin(), back.end()) == varied) << one_processor;
  }
  EXPECT_EQ(hasher::TrailingSha256::running(), 0u);
}

TEST_F(ServiceBackups, ReadBackIsCheckedBeforeAnythingIsWritten) {
  const std::string path = file("r.txt", "the kept bytes");
  ASSERT_TRUE(service_back_up_file(ask_, path));
  file("r.txt", "in place now");
  const struct {
    std::string answer;
    std::string error;
  } bad[] = {{"***", "The backup could not be read."},
             {"b3RoZXIgYnl0ZXMhIQ==", "The backup's bytes are not what was kept, so nothing was restored."}};
  for (const auto& c : bad) {
    after_ = [&](const protection_service::Request& request, json::Value answer) {
      return request.is<protection_service::ops::BackupRead>() ? json::Value(c.answer) : answer;
    };
    EXPECT_EQ(service_restore(ask_, path, std::nullopt, false).error(), c.error);
    EXPECT_EQ(TempFolder::read(path), "in place now");
  }
  after_ = nullptr;

  // The vault refuses to keep the content in place: nothing is restored.
  before_ = [&](const protection_service::Request& request) {
    if (request.is<protection_service::ops::BackupBegin>()) vault_.max_bytes = 0;
  };
  const auto not_kept = service_restore(ask_, path, std::nullopt, true).value();
  EXPECT_EQ(not_kept.could_not_keep, "Backup storage limit reached (2 GB). Remove old backups.");
  EXPECT_EQ(TempFolder::read(path), "in place now");
}

TEST_F(ServiceBackups, RestoresNeverGoThroughALink) {
  const std::string path = file("real/doc.txt", "mine");
  ASSERT_TRUE(service_back_up_file(ask_, path));
  fs::create_directories(temp_ / "elsewhere");
  fs::rename(temp_ / "real", temp_ / "real.moved");
  fs::create_symlink(temp_ / "elsewhere", temp_ / "real");
  const auto through = service_restore(ask_, path, std::nullopt, false);
  ASSERT_FALSE(through);
  EXPECT_TRUE(through.error().find("is reached through a link") != std::string::npos) << through.error();
  EXPECT_FALSE(fs::exists(temp_ / "elsewhere" / "doc.txt"));
  // Into a chosen folder reached through a link, or one that is a link.
  EXPECT_FALSE(service_restore_into(ask_, path, std::nullopt, temp_ / "real"));
  EXPECT_FALSE(service_restore_into(ask_, path, std::nullopt, temp_ / "real" / "."));
  EXPECT_FALSE(fs::exists(temp_ / "elsewhere" / "doc.txt"));
  auto into = service_restore_into(ask_, path, std::nullopt, temp_ / "real.moved");
  ASSERT_TRUE(into) << into.error();
  EXPECT_EQ(TempFolder::read(*into), "mine");
}

TEST_F(ServiceBackups, TheModeIsKeptWithTheVersionAndGivenBackOnRestore) {
  const mode_t mask = ::umask(077);
  for (const auto& [name, mode] : {std::pair{"run.sh", 0755u}, std::pair{"shared.txt", 0640u}}) {
    const std::string path = file(std::string("mine/") + name, "first");
    fs::permissions(path, fs::perms(mode));
    ASSERT_TRUE(service_back_up_file(ask_, path));
    const auto kept = service_versions_of(ask_, path).value();
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_EQ(kept.front().mode, mode) << name;
    file(std::string("mine/") + name, "changed");
    fs::permissions(path, fs::perms(0600));
    auto restored = service_restore(ask_, path, 1, false);
    ASSERT_TRUE(restored) << restored.error();
    EXPECT_EQ(TempFolder::read(path), "first");
    EXPECT_EQ(fs::status(path).permissions(), fs::perms(mode)) << name;
    fs::create_directories(temp_ / "elsewhere");
    auto into = service_restore_into(ask_, path, 1, temp_ / "elsewhere");
    ASSERT_TRUE(into) << into.error();
    EXPECT_EQ(fs::status(*into).permissions(), fs::perms(mode)) << name;
  }
  ::umask(mask);
}

TEST_F(ServiceBackups, AHomeFolderKeptBehindALinkStillRestores) {
  // The home folder itself reached through a link (a home kept on another
  // disk) is the computer's layout, not a redirection.
  fs::create_directories(temp_ / "disk" / "person");
  fs::create_symlink(temp_ / "disk" / "person", temp_ / "home");
  const char* before = std::getenv("HOME");
  const std::string kept = before ? before : "";
  ::setenv("HOME", (temp_ / "home").c_str(), 1);
  const std::string path = file("home/notes/doc.txt", "mine");
  ASSERT_TRUE(service_back_up_file(ask_, path));
  file("home/notes/doc.txt", "changed");
  auto restored = service_restore(ask_, path, std::nullopt, false);
  // A link below the home folder is still refused.
  fs::rename(temp_ / "disk" / "person" / "notes", temp_ / "disk" / "person" / "notes.moved");
  fs::create_symlink(temp_ / "disk" / "person" / "notes.moved", temp_ / "disk" / "person" / "notes");
  auto below = service_restore(ask_, path, std::nullopt, false);
  if (before)
    ::setenv("HOME", kept.c_str(), 1);
  else
    ::unsetenv("HOME");
  ASSERT_TRUE(restored) << restored.error();
  EXPECT_EQ(TempFolder::read(path), "mine");
  ASSERT_FALSE(below);
  EXPECT_TRUE(below.error().find("is reached through a link") != std::string::npos) << below.error();
}

TEST_F(ServiceBackups, TheLocalStoresVersionsMoveAcross) {
  auto local = BackupManager::open(temp_ / "data").value();
  const std::string a = file("m/a.txt", "one");
  ASSERT_TRUE(local.back_up_file(a));
  file("m/a.txt", "two");
  ASSERT_TRUE(local.back_up_file(a));
  const std::string gone = file("m/gone.txt", "lost");
  ASSERT_TRUE(local.back_up_file(gone));
  fs::remove(local.versions_of(gone)[0].backup_path);
  const auto outcome = move_local_versions(ask_, local);
  EXPECT_EQ(outcome.moved, 2u);
  EXPECT_EQ(outcome.not_moved, 1u);
  EXPECT_EQ(local.entries().size(), 1u) << "what did not move stays";
  const auto kept = service_versions_of(ask_, a).value();
  ASSERT_EQ(kept.size(), 2u);
  EXPECT_EQ(kept[0].sha256, hasher::sha256_hex(std::string_view("one")));
  EXPECT_EQ(kept[1].sha256, hasher::sha256_hex(std::string_view("two")));
}

// Past the most versions the vault keeps, every further file of a tree is a
// failure with the vault's sentence, and the files are no longer sent.
TEST_F(ServiceBackups, EveryFileTheVaultDoesNotKeepIsAFailureWithItsSentence) {
  vault_.max_versions = 3;
  // More files than the vault's places and the kept ones together, so that
  // some are left to be refused without being sent.
  const std::size_t files = 2 * backup_vault::kUploadsAtOnce + 8;
  for (std::size_t i = 0; i < files; ++i)
    file("tree/" + std::string(i % 2 ? "sub/" : "") + "f" + std::to_string(i), "bytes");
  auto made = service_back_up_directory(ask_, (temp_ / "tree").string(), true);
  ASSERT_TRUE(made) << made.error();
  EXPECT_EQ(made->backed_up.size(), 3u);
  ASSERT_EQ(made->not_backed_up.size(), files - 3);
  for (const auto& f : made->not_backed_up)
    EXPECT_EQ(f.error,
              "No more versions can be kept: there are 3, the most there can be. Delete some you no "
              "longer need.")
        << f.path;
  EXPECT_LE(count_sent("backup_begin"), 3u + backup_vault::kUploadsAtOnce)
      << "once the vault is full the rest are not sent";
}

// A tree put back from the vault holds every file with its bytes, mode and
// modification time and every folder with its mode and time, the empty one
// and the one holding only a sub-folder among them; the vault keeps the
// tree's folders on its disk; the vault's list is asked for once for the
// whole tree, not once a file.
TEST_F(ServiceBackups, AFoldersRestoreListsOnceAndGivesBackTimesAndModes) {
  const fs::path tree = temp_ / "tree";
  const auto files = test_support::make_dated_tree(tree);
  const auto before = test_support::tree_facts(tree);
  auto made = service_back_up_directory(ask_, tree.string(), true);
  ASSERT_TRUE(made) << made.error();
  ASSERT_EQ(made->backed_up.size(), files.size());
  backup_vault::BackupVault reloaded(temp_ / "vault");
  std::set<std::string> recorded;
  const auto kept = reloaded.list(account_);
  ASSERT_TRUE(kept) << kept.error();
  for (const auto& k : *kept)
    for (const auto& f : k.tree_folders) recorded.insert(f.path);
  EXPECT_TRUE(recorded.contains((tree / "private" / "empty").string()));
  EXPECT_TRUE(recorded.contains((tree / "archive").string()));
  fs::remove_all(tree);
  const auto lists = count_sent("backup_list");
  auto restored = service_restore_folder(ask_, tree.string(), true);
  ASSERT_TRUE(restored) << restored.error();
  EXPECT_EQ(count_sent("backup_list"), lists + 1);
  EXPECT_EQ(restored->restored, files.size());
  EXPECT_TRUE(restored->not_restored.empty());
  EXPECT_EQ(test_support::tree_facts(tree), before);

  // A sub-folder's restore gives back the folders inside it only.
  fs::remove_all(tree / "private" / "empty");
  fs::remove_all(tree / "archive");
  ASSERT_TRUE(service_restore_folder(ask_, (tree / "archive").string(), true));
  EXPECT_FALSE(fs::exists(tree / "private" / "empty"));
  const auto archive = test_support::tree_facts(tree / "archive");
  EXPECT_EQ(archive.at(""), before.at("archive"));
  EXPECT_EQ(archive.at("2019"), before.at("archive/2019"));

  // One file restored where its folder is gone: the folder comes back with
  // its mode and time.
  fs::remove_all(tree / "private" / "deeper");
  ASSERT_TRUE(service_restore(ask_, files[2].string(), std::nullopt, true));
  const auto deeper = test_support::tree_facts(tree / "private" / "deeper");
  EXPECT_EQ(deeper.at(""), before.at("private/deeper"));
  EXPECT_EQ(deeper.at("run.sh"), before.at("private/deeper/run.sh"));
  EXPECT_EQ(service_restore_folder(ask_, (temp_ / "elsewhere").string(), true).error(),
            "No backup found for this folder");
}

}  // namespace
}  // namespace app_lib::engine::backup
