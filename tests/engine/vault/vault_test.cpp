// The quarantine vault: a file taken off the disk is held only encrypted and
// comes back byte for byte; the metadata is the record's exact compact JSON;
// damaged items, wrong keys and refused ids fail with the vault's sentences
// and lose nothing; keys are sealed, carried over from a plain key file, set
// aside when they do not open, and handed over as text; hostile files (folders,
// links, a name swapped in while the file is held) are never taken.
#include "engine/vault/vault.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <fstream>

#include "base/records/record.h"
#include "engine/hasher.h"
#include "engine/temp_folder.h"
#include "platform/system/paths.h"
#include "platform/fs/take_file.h"
#include "store/seal/seal.h"

namespace app_lib::engine::vault {
namespace {

namespace fs = std::filesystem;
using testing::TempFolder;

Bytes bytes_of(std::string_view text) {
  return Bytes(text.begin(), text.end());
}

std::string read_all(const fs::path& file) {
  return TempFolder::read(file);
}

// The stream is a temporary that closes at the end of the statement, so the bytes are on disk
// before the next line reads them. Truncating first matters when a long vault file is replaced by
// a short one: no old tail remains.
void write_all(const fs::path& file, std::string_view bytes) {
  std::ofstream(file, std::ios::binary | std::ios::trunc)
      .write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// A marked, varied content that spans several of the vault's 1 MiB chunks.
std::string sample_content(std::size_t size) {
  std::string out;
  out.reserve(size);
  // The seed is fixed, so two calls with the same size give the same bytes and a failure can be
  // repeated.
  std::uint32_t x = 12345;
  while (out.size() < size) {
    // The product overflows 32 bits and wraps, which is defined for unsigned numbers. The top byte
    // is taken because the low bits of such a generator repeat quickly. The first step gives
    // 3554416254, whose top byte is 211.
    x = x * 1103515245 + 12345;
    out.push_back(static_cast<char>(x >> 24));
  }
  const std::string mark = "EICAR-LIKE-MARKER-THAT-MUST-NEVER-BE-IN-THE-VAULT-FILE";
  // The mark is 54 bytes long. Shorter contents, such as the sizes 0, 1, 16 and 17 used below,
  // stay unmarked, since the copy would run past the end of the string.
  if (size >= mark.size()) std::copy(mark.begin(), mark.end(), out.begin());
  return out;
}

// Gives each test its own temporary tree: the vault lives in "app", the files to be taken in
// "files". The platform's folder settings are shared by the whole process, so they are redirected
// here and put back afterwards.
class VaultTest : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_ = platform::folders();
    platform::Folders mine = saved_;
    mine.data = temp_ / "machine";
    mine.user_config = temp_ / "config";
    platform::set_folders(mine);
    fs::create_directories(temp_ / "files");
    // Opening creates nothing on disk. The test of refused ids relies on this when it expects
    // "app" to be still missing, and a key file written after this line is still picked up on
    // first use.
    vault_ = Vault::open_app_vault(temp_ / "app");
  }
  // GoogleTest runs this after a failed assertion too, so the redirected folders do not leak into
  // the next test.
  void TearDown() override { platform::set_folders(saved_); }

  // Writing to a name already used replaces its content, so the loops below can take the same path
  // again and again under new ids.
  fs::path file(std::string_view name, std::string_view content) {
    const auto path = temp_ / "files" / name;
    write_all(path, content);
    return path;
  }
  // A restore's target: a new file at `path`, whatever the item's own path.
  static OpenTarget restored_into(const fs::path& path) {
    // The path is captured by value because the function's argument is gone by the time the vault
    // calls this. The item's own path is ignored, which keeps restored files out of the "files"
    // folder.
    return [path](const fs::path&) -> std::expected<platform::fs::NewFile, std::string> {
      // The bytes go to a uniquely named temporary file first. Nothing stands at `path` until
      // commit() is called, so a failed restore can be checked by looking for an empty folder.
      auto made = platform::fs::NewFile::create(path, 0600, platform::fs::NewFile::Temp::Unique);
      if (!made) return std::unexpected(made.error().display());
      return std::move(*made);
    };
  }
  // The SHA-256 of a text as lower-case hex.
  static std::string sha(std::string_view text) { return hasher::sha256_hex(text); }

  // Declared first and so destroyed last: the folder outlives the vault that works inside it.
  TempFolder temp_;
  platform::Folders saved_;
  std::shared_ptr<Vault> vault_;
};

TEST_F(VaultTest, QuarantinedFileIsGoneHeldOnlyEncryptedAndRestoresByteForByte) {
  // 3145805 bytes: three whole chunks of 1 MiB and a last one of 77 bytes, so the short final
  // chunk is covered as well.
  const std::string content = sample_content(3 * 1024 * 1024 + 77);
  const auto path = file("payload.exe", content);
  const std::string id = "0f8fad5b-d9cb-469f-a165-70867728950e";

  auto size = vault_->quarantine_if_unchanged(path, id, sha(content));
  ASSERT_TRUE(size) << size.error();
  EXPECT_EQ(*size, content.size());
  // symlink_status does not follow links, so even a dangling link left at the name would count as
  // existing and fail here.
  EXPECT_FALSE(fs::exists(fs::symlink_status(path)));
  EXPECT_TRUE(vault_->holds_item(id));

  const auto item = temp_ / "app" / "quarantine_vault";
  const std::string sealed = read_all(item / (id + ".vault"));
  // The vault file is the ciphertext, as long as the content, followed by a 16-byte tag: 3145805 +
  // 16 = 3145821. The nonce is kept in the metadata and adds nothing here.
  EXPECT_EQ(sealed.size(), content.size() + 16);
  EXPECT_EQ(sealed.find("EICAR-LIKE-MARKER"), std::string::npos);
  // A second probe, taken beyond the 54-byte mark, so generated bytes left in the clear would be
  // noticed too.
  EXPECT_EQ(sealed.find(content.substr(1000, 32)), std::string::npos);

  // The metadata is the record's compact JSON, keys in order.
  const std::string meta_text = read_all(item / (id + ".meta"));
  auto meta = codec::from_text<VaultMeta>(meta_text);
  ASSERT_TRUE(meta);
  // Parsing and writing again must give the same text, so a different key order, extra spacing or
  // an unknown field in the file would show up.
  EXPECT_EQ(meta_text, codec::to_text(*meta));
  // The path is pasted in without JSON escaping, so the temporary folder's path must hold no quote
  // or backslash. The search for spaces below likewise needs a path without any.
  EXPECT_TRUE(meta_text.starts_with(R"({"original_path":")" + path.string() + R"(","original_size":)" +
                                    std::to_string(content.size()) + R"(,"nonce":[)"));
  EXPECT_EQ(meta->nonce.size(), 12u);
  // The digest covers the sealed bytes, tag included, not the plain content, so damage can be told
  // without the key.
  EXPECT_EQ(meta->encrypted_hash, sha(sealed));
  EXPECT_EQ(meta_text.find(' '), std::string::npos);

  // The key is sealed for the person, never in the clear.
  EXPECT_TRUE(fs::exists(temp_ / "app" / ".vault_key.sealed"));
  EXPECT_FALSE(fs::exists(temp_ / "app" / ".vault_key"));

  auto restored = vault_->restore(id);
  ASSERT_TRUE(restored) << restored.error();
  EXPECT_EQ(restored->original_path, path);
  // Compared inside EXPECT_TRUE so that a mismatch does not print megabytes of binary, as
  // EXPECT_EQ would.
  EXPECT_TRUE(std::string(restored->bytes.begin(), restored->bytes.end()) == content);
  EXPECT_TRUE(vault_->holds_item(id)) << "restore alone keeps the item";

  // Taken before finish_restore, so the moment the vault notes is this one or slightly later. The
  // path still counts 29 seconds on and no longer at 31, which leaves about a second for
  // finish_restore itself to run.
  const auto before = std::chrono::steady_clock::now();
  vault_->finish_restore(id, path);
  EXPECT_FALSE(fs::exists(item / (id + ".vault")));
  EXPECT_FALSE(fs::exists(item / (id + ".meta")));
  EXPECT_TRUE(vault_->recently_restored(path, before + std::chrono::seconds(29)));
  EXPECT_FALSE(vault_->recently_restored(path, before + std::chrono::seconds(31)));
  EXPECT_FALSE(vault_->recently_restored(temp_ / "files" / "other.exe"));
}

// Files large enough to be read while earlier chunks are sealed and written
// come out as the small ones do: the vault file is ciphertext and tag with
// the digest its record names, a file changed since its scan stays in place,
// one byte changed in the vault is told, and the item opens byte for byte.
TEST_F(VaultTest, LargeFilesAreSealedAndOpenedAsSmallOnesAre) {
  // One byte below 8 MiB, exactly 8 MiB, and well above it: 8388607, 8388608 and 27262981 bytes.
  const std::size_t sizes[] = {(8u << 20) - 1, 8u << 20, (26u << 20) + 5};
  for (const std::size_t size : sizes) {
    const std::string content = sample_content(size);
    const auto path = file("large.bin", content);
    const std::string id = "large-" + std::to_string(size);
    std::string wrong = sha(content);
    // Changes the last of the 64 hex digits to another valid digit. The digest stays well formed,
    // so the refusal comes from the comparison and not from a malformed text.
    wrong[63] = wrong[63] == '0' ? '1' : '0';
    // The refusal has to be tried first, because a successful taking removes the file from its
    // path.
    EXPECT_EQ(vault_->quarantine_if_unchanged(path, id, wrong).error(), kChangedHere);
    EXPECT_EQ(read_all(path).size(), size) << "a changed file stays in place";

    auto taken = vault_->quarantine_if_unchanged(path, id, sha(content));
    ASSERT_TRUE(taken) << taken.error();
    EXPECT_EQ(*taken, size);
    EXPECT_FALSE(fs::exists(fs::symlink_status(path)));
    const auto item = temp_ / "app" / "quarantine_vault";
    std::string sealed = read_all(item / (id + ".vault"));
    EXPECT_EQ(sealed.size(), size + 16);
    auto meta = codec::from_text<VaultMeta>(read_all(item / (id + ".meta")));
    ASSERT_TRUE(meta);
    EXPECT_EQ(meta->encrypted_hash, sha(sealed));

    auto restored = vault_->restore(id);
    ASSERT_TRUE(restored) << restored.error();
    EXPECT_TRUE(std::string(restored->bytes.begin(), restored->bytes.end()) == content) << size;

    // Position size / 2 lies inside the ciphertext, ahead of the tag, and flipping one bit keeps
    // the length. The metadata is left alone, so its digest no longer fits and the answer is
    // kTampered.
    sealed[size / 2] = static_cast<char>(sealed[size / 2] ^ 1);
    write_all(item / (id + ".vault"), sealed);
    EXPECT_EQ(vault_->restore(id).error(), kTampered);
  }
}

// An item decrypted straight into a new file comes out byte for byte with
// its plain digest, at sizes around the cipher's tag and the chunks; one
// byte changed in the vault is told, and the new file is removed, never
// committed: no file at the target and no temporary file beside it.
TEST_F(VaultTest, RestoringIntoAFileWritesOnlyVerifiedBytes) {
  // The sealed files are 16 bytes longer than these sizes. Size 0 gives a file that is all tag, 16
  // and 17 sit on and just past one tag's length, and 9 MiB + 16 leaves 32 sealed bytes after the
  // last whole MiB.
  const std::size_t sizes[] = {0, 1, 16, 17, (1u << 20) + 3, (8u << 20) + 5, (9u << 20) + 16};
  const auto out_folder = temp_ / "out";
  fs::create_directories(out_folder);
  const auto target = restored_into(out_folder / "restored.bin");
  for (const std::size_t size : sizes) {
    SCOPED_TRACE(size);
    const std::string content = sample_content(size);
    const auto path = file("into-file.bin", content);
    const std::string id = "into-file-" + std::to_string(size);
    // Only success is tested here, not the count, so the empty file passes although the size
    // returned is 0.
    ASSERT_TRUE(vault_->read_for_quarantine(path, id));

    auto restored = vault_->restore_to_file(id, target);
    ASSERT_TRUE(restored) << restored.error();
    EXPECT_EQ(restored->original_path, path);
    EXPECT_EQ(restored->sha256, sha(content));
    // The vault hands back the verified but uncommitted file, and putting it at its target is the
    // caller's step.
    ASSERT_TRUE(restored->file->commit());
    EXPECT_TRUE(read_all(out_folder / "restored.bin") == content);
    EXPECT_TRUE(vault_->holds_item(id));
    // Clears the folder so that the emptiness check below sees just what the failing restore
    // leaves behind.
    fs::remove(out_folder / "restored.bin");

    const auto item = temp_ / "app" / "quarantine_vault" / (id + ".vault");
    std::string sealed = read_all(item);
    // With small sizes the middle byte falls in the tag: size 0 gives 16 sealed bytes and changes
    // byte 8. Size 17 gives 33 and changes byte 16, the last of the ciphertext. Both must be told
    // alike.
    sealed[sealed.size() / 2] = static_cast<char>(sealed[sealed.size() / 2] ^ 1);
    write_all(item, sealed);
    EXPECT_EQ(vault_->restore_to_file(id, target).error(), kTampered);
    EXPECT_TRUE(fs::is_empty(out_folder));
  }
}

// While it holds, no file of this process grows past `bytes`: a write that
// would is cut short and the next one fails, as on a full disk.
class FileSizeCap {
 public:
  explicit FileSizeCap(rlim_t bytes) {
    // Going past the limit raises SIGXFSZ, whose default action ends the process. Ignored, it lets
    // the write fail with an error that the vault can report.
    old_handler_ = std::signal(SIGXFSZ, SIG_IGN);
    ::getrlimit(RLIMIT_FSIZE, &old_);
    rlimit capped = old_;
    // Lowers just the soft limit. The hard limit stays as it was, so the destructor can raise the
    // soft one again without special rights.
    capped.rlim_cur = bytes;
    ::setrlimit(RLIMIT_FSIZE, &capped);
  }
  ~FileSizeCap() {
    ::setrlimit(RLIMIT_FSIZE, &old_);
    // The handler comes back after the limit is lifted. The other way round, a write between the
    // two steps could still end the process.
    std::signal(SIGXFSZ, old_handler_);
  }
  // A copy would restore the limit and the handler a second time when it is destroyed, possibly
  // while another cap is still meant to hold.
  FileSizeCap(const FileSizeCap&) = delete;
  FileSizeCap& operator=(const FileSizeCap&) = delete;

 private:
  rlimit old_{};
  void (*old_handler_)(int) = SIG_DFL;
};

// A write that fails part way, in one chunk at a time and with the steps
// overlapped, is told; the original stays whole where it was, and neither
// a vault file nor its record (nor a temporary file) is left behind. A
// restore into a file that cannot be written leaves no file at the target
// and keeps the item.
TEST_F(VaultTest, AWriteThatFailsPartWayLeavesNoHalfItemAndKeepsTheOriginal) {
  const auto folder = temp_ / "app" / "quarantine_vault";
  const auto out_folder = temp_ / "out";
  fs::create_directories(out_folder);
  const auto target = restored_into(out_folder / "restored.bin");
  struct Case {
    std::size_t size;
    rlim_t cap;
  };
  // The first file, 2097159 bytes, is cut exactly at 1 MiB, on a chunk's edge. The second,
  // 12582919 bytes, is cut at 9437187, three bytes into its tenth MiB. Both caps are below the
  // sealed size, so the write cannot finish.
  const Case cases[] = {{(2u << 20) + 7, 1u << 20}, {(12u << 20) + 7, (9u << 20) + 3}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.size);
    const std::string content = sample_content(c.size);
    const auto path = file("cut.bin", content);
    // Takes the file without and with the digest check. The id can be the same both times because
    // the failed attempt must leave no item under it.
    for (const bool checked : {false, true}) {
      std::expected<std::uint64_t, std::string> taken;
      {
        // The cap applies to the whole process, so it lives just for this call. The sample file
        // was written before it and the checks run after it.
        const FileSizeCap cap(c.cap);
        taken = checked ? vault_->quarantine_if_unchanged(path, "cut", sha(content))
                        : vault_->read_for_quarantine(path, "cut");
      }
      ASSERT_FALSE(taken);
      EXPECT_TRUE(taken.error().starts_with("Failed to write vault file: ")) << taken.error();
      EXPECT_TRUE(read_all(path) == content) << "the original stays whole";
      // is_empty throws for a missing folder, so this also shows that the vault's folder had been
      // made before the write failed.
      EXPECT_TRUE(fs::is_empty(folder)) << "no half item is left";
    }

    ASSERT_TRUE(vault_->quarantine_if_unchanged(path, "cut", sha(content)));
    std::expected<RestoredFile, std::string> restored;
    {
      const FileSizeCap cap(c.cap);
      restored = vault_->restore_to_file("cut", target);
    }
    ASSERT_FALSE(restored);
    EXPECT_TRUE(restored.error().starts_with("Failed to write restored file: ")) << restored.error();
    EXPECT_TRUE(fs::is_empty(out_folder));
    auto back = vault_->restore("cut");
    ASSERT_TRUE(back) << back.error();
    EXPECT_TRUE(std::string(back->bytes.begin(), back->bytes.end()) == content) << "the item is kept";
    // The next case expects an empty vault folder after its own failures, so this item has to go
    // first.
    ASSERT_TRUE(vault_->delete_item("cut"));
  }
}

TEST_F(VaultTest, EmptyFilesAndRepeatedIdsAndTheMemoryStore) {
  const auto empty = file("empty.txt", "");
  // Comparing the result with a number holds only if the call succeeded and the size matches, so
  // no separate success check is needed.
  ASSERT_EQ(vault_->read_for_quarantine(empty, "e1"), 0u);
  EXPECT_EQ(fs::file_size(temp_ / "app" / "quarantine_vault" / "e1.vault"), 16u);
  auto back = vault_->restore("e1");
  ASSERT_TRUE(back);
  EXPECT_TRUE(back->bytes.empty());

  ASSERT_TRUE(vault_->store_encrypted(temp_ / "a", bytes_of("first"), "same"));
  // Storing under an id already in use replaces both the bytes and the recorded path. The content
  // comes from memory, so neither "a" nor "b" has to exist on disk.
  ASSERT_TRUE(vault_->store_encrypted(temp_ / "b", bytes_of("second"), "same"));
  back = vault_->restore("same");
  ASSERT_TRUE(back);
  EXPECT_EQ(back->bytes, bytes_of("second"));
  EXPECT_EQ(back->original_path, temp_ / "b");

  // The file must still hold the bytes whose digest was recorded.
  const auto changed = file("changed.bin", "now different");
  EXPECT_EQ(
      vault_->quarantine_if_unchanged(changed, "c1", hasher::sha256_hex(bytes_of("as scanned"))).error(),
      kChangedHere);
  // The refused attempt left "c1" free and the file in place, so the same call with the right
  // digest succeeds. "now different" is 13 bytes long.
  EXPECT_EQ(vault_->quarantine_if_unchanged(changed, "c1", hasher::sha256_hex(bytes_of("now different"))),
            13u);
}

TEST_F(VaultTest, IdsAndKeyTextsAreCheckedBeforeAnyFileIsTouched) {
  // One character over the limit of 64, none at all, then a space, a dot, a slash, an underscore
  // and a non-ASCII letter. An id becomes part of a file name, so a dot or slash would change
  // which file is meant.
  for (const std::string& bad : {std::string(65, 'a'), std::string(), std::string("a b"), std::string("a.b"),
                                std::string("a/b"), std::string("a_b"), std::string("caf\xc3\xa9")}) {
    EXPECT_EQ(vault_->parse_item_id(bad).error(), kBadItemId) << bad;
    EXPECT_EQ(vault_->store_encrypted(temp_ / "x", bytes_of("x"), bad).error(), kBadItemId) << bad;
    EXPECT_FALSE(vault_->holds_item(bad));
  }
  // Exactly 64 characters is still allowed, and letters beyond hexadecimal are too; importing is
  // stricter, as shown below.
  EXPECT_TRUE(vault_->parse_item_id(std::string(32, 'Z') + std::string(32, '7')));
  EXPECT_FALSE(fs::exists(temp_ / "app")) << "nothing was touched";

  const std::string key(64, 'a');
  // The reader and the owner test both answer without complaint, so the refusals below must come
  // from the checks of the id and the key.
  const auto never = [](const std::string&) -> std::expected<Bytes, std::string> { return Bytes{}; };
  const auto anyone = [](const fs::path&) { return true; };
  EXPECT_EQ(vault_->import_item("abc-g", key, never, anyone).error(), kBadItemId)
      << "imported ids are hexadecimal";
  // Too short, too long, then two of the right length. The last is 62 letters plus a two-byte
  // character, 64 bytes in all, so a check of the length alone would let it pass.
  for (const std::string& bad : {std::string(63, 'a'), std::string(65, 'a'), std::string(63, 'a') + "x",
                                std::string(62, 'a') + "\xc3\xa9"}) {
    EXPECT_EQ(vault_->import_item("abc", bad, never, anyone).error(), kBadKey);
  }
  EXPECT_EQ(key_from_text(key_text(Bytes(32, 0xAB))).value(), Bytes(32, 0xAB));
}

TEST_F(VaultTest, DamagedItemsFailWithTheVaultsSentenceAndKeepTheirFiles) {
  const auto folder = temp_ / "app" / "quarantine_vault";
  // Each case gets a new item of its own, so damage from one cannot explain the result of another.
  // The pair returned is the vault file and its metadata.
  auto fresh = [&](const std::string& id) {
    EXPECT_TRUE(vault_->store_encrypted(temp_ / "orig.exe", bytes_of("malicious bytes here"), id));
    return std::pair(folder / (id + ".vault"), folder / (id + ".meta"));
  };
  auto meta_of = [](const fs::path& f) { return codec::from_text<VaultMeta>(read_all(f)).value(); };

  struct Case {
    const char* name;
    std::function<void(const fs::path&, const fs::path&)> damage;
    std::string expected_start;
  };
  const std::vector<Case> cases = {
      {"one byte of the ciphertext",
       [](const fs::path& v, const fs::path&) {
         std::string s = read_all(v);
         s[3] ^= 1;
         write_all(v, s);
       },
       std::string(kTampered)},
      {"the tag and the hash together",
       [&](const fs::path& v, const fs::path& m) {
         std::string s = read_all(v);
         // The last byte belongs to the tag. The digest in the metadata is made to fit again
         // below, so that check passes and the cipher's own verification has to refuse.
         s.back() ^= 1;
         write_all(v, s);
         auto meta = meta_of(m);
         meta.encrypted_hash = sha(s);
         write_all(m, codec::to_text(meta));
       },
       "Decryption failed: "},
      {"a nonce of 11 numbers",
       [&](const fs::path&, const fs::path& m) {
         auto meta = meta_of(m);
         meta.nonce.pop_back();
         write_all(m, codec::to_text(meta));
       },
       std::string(kBadNonce)},
      {"a nonce of 16 numbers",
       [&](const fs::path&, const fs::path& m) {
         auto meta = meta_of(m);
         // Adds four zeros to the 12 numbers. The first 12 are still right, so a vault that just
         // ignored the rest would open the item.
         meta.nonce.resize(16);
         write_all(m, codec::to_text(meta));
       },
       std::string(kBadNonce)},
      {"an upper-case hash",
       [&](const fs::path&, const fs::path& m) {
         auto meta = meta_of(m);
         // The digest names the same value in upper case, yet it must be refused: the comparison
         // is of the exact text.
         std::transform(meta.encrypted_hash.begin(), meta.encrypted_hash.end(), meta.encrypted_hash.begin(),
                        ::toupper);
         write_all(m, codec::to_text(meta));
       },
       std::string(kTampered)},
      {"a shortened vault file",
       [&](const fs::path& v, const fs::path& m) {
         write_all(v, "short");
         auto meta = meta_of(m);
         // The digest is made to match the five bytes, so the failure comes from opening them:
         // they are fewer than the 16 of a tag.
         meta.encrypted_hash = sha("short");
         write_all(m, codec::to_text(meta));
       },
       "Decryption failed: "},
      {"metadata that is not a record",
       [](const fs::path&, const fs::path& m) { write_all(m, "{\"original_path\":1}"); },
       "Failed to parse meta: "},
      {"trailing text after the record",
       [&](const fs::path&, const fs::path& m) { write_all(m, read_all(m) + " x"); },
       "Failed to parse meta: "},
  };
  ASSERT_TRUE(vault_->store_encrypted(temp_ / "keep.exe", bytes_of("unrelated item"), "keep"));
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const std::string id = "d" + std::to_string(i);
    auto [v, m] = fresh(id);
    cases[i].damage(v, m);
    auto opened = vault_->restore(id);
    ASSERT_FALSE(opened) << cases[i].name;
    EXPECT_TRUE(opened.error().starts_with(cases[i].expected_start))
        << cases[i].name << ": " << opened.error();
    EXPECT_TRUE(fs::exists(v) && fs::exists(m)) << cases[i].name << ": the item stays in the vault";
  }
  EXPECT_EQ(vault_->restore("keep")->bytes, bytes_of("unrelated item")) << "other items are untouched";

  // A vault file without its metadata.
  fs::remove(folder / "keep.meta");
  // An item counts as held while its vault file exists, even without metadata. It can therefore
  // still be found and deleted, though not opened.
  EXPECT_TRUE(vault_->holds_item("keep"));
  EXPECT_EQ(vault_->restore("keep").error(), "Vault metadata not found");
  EXPECT_TRUE(vault_->delete_item("keep"));
  EXPECT_FALSE(vault_->holds_item("keep"));
  EXPECT_EQ(vault_->restore("keep").error(), "Vault file not found");
  EXPECT_TRUE(vault_->delete_item("keep")) << "missing files are no error";
}

TEST_F(VaultTest, TheServiceSetsAnUnreadableKeyAsideAndEarlierItemsNoLongerOpen) {
  const auto seal = [](std::span<const std::uint8_t> data) {
    return seal::protect(seal::Scope::Machine, data, {});
  };
  const auto unseal = [](std::span<const std::uint8_t> data) {
    return seal::unprotect(seal::Scope::Machine, data, {});
  };
  const auto base = temp_ / "service";
  auto first = Vault::load_or_create_key(base, seal, unseal);
  ASSERT_TRUE(first) << first.error();
  EXPECT_TRUE((*first)->in_service());
  ASSERT_TRUE((*first)->store_encrypted("/home/a/x.exe", bytes_of("flagged"), "s1"));
  // The same folder opens with the same sealed key.
  auto again = Vault::load_or_create_key(base, seal, unseal);
  ASSERT_TRUE(again);
  // This second instance has to unseal the key from disk, so opening the item shows that the key
  // was kept and not made anew.
  EXPECT_EQ((*again)->restore("s1")->bytes, bytes_of("flagged"));

  // A key sealed on another computer does not open here.
  write_all(base / ".vault_key.sealed", "sealed elsewhere");
  auto fresh = Vault::load_or_create_key(base, seal, unseal);
  ASSERT_TRUE(fresh) << fresh.error();
  std::vector<std::string> aside;
  for (const auto& entry : fs::directory_iterator(base)) {
    const std::string name = entry.path().filename().string();
    if (name.starts_with(".vault_key.sealed.unreadable-")) aside.push_back(name);
  }
  ASSERT_EQ(aside.size(), 1u);
  // The name ends in a suffix of 32 characters after the dash, so keys set aside at different
  // times can stand side by side.
  EXPECT_EQ(aside[0].size(), std::string(".vault_key.sealed.unreadable-").size() + 32);
  EXPECT_EQ(read_all(base / aside[0]), "sealed elsewhere") << "never overwritten";
  EXPECT_NE(read_all(base / ".vault_key.sealed"), "sealed elsewhere");
  auto lost = (*fresh)->restore("s1");
  ASSERT_FALSE(lost);
  // The item's files were not touched, so digest and metadata still fit. It fails at decryption
  // because the new key is not the one it was sealed with.
  EXPECT_TRUE(lost.error().starts_with("Decryption failed: ")) << lost.error();
  EXPECT_FALSE((*fresh)->tidy()) << "the service's vault is never tidied";
}

TEST_F(VaultTest, APlainKeyFileIsSealedOnFirstUseAndItsItemsStillOpen) {
  const Bytes key(32, 0x5A);
  fs::create_directories(temp_ / "app");
  // The plain key file holds the 32 raw bytes, not the hexadecimal text that hand_over gives out.
  write_all(temp_ / "app" / ".vault_key", std::string(key.begin(), key.end()));
  ASSERT_TRUE(vault_->store_encrypted(temp_ / "f", bytes_of("under the old key"), "b1"));
  EXPECT_FALSE(fs::exists(temp_ / "app" / ".vault_key"));
  EXPECT_TRUE(fs::exists(temp_ / "app" / ".vault_key.sealed"));
  const auto folder = temp_ / "app" / "quarantine_vault";
  // Opens the stored files with the original key, outside the vault object. This would fail if the
  // vault had made a new key instead of carrying the old one over.
  auto opened = decrypt_verified(key, read_all(folder / "b1.meta"), bytes_of(read_all(folder / "b1.vault")));
  ASSERT_TRUE(opened) << opened.error();
  EXPECT_EQ(opened->bytes, bytes_of("under the old key"));
  // A new process reads the sealed key.
  EXPECT_EQ(Vault::open_app_vault(temp_ / "app")->restore("b1")->bytes, bytes_of("under the old key"));
  auto handed = vault_->hand_over();
  ASSERT_TRUE(handed);
  EXPECT_EQ(handed->key, key_text(key));

  // The service imports the item under its own key, asking the owner test.
  const auto read = [&](const std::string& name) -> std::expected<Bytes, std::string> {
    // The importing side asks for files by name, and this function looks them up in the folder
    // that was handed over.
    return bytes_of(read_all(fs::path(handed->vault_dir) / name));
  };
  auto service = Vault::load_or_create_key(
      temp_ / "service", [](auto data) { return seal::protect(seal::Scope::Machine, data, {}); },
      [](auto data) { return seal::unprotect(seal::Scope::Machine, data, {}); });
  ASSERT_TRUE(service);
  // The owner test is asked about the item's original path. Its refusal leaves nothing in the way,
  // so the same id can be imported on the next try.
  EXPECT_EQ((*service)->import_item("b1", handed->key, read, [](const fs::path&) { return false; }).error(),
            "That file belongs to another user on this computer.");
  ASSERT_TRUE((*service)->import_item("b1", handed->key, read, [](const fs::path&) { return true; }));
  EXPECT_EQ((*service)->restore("b1")->bytes, bytes_of("under the old key"));
  EXPECT_NE(read_all(temp_ / "service" / "quarantine_vault" / "b1.vault"), read_all(folder / "b1.vault"));
}

TEST_F(VaultTest, TidyRemovesOnlyAnEmptyVault) {
  EXPECT_TRUE(vault_->tidy()) << "no folder and no key";
  ASSERT_TRUE(vault_->store_encrypted(temp_ / "f", bytes_of("x"), "t1"));
  // The key must stay while an item exists, since without it the item could not be opened again.
  EXPECT_FALSE(vault_->tidy());
  EXPECT_TRUE(fs::exists(temp_ / "app" / ".vault_key.sealed"));
  ASSERT_TRUE(vault_->delete_item("t1"));
  EXPECT_TRUE(vault_->tidy());
  EXPECT_FALSE(fs::exists(temp_ / "app" / "quarantine_vault"));
  EXPECT_FALSE(fs::exists(temp_ / "app" / ".vault_key.sealed"));
  // Carries on with the same object after its folder and key were removed, so the vault must make
  // both again and not rely on what it had before.
  ASSERT_TRUE(vault_->store_encrypted(temp_ / "f", bytes_of("y"), "t2")) << "usable again with a new key";
  EXPECT_EQ(vault_->restore("t2")->bytes, bytes_of("y"));
}

TEST_F(VaultTest, HostileFilesAreNeverTakenAndLoseNothing) {
  const auto real = file("real.exe", "the real bytes");
  const auto folder = temp_ / "files" / "a-folder";
  fs::create_directories(folder);
  const auto link = temp_ / "files" / "link.exe";
  fs::create_symlink(real, link);
  fs::create_directories(temp_ / "elsewhere");
  write_all(temp_ / "elsewhere" / "inner.exe", "inner");
  fs::create_directory_symlink(temp_ / "elsewhere", temp_ / "files" / "via-link");

  EXPECT_EQ(vault_->read_for_quarantine(folder, "h1").error(),
            folder.string() + " is a folder or a link, not a file; left alone");
  EXPECT_EQ(vault_->read_for_quarantine(link, "h2").error(),
            link.string() + " is a folder or a link, not a file; left alone");
  // Here the last name is an ordinary file but a folder on the way is a link. The refusal comes
  // from reading, with a different sentence than for a link as the last name.
  auto through = vault_->read_for_quarantine(temp_ / "files" / "via-link" / "inner.exe", "h3");
  ASSERT_FALSE(through);
  EXPECT_TRUE(through.error().starts_with("Failed to read file for quarantine: ")) << through.error();
  EXPECT_EQ(vault_->quarantine_if_unchanged(real, "h4", sha("other bytes")).error(), kChangedHere);
  EXPECT_EQ(vault_->quarantine_file(real, "h4", sha("the real bytes")), 14u)
      << "the app's vault takes what the service's vault would too";
  // The target was taken just above, so the link now dangles. is_symlink looks at the link itself,
  // whereas exists would follow it and answer false.
  EXPECT_TRUE(fs::is_symlink(link));
  EXPECT_TRUE(fs::exists(temp_ / "elsewhere" / "inner.exe"));
  for (const char* id : {"h1", "h2", "h3"}) EXPECT_FALSE(vault_->holds_item(id));
}

// The same-inode check: a name swapped for another file while the first is
// held is put back and the taking refused.
TEST(HeldFileTest, ANameSwappedWhileHeldIsPutBackAndRefused) {
  TempFolder temp;
  const auto path = temp.write("target.exe", "what was read");
  auto held = platform::take::HeldFile::open(path);
  ASSERT_TRUE(held);
  temp.write("decoy", "swapped in");
  // The rename replaces "target.exe" in one step. The held file has lost its name but is still
  // open, so path and handle now mean different files.
  fs::rename(temp / "decoy", path);
  auto staged = held->stage(temp / "staging", ".staging", "x.taking");
  ASSERT_FALSE(staged);
  EXPECT_EQ(staged.error().kind, platform::take::Refusal::Replaced);
  EXPECT_EQ(TempFolder::read(path), "swapped in") << "the swapped-in file is back at its name";

  // Held and staged, then dropped without removal: the name comes back.
  const auto other = temp.write("other.exe", "kept");
  {
    auto again = platform::take::HeldFile::open(other);
    ASSERT_TRUE(again);
    // Staging moves the file away from its name. `again` still owns it, and its destructor at the
    // end of this block puts it back.
    ASSERT_TRUE(again->stage(temp / "staging", ".staging", "y.taking"));
    EXPECT_FALSE(fs::exists(other));
  }
  EXPECT_EQ(TempFolder::read(other), "kept");
  struct stat st {};
  ASSERT_EQ(::stat((temp / "staging").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u) << "the staging folder is private";
}

}  // namespace
}  // namespace app_lib::engine::vault
