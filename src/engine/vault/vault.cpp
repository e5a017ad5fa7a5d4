/*
 * Keeps files encrypted with AES-256-GCM in a folder, each as a ciphertext file ending in its tag
 * plus a metadata file with the original path, size, nonce and SHA-256 of the ciphertext file.
 * Storing goes through begin_store for key and nonce, encrypt_stream for the bytes and commit_item
 * for the renames; reading goes through open_item and decrypt_stream, which checks that hash and
 * then the tag. One key serves all new items: it lives sealed on disk and in memory behind key_,
 * whose lock the storing methods hold until they are done. A restored item stays in the vault
 * until finish_restore removes it.
 */
#include "engine/vault/vault.h"

#include <openssl/err.h>
#include <openssl/evp.h>
#include <sodium.h>

#include <algorithm>
#include <array>

#include <fmt/format.h>

#include "base/log.h"
#include "base/shared.h"
#include "engine/hasher.h"
#include "engine/vault/vault_pipeline.h"
#include "platform/fs/fs.h"
#include "platform/fs/take_file.h"
#include "store/db/database.h"
#include "store/seal/seal.h"

namespace app_lib::engine::vault {

namespace {

namespace fs = platform::fs;

// AES-256 takes exactly 32 key bytes. Twelve bytes is the nonce length OpenSSL's GCM expects
// unless told otherwise, and Gcm::start does not tell it otherwise. The 16-byte tag is the last
// part of each vault file, so a plain file of 100 bytes becomes a vault file of 116.
constexpr std::size_t kKeyBytes = 32;
constexpr std::size_t kNonceBytes = 12;
constexpr std::size_t kTagBytes = 16;
// A metadata file holds one path and a few numbers.
constexpr std::size_t kMostMetaBytes = 1 << 20;
// Lies under base_; quarantine_bytes moves a file here under "{id}.taking" before deleting it.
constexpr std::string_view kStagingFolderName = ".quarantine_staging";
constexpr std::string_view kFallbackStagingName = ".corvantis-quarantine";
constexpr std::string_view kSetAsidePrefix = ".vault_key.sealed.unreadable-";

auto vault_log() {
  return log::logger("app_lib::engine::vault");
}

// Takes the oldest error of this thread's OpenSSL queue and empties the rest, so that a later
// failure does not report a reason left over from this one. It must be called on the thread where
// the cipher call failed, as the queue is per thread.
std::string openssl_reason() {
  const unsigned long code = ERR_get_error();
  ERR_clear_error();
  if (code == 0) return "the cipher gave no reason";
  char text[256] = {};
  ERR_error_string_n(code, text, sizeof text);
  return text;
}

// One AES-256-GCM pass, encrypting or decrypting, fed in chunks.
class Gcm {
 public:
  // Sizes are checked here because OpenSSL takes bare pointers and would read 32 and 12 bytes
  // whatever the spans hold. On each early return the destructor of `gcm` frees the context;
  // EVP_CIPHER_CTX_free accepts null, so a failed allocation needs no case of its own.
  static std::expected<Gcm, std::string> start(bool encrypt, std::span<const std::uint8_t> key,
                                               std::span<const std::uint8_t> nonce) {
    Gcm gcm;
    gcm.encrypt_ = encrypt;
    gcm.ctx_ = EVP_CIPHER_CTX_new();
    if (gcm.ctx_ == nullptr || key.size() != kKeyBytes || nonce.size() != kNonceBytes) {
      return std::unexpected(std::string("the cipher could not be set up"));
    }
    const int ok = encrypt
                       ? EVP_EncryptInit_ex(gcm.ctx_, EVP_aes_256_gcm(), nullptr, key.data(), nonce.data())
                       : EVP_DecryptInit_ex(gcm.ctx_, EVP_aes_256_gcm(), nullptr, key.data(), nonce.data());
    if (ok != 1) return std::unexpected(openssl_reason());
    return gcm;
  }
  // Leaves the source with a null context, so that the two destructors free it once. Assignment is
  // deleted because it would have to free the context already held.
  Gcm(Gcm&& other) noexcept : ctx_(std::exchange(other.ctx_, nullptr)), encrypt_(other.encrypt_) {}
  Gcm& operator=(Gcm&&) = delete;
  ~Gcm() { EVP_CIPHER_CTX_free(ctx_); }

  // `out` must hold in.size() bytes (GCM gives as many as it takes).
  std::expected<void, std::string> update(std::span<const std::uint8_t> in, std::uint8_t* out) {
    // OpenSSL takes the length as an int, so a large span is cut into steps of at most 1 GiB: 2.5
    // GiB goes as 1, 1 and 0.5. An empty span skips the loop and succeeds without touching the
    // cipher.
    std::size_t done = 0;
    while (done < in.size()) {
      const int step = static_cast<int>(std::min<std::size_t>(in.size() - done, 1 << 30));
      int written = 0;
      const int ok = encrypt_ ? EVP_EncryptUpdate(ctx_, out + done, &written, in.data() + done, step)
                              : EVP_DecryptUpdate(ctx_, out + done, &written, in.data() + done, step);
      // GCM works as a stream and gives back as many bytes as it takes in. A different count would
      // shift every later output position, so it is treated as a failure.
      if (ok != 1 || written != step) return std::unexpected(openssl_reason());
      done += static_cast<std::size_t>(step);
    }
    return {};
  }
  // The tag exists only after the final call, hence the order of the two conditions. The final
  // call writes no bytes in GCM; `rest` is there because the function wants a buffer. Nothing may
  // be encrypted with this object afterwards.
  std::expected<std::array<std::uint8_t, kTagBytes>, std::string> finish_encrypt() {
    std::array<std::uint8_t, kTagBytes> tag{};
    int written = 0;
    std::uint8_t rest[16];
    if (EVP_EncryptFinal_ex(ctx_, rest, &written) != 1 ||
        EVP_CIPHER_CTX_ctrl(ctx_, EVP_CTRL_GCM_GET_TAG, kTagBytes, tag.data()) != 1) {
      return std::unexpected(openssl_reason());
    }
    return tag;
  }
  std::expected<void, std::string> finish_decrypt(std::span<const std::uint8_t, kTagBytes> tag) {
    // The control call takes a pointer to non-const memory, so the tag is copied first. It must be
    // set before EVP_DecryptFinal_ex, which does the comparing.
    std::array<std::uint8_t, kTagBytes> copy{};
    std::copy(tag.begin(), tag.end(), copy.begin());
    int written = 0;
    std::uint8_t rest[16];
    if (EVP_CIPHER_CTX_ctrl(ctx_, EVP_CTRL_GCM_SET_TAG, kTagBytes, copy.data()) != 1)
      return std::unexpected(openssl_reason());
    // This is the step that tells whether the key, the nonce and the ciphertext belong together.
    // Until it succeeds, the bytes that update() gave out are unproven.
    if (EVP_DecryptFinal_ex(ctx_, rest, &written) != 1) {
      ERR_clear_error();
      return std::unexpected(std::string("the authentication tag does not match the content"));
    }
    return {};
  }

 private:
  Gcm() = default;
  EVP_CIPHER_CTX* ctx_ = nullptr;
  bool encrypt_ = true;
};

// sodium_init may be called again at no harm: it returns 1 when the library is already set up, and
// only a negative result is a failure. It has to come before randombytes_buf.
std::expected<Bytes, std::string> random_bytes(std::size_t count) {
  if (sodium_init() < 0)
    return std::unexpected(std::string("the system's random source could not be started"));
  Bytes out(count);
  randombytes_buf(out.data(), out.size());
  return out;
}

// Only a view: the text must outlive the span.
std::span<const std::uint8_t> as_bytes(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// Reads up to buffer.size() bytes from wherever the vault bytes come from.
using Source = std::function<std::expected<std::size_t, std::string>(std::span<std::uint8_t>)>;

// The bytes of a span, chunk by chunk.
Source span_source(std::span<const std::uint8_t> bytes) {
  // The position is part of the function object, so a copy of the Source goes on from its own
  // place. The bytes are not copied and must outlive it. Once they are used up, n is 0 on each
  // further call, which encrypt_stream takes as the end of the input.
  return [bytes, at = std::size_t{0}](
             std::span<std::uint8_t> into) mutable -> std::expected<std::size_t, std::string> {
    const std::size_t n = std::min(into.size(), bytes.size() - at);
    std::copy_n(bytes.begin() + static_cast<std::ptrdiff_t>(at), n, into.begin());
    at += n;
    return n;
  };
}

// The streaming core of every decryption: hashes all the bytes, decrypts all
// but the last 16 (the tag) while they pass, then checks the hash before the
// nonce and the tag, so a vault file whose bytes do not match its record is
// never given out.
// Where the plain bytes of a decryption go when they are not kept in memory:
// each chunk in order, hashed as it passes.
struct PlainSink {
  std::function<std::expected<void, std::string>(std::span<const std::uint8_t>)> write;
  hasher::Sha256 digest;
};

// With a sink, plain bytes are written out before the hash and the tag have been checked, so a
// caller must throw away what the sink received when this returns an error. Without one, the bytes
// gather in `out`, which is returned only on success.
std::expected<Restored, std::string> decrypt_stream(std::span<const std::uint8_t> key,
                                                    std::string_view meta_text, const Source& source,
                                                    std::uint64_t size_hint, PlainSink* sink = nullptr) {
  auto meta = codec::from_text<VaultMeta>(meta_text);
  if (!meta) return std::unexpected("Failed to parse meta: " + meta.error().display());
  std::optional<Gcm> gcm;
  std::string cipher_failure;
  // A wrong nonce length or a cipher that will not start does not end the call here. The bytes are
  // still read and hashed, so that a mismatch with the record is reported ahead of either.
  if (meta->nonce.size() == kNonceBytes) {
    auto started = Gcm::start(false, key, meta->nonce);
    if (started)
      gcm.emplace(std::move(*started));
    else
      cipher_failure = started.error();
  }
  Restored out;
  out.original_path = std::filesystem::path(meta->original_path);
  // The size is only a hint for setting memory aside: 1016 bytes reserve 1000. The test against
  // the tag length keeps the subtraction from wrapping around on short files, and the upper limit
  // keeps a huge hint from asking for more than could be decrypted.
  if (gcm && size_hint > kTagBytes && sink == nullptr)
    out.bytes.reserve(
        static_cast<std::size_t>(std::min<std::uint64_t>(size_hint - kTagBytes, kMostCipherBytes)));

  hasher::Sha256 digest;
  // The last bytes seen, held back as they may be the tag (at most its length).
  std::array<std::uint8_t, kTagBytes> held{};
  // Stays between 0 and 16, and once 16 bytes have been read it stays at 16. After the last chunk,
  // `held` is therefore the tag.
  std::size_t held_size = 0;
  std::uint64_t total = 0;
  using pipeline::Slot;
  const pipeline::Step hash = [&](Slot& slot) -> std::expected<void, std::string> {
    digest.update(slot.read_bytes());
    return {};
  };
  // Decrypts all but the last 16 bytes seen so far; a failure is told only
  // after the digest, so a vault file that does not match its record is
  // refused as that first.
  // Into memory the plain bytes go at the end of `out.bytes`; into a sink,
  // into the chunk's own buffer (`into`, which holds them all).
  std::uint64_t plain_total = 0;
  auto decrypt = [&](std::span<const std::uint8_t> bytes, std::uint8_t* into) {
    // The first failure sticks: later chunks are skipped here while the reading and hashing go on,
    // because the hash must cover the whole file before the failure may be told.
    if (!gcm || !cipher_failure.empty() || bytes.empty()) return false;
    if (plain_total + bytes.size() > kMostCipherBytes) {
      cipher_failure = "the vault file is larger than the cipher can take";
      return false;
    }
    plain_total += bytes.size();
    if (into == nullptr) {
      // The index is taken before the resize and the pointer after it, as growing the vector may
      // move its bytes.
      const std::size_t at = out.bytes.size();
      out.bytes.resize(at + bytes.size());
      into = out.bytes.data() + at;
    }
    if (auto step = gcm->update(bytes, into); !step) {
      cipher_failure = step.error();
      return false;
    }
    return true;
  };
  const auto open = [&](Slot& slot) {
    const auto chunk = slot.read_bytes();
    // For example, 10 bytes are held and a chunk of 20 arrives: 30 in all, so 14 are ready. The 10
    // held ones and the first 4 of the chunk are decrypted, and the chunk's last 16 are held next.
    const std::size_t have = held_size + chunk.size();
    if (have <= kTagBytes) {
      std::copy(chunk.begin(), chunk.end(), held.begin() + static_cast<std::ptrdiff_t>(held_size));
      held_size = have;
      return;
    }
    // The held bytes come first; of the chunk, all but what is held next.
    const std::size_t ready = have - kTagBytes;
    // A short chunk can leave some old bytes held. With 16 held and 5 arriving, 5 are ready, all
    // from the held ones; the other 11 move to the front of `next` and the 5 new ones follow them.
    const std::size_t from_held = std::min(held_size, ready);
    std::uint8_t* const into = sink != nullptr ? slot.out.data() : nullptr;
    if (decrypt(std::span<const std::uint8_t>(held.data(), from_held), into) && sink != nullptr)
      slot.out_size = from_held;
    // The second part is written right behind the first in the chunk's buffer. When it is empty,
    // decrypt returns false and out_size keeps the count set above, which then already equals
    // `ready`.
    if (decrypt(chunk.first(ready - from_held), into == nullptr ? nullptr : into + from_held) && sink != nullptr)
      slot.out_size = ready;
    std::array<std::uint8_t, kTagBytes> next{};
    const std::size_t keep_old = held_size - from_held;
    std::copy_n(held.begin() + static_cast<std::ptrdiff_t>(from_held), keep_old, next.begin());
    std::copy(chunk.begin() + static_cast<std::ptrdiff_t>(ready - from_held), chunk.end(),
              next.begin() + static_cast<std::ptrdiff_t>(keep_old));
    held = next;
    held_size = kTagBytes;
  };
  // Into a sink, reading hashes and decrypts too: on two cores, this thread
  // takes the vault digest and the cipher while one other thread takes the
  // plain digest and the writing of earlier chunks, each core doing one
  // digest and about half the rest, with one hand-over a chunk. Into memory,
  // where the bytes land in new pages, the cipher has a thread of its own
  // beside the digest.
  const pipeline::Fill fill = [&](Slot& slot) -> std::expected<void, std::string> {
    // Counts what was really read, since the shortness check at the end goes by `total` and not by
    // the size hint. A read error ends the run and is returned as it is, before the hash check.
    auto got = source(slot.in);
    if (!got) return std::unexpected(got.error());
    slot.in_size = *got;
    total += *got;
    if (sink != nullptr) {
      digest.update(slot.read_bytes());
      open(slot);
    }
    return {};
  };
  const pipeline::Step open_apart = [&](Slot& slot) -> std::expected<void, std::string> {
    open(slot);
    return {};
  };
  // Into a sink, the plain bytes are hashed and handed on, in that order.
  const pipeline::Step hash_and_hand_on = [&](Slot& slot) -> std::expected<void, std::string> {
    sink->digest.update(slot.made_bytes());
    if (slot.out_size == 0) return {};
    return sink->write(slot.made_bytes());
  };
  // Into memory, the vault digest and the cipher's step both read what was
  // read; neither changes what the other reads.
  std::vector<pipeline::Stage> stages;
  auto shape = pipeline::shape_for(size_hint);
  if (sink != nullptr) {
    stages.push_back({hash_and_hand_on, std::nullopt});
    shape.out_extra = kTagBytes;
  } else {
    stages.push_back({hash, std::nullopt});
    stages.push_back({open_apart, std::nullopt});
  }
  if (auto ran = pipeline::run(shape, fill, stages); !ran) return std::unexpected(ran.error());
  // The order of these refusals is fixed: hash, nonce, length, cipher, tag. A 10-byte vault file
  // whose hash does match its record gets as far as the length check, which protects the tag step
  // from a half-filled `held`.
  if (digest.finish_hex() != meta->encrypted_hash) return std::unexpected(std::string(kTampered));
  if (meta->nonce.size() != kNonceBytes) return std::unexpected(std::string(kBadNonce));
  if (total < kTagBytes)
    return std::unexpected(std::string("Decryption failed: the vault file is shorter than its tag"));
  if (!cipher_failure.empty()) return std::unexpected("Decryption failed: " + cipher_failure);
  // `gcm` is certain to hold a cipher here: the nonce had the right length, so a start was tried,
  // and cipher_failure is empty, so it worked.
  if (auto done = gcm->finish_decrypt(std::span<const std::uint8_t, kTagBytes>(held.data(), kTagBytes));
      !done)
    return std::unexpected("Decryption failed: " + done.error());
  return out;
}

// For cleaning up where a failure is already being reported or would change nothing for the
// caller. A file that is not there is no error either.
void remove_quietly(const std::filesystem::path& file) {
  std::error_code ec;
  std::filesystem::remove(file, ec);
}

// Puts an item's two files in place with one flush for both: the vault
// file written so far and its metadata are flushed, then renamed (the vault
// file first), then their folder is flushed once. On a failure neither of
// the item's files stays.
std::expected<void, std::string> commit_item(fs::NewFile& vault_file, const ItemPaths& paths,
                                             const VaultMeta& meta) {
  const std::string text = codec::to_text(meta);
  auto meta_file = fs::NewFile::create(paths.meta_file, 0600, fs::NewFile::Temp::Fixed);
  if (!meta_file) return std::unexpected("Failed to write meta file: " + meta_file.error().display());
  if (auto written = meta_file->write(as_bytes(text)); !written)
    return std::unexpected("Failed to write meta file: " + written.error().display());
  // The order matters: `renamed` counts from the front, so a count of 0 means that the vault file
  // itself failed, and a count above 0 that the vault file already has its final name and must be
  // removed again. The message is chosen by the same count.
  fs::NewFile* const both[] = {&vault_file, &*meta_file};
  std::size_t renamed = 0;
  if (auto committed = fs::NewFile::commit_all(both, &renamed); !committed) {
    if (renamed > 0) remove_quietly(paths.vault_file);
    return std::unexpected(std::string(renamed > 0 ? "Failed to write meta file: " : "Failed to write vault file: ") +
                           committed.error().display());
  }
  return {};
}

}  // namespace

std::string key_text(std::span<const std::uint8_t> key) {
  return hex_encode(key);
}

// The way back from key_text: 64 hex letters, in either case, give the 32 key bytes.
std::expected<Bytes, std::string> key_from_text(std::string_view text) {
  Bytes key(kKeyBytes);
  if (!hex_decode(text, key, digest::HexLetters::either_case)) return std::unexpected(std::string(kBadKey));
  return key;
}

std::expected<Restored, std::string> decrypt_verified(std::span<const std::uint8_t> key,
                                                      std::string_view meta,
                                                      std::span<const std::uint8_t> vault_bytes) {
  return decrypt_stream(key, meta, span_source(vault_bytes), vault_bytes.size());
}

// Only works out the paths and creates nothing on disk. `in_service` decides which wording some
// errors get, which check quarantine_checked makes, and whether tidy may do anything.
Vault::Vault(const std::filesystem::path& base, bool in_service)
    : base_(base),
      folder_(base / kVaultFolderName),
      key_file_(base / kSealedKeyName),
      plain_key_file_(base / kPlainKeyName),
      in_service_(in_service) {}

// No key is read or made here; key_for_use does that when one is first needed. An app that never
// uses its vault therefore leaves no trace of it on disk.
std::shared_ptr<Vault> Vault::open_app_vault(const std::filesystem::path& base) {
  return std::shared_ptr<Vault>(new Vault(base, false));
}

// Renames the key file instead of deleting it, as the items encrypted with that key can be opened
// with no other. The fresh id in the name keeps a key set aside earlier from being replaced.
// Staying in the same folder keeps the rename within one file system.
std::expected<void, std::string> Vault::set_key_aside() {
  std::string id = db::new_row_id();
  std::erase(id, '-');
  const auto aside = key_file_.parent_path() / (std::string(kSetAsidePrefix) + id);
  vault_log()->error("The vault key cannot be opened on this computer; kept as {} and a new one made",
                     aside.string());
  std::error_code ec;
  std::filesystem::rename(key_file_, aside, ec);
  if (ec) return std::unexpected("Failed to set the vault key aside: " + IoError::from(ec).display());
  return {};
}

// Unlike open_app_vault, this settles the key at once, and with the sealing operations the caller
// passes in. Since the key is then in memory, key_for_use returns it directly and does not come to
// its own sealing.
std::expected<std::shared_ptr<Vault>, std::string> Vault::load_or_create_key(
    const std::filesystem::path& base, const SealOp& seal, const SealOp& unseal) {
  std::shared_ptr<Vault> vault(new Vault(base, true));
  std::error_code ec;
  std::filesystem::create_directories(vault->folder_, ec);
  if (ec) return std::unexpected("Failed to create vault dir: " + IoError::from(ec).display());
  auto stored = fs::read_text_up_to(vault->key_file_, kMostMetaBytes);
  if (stored) {
    auto opened = unseal(as_bytes(*stored));
    // Unsealing alone is not enough: a result that is not 32 bytes long could not serve the
    // cipher, so it is treated like a key that cannot be opened.
    if (opened && opened->size() == kKeyBytes) {
      (void)vault->key_.with([&](std::optional<Bytes>& key) { key = std::move(*opened); });
      return vault;
    }
    // Only a key file that does not exist leads straight to a new key. Another read error may
    // pass, and making a new key then would replace one that existing items still need.
    if (auto aside = vault->set_key_aside(); !aside) return std::unexpected(aside.error());
  } else if (stored.error().os_code != ENOENT) {
    return std::unexpected("Failed to read vault key: " + stored.error().display());
  }
  auto key = random_bytes(kKeyBytes);
  if (!key) return std::unexpected("No randomness for the vault key: " + key.error());
  auto sealed = seal(*key);
  if (!sealed) return std::unexpected("Failed to seal the vault key: " + sealed.error());
  const std::string text(sealed->begin(), sealed->end());
  // The sealed key must be on disk before the vault holds it in memory. Otherwise items could be
  // encrypted with a key that is gone when the process ends.
  if (auto written = fs::replace_file(vault->key_file_, text); !written)
    return std::unexpected("Failed to write vault key: " + written.error().display());
  (void)vault->key_.with([&](std::optional<Bytes>& held) { held = std::move(*key); });
  return vault;
}

// Expects `held` to be the value behind key_, with its lock taken by the caller, and returns a
// copy. It tries the key in memory, then the sealed file, then a plain key file, which it seals,
// and last draws a new key. `held` is set only once the key stands sealed on disk, so a failure
// leaves it empty and the next call tries again.
std::expected<Bytes, std::string> Vault::key_for_use(std::optional<Bytes>& held) {
  if (held) return *held;
  auto seal_new = [&](const Bytes& key) -> std::expected<void, std::string> {
    auto sealed = seal::protect(key, {});
    if (!sealed) return std::unexpected("Failed to seal the vault key: " + sealed.error());
    const std::string text(sealed->begin(), sealed->end());
    if (auto written = fs::replace_file(key_file_, text); !written)
      return std::unexpected("Failed to write vault key: " + written.error().display());
    return {};
  };
  std::error_code ec;
  // symlink_status looks at the name itself, so a link whose target is missing counts as present
  // and ends in a read error, not in a new key.
  if (std::filesystem::exists(std::filesystem::symlink_status(key_file_, ec))) {
    auto stored = fs::read_text_up_to(key_file_, kMostMetaBytes);
    if (!stored) return std::unexpected("Failed to read vault key: " + stored.error().display());
    auto opened = seal::unprotect(as_bytes(*stored), {});
    if (opened && opened->size() == kKeyBytes) {
      held = std::move(*opened);
      return *held;
    }
    if (auto aside = set_key_aside(); !aside) return std::unexpected(aside.error());
  } else if (std::filesystem::exists(std::filesystem::symlink_status(plain_key_file_, ec))) {
    auto stored = fs::read_text_up_to(plain_key_file_, kMostMetaBytes);
    if (!stored) return std::unexpected("Failed to read vault key: " + stored.error().display());
    // The sealed copy is written before the plain file goes, so a failure in between leaves the
    // plain key for another try. A file of another length is not taken as a key; it stays where it
    // is and a new key is drawn below.
    if (stored->size() == kKeyBytes) {
      Bytes key(stored->begin(), stored->end());
      if (auto sealed = seal_new(key); !sealed) return std::unexpected(sealed.error());
      remove_quietly(plain_key_file_);
      held = std::move(key);
      return *held;
    }
  }
  auto key = random_bytes(kKeyBytes);
  if (!key) return std::unexpected("No randomness for the vault key: " + key.error());
  // The app's vault creates nothing when opened, so the folder for the key may not exist yet.
  std::filesystem::create_directories(key_file_.parent_path(), ec);
  if (ec)
    return std::unexpected("Failed to create the folder for the vault key: " + IoError::from(ec).display());
  if (auto sealed = seal_new(*key); !sealed) return std::unexpected(sealed.error());
  // The key file's name begins with ".", which this host shows as hidden.
  vault_log()->info("Generated new quarantine vault encryption key");
  held = std::move(*key);
  return *held;
}

// The id becomes part of a file name, so only ASCII letters, digits and "-" pass, up to 64 of
// them. "../x" and "a.b" are refused, which keeps both paths directly inside folder_. Methods that
// take an id from a caller go through here before they touch a file.
std::expected<ItemPaths, std::string> Vault::parse_item_id(std::string_view id) const {
  const bool valid = !id.empty() && id.size() <= 64 && std::all_of(id.begin(), id.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
  });
  if (!valid) return std::unexpected(std::string(kBadItemId));
  const std::string name(id);
  return ItemPaths{folder_ / (name + ".vault"), folder_ / (name + ".meta")};
}

// Looks at the vault file alone, and an id that is not valid simply gives false. open_item asks
// for more: it needs the metadata file as well.
bool Vault::holds_item(std::string_view id) const {
  auto paths = parse_item_id(id);
  if (!paths) return false;
  auto facts = fs::facts_of(paths->vault_file);
  return facts.has_value();
}

// Called with key_ locked, as it may make the key through `held`. Each item gets a newly drawn
// nonce, because using one twice with the same key breaks GCM's protection for both items. The
// folder is made again each time, since tidy may have removed it.
std::expected<Bytes, std::string> Vault::begin_store(std::optional<Bytes>& held, Bytes& nonce) {
  auto key = key_for_use(held);
  if (!key) return std::unexpected(key.error());
  std::error_code ec;
  std::filesystem::create_directories(folder_, ec);
  if (ec) return std::unexpected("Failed to create vault dir: " + IoError::from(ec).display());
  auto drawn = random_bytes(kNonceBytes);
  if (!drawn) return std::unexpected("No randomness for the nonce: " + drawn.error());
  nonce = std::move(*drawn);
  return key;
}

namespace {

// What one encryption pass gives: the plain byte count, the plain bytes'
// SHA-256 and the vault file's SHA-256 (ciphertext and tag).
struct Sealed {
  // Counted from the bytes really read, so it holds even when the file's size changed after it was
  // opened.
  std::uint64_t size = 0;
  std::string plain_sha256;
  std::string vault_sha256;
};

// A new file the vault writes in chunks, in order: its room is set aside
// first, and the disk is started on its bytes every few MiB so that the
// flush at the end has little left to do. A failure is `failure` followed by
// the system's reason.
class PacedFile {
 public:
  // Keeps a reference, so the file must outlive this object and must not be moved while writes are
  // still to come.
  PacedFile(fs::NewFile& file, std::string_view failure) : file_(file), failure_(failure) {}

  std::expected<void, std::string> reserve(std::uint64_t bytes) {
    if (auto room = file_.reserve(bytes); !room) return std::unexpected(failure_ + room.error().display());
    return {};
  }
  std::expected<void, std::string> write(std::span<const std::uint8_t> bytes) {
    if (auto written = file_.write(bytes); !written)
      return std::unexpected(failure_ + written.error().display());
    // The count starts again from zero and carries nothing over: with writes of 3 MiB, the third
    // brings it to 9, the disk is started, and the next start comes three writes later.
    unflushed_ += bytes.size();
    if (unflushed_ >= kWritebackEvery) {
      file_.start_writeback();
      unflushed_ = 0;
    }
    return {};
  }

 private:
  static constexpr std::uint64_t kWritebackEvery = std::uint64_t{8} << 20;
  fs::NewFile& file_;
  std::string failure_;
  std::uint64_t unflushed_ = 0;
};

// Encrypts everything `source` gives into `out`, in chunks: the plain bytes
// are hashed as they pass (when `plain_wanted`), the ciphertext and then the
// tag are hashed and written. A large input (by `size_hint`) is read and
// encrypted while earlier chunks are hashed and written.
std::expected<Sealed, std::string> encrypt_stream(std::span<const std::uint8_t> key,
                                                  std::span<const std::uint8_t> nonce, const Source& source,
                                                  platform::fs::NewFile& out, std::uint64_t size_hint,
                                                  bool plain_wanted) {
  auto gcm = Gcm::start(true, key, nonce);
  if (!gcm) return std::unexpected("Encryption failed: " + gcm.error());
  PacedFile paced(out, "Failed to write vault file: ");
  // Ciphertext and tag, when the input stays the size it was.
  if (size_hint > 0 && size_hint <= kMostCipherBytes) {
    if (auto room = paced.reserve(size_hint + kTagBytes); !room) return std::unexpected(room.error());
  }
  hasher::Sha256 plain_digest;
  hasher::Sha256 vault_digest;
  Sealed done;
  using pipeline::Slot;
  auto encrypt = [&](Slot& slot) -> std::expected<void, std::string> {
    // The closing slot has no input, and its output is the tag. The digest and the writer treat it
    // like another chunk, which is how the tag lands right behind the ciphertext and is covered by
    // vault_sha256. An empty input gives a vault file of just these 16 bytes.
    if (slot.last) {
      auto tag = gcm->finish_encrypt();
      if (!tag) return std::unexpected("Encryption failed: " + tag.error());
      std::copy(tag->begin(), tag->end(), slot.out.begin());
      slot.out_size = tag->size();
      return {};
    }
    if (auto step = gcm->update(slot.read_bytes(), slot.out.data()); !step)
      return std::unexpected("Encryption failed: " + step.error());
    slot.out_size = slot.in_size;
    return {};
  };
  const pipeline::Fill fill = [&](Slot& slot) -> std::expected<void, std::string> {
    auto got = source(slot.in);
    if (!got) return std::unexpected(got.error());
    slot.in_size = *got;
    // Checked before the chunk is encrypted, so the cipher is not taken past its limit even when a
    // file grows while it is read.
    done.size += *got;
    if (done.size > kMostCipherBytes)
      return std::unexpected(std::string("Encryption failed: the file is larger than the cipher can take"));
    // A read of 0 bytes means the end, while a short read does not. A Source may therefore give
    // fewer bytes than asked for, but must not give 0 before its end.
    slot.last = slot.in_size == 0;
    return encrypt(slot);
  };
  const pipeline::Step hash_plain = [&](Slot& slot) -> std::expected<void, std::string> {
    plain_digest.update(slot.read_bytes());
    return {};
  };
  const pipeline::Step hash_sealed = [&](Slot& slot) -> std::expected<void, std::string> {
    vault_digest.update(slot.made_bytes());
    return {};
  };
  const pipeline::Step write = [&](Slot& slot) { return paced.write(slot.made_bytes()); };
  // Reading encrypts too, on this thread; the vault digest and the writing
  // (of what the cipher made) each run on a thread of their own, side by
  // side, and so does the plain digest (of what was read) when it is
  // wanted, which reads the chunk's input that no other step changes. The
  // reading thread does only the cipher's step, each digest has a core of
  // its own, and the writing holds none of them up when the system makes it
  // wait for the disk.
  std::vector<pipeline::Stage> stages{{hash_sealed, std::nullopt}, {write, std::nullopt}};
  if (plain_wanted) stages.push_back({hash_plain, std::nullopt});
  if (auto ran = pipeline::run(pipeline::shape_for(size_hint), fill, stages); !ran)
    return std::unexpected(ran.error());
  // Stays empty when not wanted, so a caller may compare it only if it asked for it.
  if (plain_wanted) done.plain_sha256 = plain_digest.finish_hex();
  done.vault_sha256 = vault_digest.finish_hex();
  return done;
}

}  // namespace

std::expected<ItemPaths, std::string> Vault::store_encrypted(const std::filesystem::path& original,
                                                             std::span<const std::uint8_t> bytes,
                                                             std::string_view id) {
  auto paths = parse_item_id(id);
  if (!paths) return std::unexpected(paths.error());
  // Held until the item is committed. tidy takes the same lock, so it cannot remove the folder or
  // the key between the encrypting and the renames.
  auto guard = key_.lock();
  if (!guard) return std::unexpected(guard.error());
  Bytes nonce;
  auto key = begin_store(**guard, nonce);
  if (!key) return std::unexpected(key.error());
  if (bytes.size() > kMostCipherBytes)
    return std::unexpected(std::string("Encryption failed: the file is larger than the cipher can take"));
  auto out = fs::NewFile::create(paths->vault_file, 0600, fs::NewFile::Temp::Unique);
  if (!out) return std::unexpected("Failed to write vault file: " + out.error().display());
  // No plain hash is asked for: the bytes are already in memory and there is no recorded hash to
  // compare them with.
  auto sealed = encrypt_stream(*key, nonce, span_source(bytes), *out, bytes.size(), false);
  if (!sealed) return std::unexpected(sealed.error());
  if (auto committed =
          commit_item(*out, *paths, {text::from_path(original), sealed->size, nonce, sealed->vault_sha256});
      !committed)
    return std::unexpected(committed.error());
  return *paths;
}

// All ways of quarantining end here. The order protects the file: it is read and encrypted,
// compared with the recorded hash, moved aside, its vault copy committed, and only then deleted.
// Until that last step the content still exists outside the vault, and a failure after the move
// tries to put it back. Without `recorded` no hash is compared, and without `person` no right to
// remove is tested.
std::expected<std::uint64_t, std::string> Vault::quarantine_bytes(
    const std::filesystem::path& path, std::string_view id, std::optional<std::string> recorded, Check check,
    const platform::user_access::Identity* person, platform::user_access::FileOrigin* origin) {
  const std::string shown = text::from_path(path);
  auto paths = parse_item_id(id);
  if (!paths) return std::unexpected(paths.error());

  auto held = platform::take::HeldFile::open(path);
  if (!held) {
    using platform::take::Refusal;
    if (held.error().kind == Refusal::NotAFile)
      return std::unexpected(fmt::format("{} is a folder or a link, not a file; left alone", shown));
    if (in_service_)
      return std::unexpected(fmt::format("could not open {}: {}", shown, held.error().io.display()));
    return std::unexpected("Failed to read file for quarantine: " + held.error().io.display());
  }
  // For a person, only what they could have removed themselves.
  if (person != nullptr && !held->removable_by(*person))
    return std::unexpected(std::string(kNotYoursToRemove));

  // Taken only after the file was opened and the person's right checked, so a refused request does
  // not wait for another item, nor cause a key to be made.
  auto guard = key_.lock();
  if (!guard) return std::unexpected(guard.error());
  Bytes nonce;
  auto key = begin_store(**guard, nonce);
  if (!key) return std::unexpected(key.error());
  auto out = fs::NewFile::create(paths->vault_file, 0600, fs::NewFile::Temp::Unique);
  if (!out) return std::unexpected("Failed to write vault file: " + out.error().display());

  // One pass through the descriptor: what is read is hashed and encrypted.
  const Source source = [&](std::span<std::uint8_t> into) -> std::expected<std::size_t, std::string> {
    auto got = held->read(into);
    if (got) return *got;
    if (in_service_) return std::unexpected("could not read it: " + got.error().display());
    return std::unexpected("Failed to read file for quarantine: " + got.error().display());
  };
  // The size found at opening only guides the room set aside and the shape of the run; the size
  // recorded is the count of bytes read.
  auto sealed = encrypt_stream(*key, nonce, source, *out, held->facts().size, recorded.has_value());
  if (!sealed) return std::unexpected(sealed.error());
  // The comparison is letter by letter, so the recorded hash must be written the way finish_hex
  // writes it. Nothing has been moved or committed at this point, so the file is still in its
  // place. `check` only picks the message.
  if (recorded && sealed->plain_sha256 != *recorded) {
    if (check == Check::ServiceHash)
      return std::unexpected(fmt::format("{} has changed since it was scanned; left in place", shown));
    return std::unexpected(std::string(kChangedHere));
  }

  // The name leaves its folder; the entry moved must be the file read.
  std::string staged_name(id);
  staged_name += ".taking";
  // Moving comes before committing, because only the move shows whether the name still leads to
  // the file that was read. When it does not, no item is left in the vault for it.
  if (auto staged = held->stage(base_ / kStagingFolderName, std::string(kFallbackStagingName), staged_name);
      !staged) {
    if (staged.error().kind == platform::take::Refusal::Replaced)
      return std::unexpected(
          fmt::format("{} was replaced while it was being quarantined; left in place", shown));
    return std::unexpected(fmt::format("Could not remove {}: {}", shown, staged.error().io.display()));
  }
  if (auto committed = commit_item(*out, *paths, {shown, sealed->size, nonce, sealed->vault_sha256});
      !committed) {
    (void)held->unstage();
    return std::unexpected(committed.error());
  }
  // If the deletion fails, the vault copy goes first and the file is then put back, so that the
  // same file does not end up both in its place and as an item.
  if (auto removed = held->remove_staged(); !removed) {
    remove_quietly(paths->vault_file);
    remove_quietly(paths->meta_file);
    (void)held->unstage();
    if (in_service_)
      return std::unexpected(
          fmt::format("Could not remove {}: could not delete it: {}", shown, removed.error().display()));
    return std::unexpected(
        fmt::format("Could not remove {}: {}. It may be in use; close the program using it and try again.",
                    shown, removed.error().display()));
  }
  vault_log()->info("File quarantined and encrypted: {} -> {}", shown, text::from_path(paths->vault_file));
  // Filled in only on success; after an error the caller's value is as it was.
  if (origin != nullptr) *origin = held->origin();
  return sealed->size;
}

// Takes the file as it is, with no earlier hash to hold it to. The plain digest is then not
// computed at all.
std::expected<std::uint64_t, std::string> Vault::read_for_quarantine(
    const std::filesystem::path& path, std::string_view id, platform::user_access::FileOrigin* origin) {
  return quarantine_bytes(path, id, std::nullopt, Check::None, nullptr, origin);
}

std::expected<std::uint64_t, std::string> Vault::quarantine_if_unchanged(
    const std::filesystem::path& path, std::string_view id, std::string_view recorded,
    platform::user_access::FileOrigin* origin) {
  return quarantine_bytes(path, id, std::string(recorded), Check::AppHash, nullptr, origin);
}

std::expected<std::uint64_t, std::string> Vault::quarantine_file(
    const std::filesystem::path& path, std::string_view id, std::string_view recorded,
    const platform::user_access::Identity* person, platform::user_access::FileOrigin* origin) {
  return quarantine_bytes(path, id, std::string(recorded), Check::ServiceHash, person, origin);
}

// Outside the service `person` is not passed on, so the test of what that person may remove is
// made only in the service.
std::expected<std::uint64_t, std::string> Vault::quarantine_checked(
    const std::filesystem::path& path, std::string_view id, std::string_view recorded,
    const platform::user_access::Identity* person, platform::user_access::FileOrigin* origin) {
  return in_service_ ? quarantine_file(path, id, recorded, person, origin)
                     : quarantine_if_unchanged(path, id, recorded, origin);
}

// Gathers all that a decryption needs: the metadata text, the open vault file and a copy of the
// key. The copy lets restore and restore_to_file do their long work without holding key_'s lock.
std::expected<Vault::Opened, std::string> Vault::open_item(std::string_view id) {
  auto paths = parse_item_id(id);
  if (!paths) return std::unexpected(paths.error());
  // Both files are looked for before the key is asked for, so a request for an item that does not
  // exist does not make a key.
  if (!fs::facts_of(paths->vault_file)) return std::unexpected(std::string("Vault file not found"));
  if (!fs::facts_of(paths->meta_file)) return std::unexpected(std::string("Vault metadata not found"));
  auto meta = fs::read_text_up_to(paths->meta_file, kMostMetaBytes);
  if (!meta) return std::unexpected("Failed to read meta: " + meta.error().display());
  if (meta->size() > kMostMetaBytes)
    return std::unexpected(std::string("Failed to read meta: the file is too large"));
  auto file = fs::ReadFile::open(paths->vault_file);
  if (!file) return std::unexpected("Failed to read vault file: " + file.error().display());
  auto key = key_.with([&](std::optional<Bytes>& held) { return key_for_use(held); });
  // Two layers can fail: the outer result says whether the lock could be used, the inner one
  // whether key_for_use got a key.
  if (!key) return std::unexpected(key.error());
  if (!*key) return std::unexpected(key->error());
  return Opened{std::move(*meta), std::move(*file), std::move(**key)};
}

namespace {

// Refers to the file without owning it; in both callers `opened` lives until the decryption has
// returned.
Source file_source(fs::ReadFile& file) {
  return [&file](std::span<std::uint8_t> into) -> std::expected<std::size_t, std::string> {
    auto got = file.read(into);
    if (!got) return std::unexpected("Failed to read vault file: " + got.error().display());
    return *got;
  };
}

}  // namespace

// Gives the whole plain content in memory and leaves the item in the vault. The caller writes the
// content out and then calls finish_restore.
std::expected<Restored, std::string> Vault::restore(std::string_view id) {
  auto opened = open_item(id);
  if (!opened) return std::unexpected(opened.error());
  return decrypt_stream(opened->key, opened->meta, file_source(opened->file), opened->file.facts().size);
}

std::expected<RestoredFile, std::string> Vault::restore_to_file(std::string_view id, const OpenTarget& target) {
  auto opened = open_item(id);
  if (!opened) return std::unexpected(opened.error());
  // decrypt_stream parses the same text again, but the original path is needed before it runs,
  // since `target` uses it to open the file to write.
  auto meta = codec::from_text<VaultMeta>(opened->meta);
  if (!meta) return std::unexpected("Failed to parse meta: " + meta.error().display());
  RestoredFile out{std::filesystem::path(meta->original_path), {}, std::nullopt};
  auto file = target(out.original_path);
  if (!file) return std::unexpected(file.error());
  PacedFile paced(*file, "Failed to write restored file: ");
  // The plain bytes are the vault file's but its tag.
  if (const std::uint64_t sealed = opened->file.facts().size; sealed > kTagBytes) {
    if (auto room = paced.reserve(sealed - kTagBytes); !room) return std::unexpected(room.error());
  }
  PlainSink sink;
  sink.write = [&](std::span<const std::uint8_t> bytes) { return paced.write(bytes); };
  // The file is handed out only once every byte verified; before that it
  // is never committed, and goes with its temporary name.
  auto verified =
      decrypt_stream(opened->key, opened->meta, file_source(opened->file), opened->file.facts().size, &sink);
  if (!verified) return std::unexpected(verified.error());
  out.sha256 = sink.digest.finish_hex();
  // The move must come after the decryption, as `paced` and the sink write through a reference to
  // `*file`. The file is handed over uncommitted: the caller gives it its final name and then
  // calls finish_restore.
  out.file.emplace(std::move(*file));
  return out;
}

// To be called only once the restored file is in place, since it removes the vault's copy. It also
// notes the time under the path written, which is what recently_restored looks up.
void Vault::finish_restore(std::string_view id, const std::filesystem::path& written) {
  if (auto paths = parse_item_id(id)) {
    remove_quietly(paths->vault_file);
    remove_quietly(paths->meta_file);
  }
  (void)restored_.with([&](auto& map) { map[written] = std::chrono::steady_clock::now(); });
  vault_log()->info("File restored from vault: {}", text::from_path(written));
}

bool Vault::recently_restored(const std::filesystem::path& path) const {
  return recently_restored(path, std::chrono::steady_clock::now());
}

// True for less than kRecentRestore after the restore; at exactly that age it is already false.
// The steady clock is used so that setting the computer's time does not stretch or cut the span.
// When the map cannot be locked, the answer is false.
bool Vault::recently_restored(const std::filesystem::path& path,
                              std::chrono::steady_clock::time_point now) const {
  auto found = restored_.with([&](auto& map) {
    auto at = map.find(path);
    return at != map.end() && now - at->second < kRecentRestore;
  });
  return found && *found;
}

// Removing a file that does not exist is no error here, so deleting an item twice succeeds. It
// also means that when only the metadata file could not be removed, a second call can finish the
// work.
std::expected<void, std::string> Vault::delete_item(std::string_view id) {
  auto paths = parse_item_id(id);
  if (!paths) return std::unexpected(paths.error());
  std::error_code ec;
  std::filesystem::remove(paths->vault_file, ec);
  if (ec) return std::unexpected("Failed to delete vault file: " + IoError::from(ec).display());
  std::filesystem::remove(paths->meta_file, ec);
  if (ec) return std::unexpected("Failed to delete meta file: " + IoError::from(ec).display());
  vault_log()->info("Vault file permanently deleted: {}", id);
  return {};
}

// Gives another vault what its import_item needs: the key as 64 hex letters and the folder to read
// from. The text is the real key and opens all items made with it, so it must not be logged or
// kept. When there is no key yet, one is made.
std::expected<HandOver, std::string> Vault::hand_over() {
  auto key = key_.with([&](std::optional<Bytes>& held) { return key_for_use(held); });
  if (!key) return std::unexpected(key.error());
  if (!*key) return std::unexpected(key->error());
  return HandOver{key_text(**key), text::from_path(folder_)};
}

// Reads an item of another vault, decrypts it with that vault's key and stores it again under this
// vault's own key with a new nonce. The whole file is in memory meanwhile. The other vault's files
// are not removed here.
std::expected<ItemPaths, std::string> Vault::import_item(std::string_view id, std::string_view key,
                                                         const ReadOp& read, const OwnerTest& owner) {
  // Narrower than parse_item_id: only hex letters, digits and "-", so "12ab-9f" passes and
  // "item-1" does not. It is checked before the id becomes part of the names given to `read`.
  const bool valid = !id.empty() && id.size() <= 64 && std::all_of(id.begin(), id.end(), [](char c) {
    return (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F') || (c >= '0' && c <= '9') || c == '-';
  });
  if (!valid) return std::unexpected(std::string(kBadItemId));
  auto other_key = key_from_text(key);
  if (!other_key) return std::unexpected(other_key.error());
  const std::string name(id);
  auto meta = read(name + ".meta");
  if (!meta) return std::unexpected(meta.error());
  auto sealed = read(name + ".vault");
  if (!sealed) return std::unexpected(sealed.error());
  auto opened = decrypt_verified(
      *other_key, std::string_view(reinterpret_cast<const char*>(meta->data()), meta->size()), *sealed);
  if (!opened) return std::unexpected(opened.error());
  // Asked only after the decryption succeeded, and before anything is stored, so a refusal leaves
  // this vault unchanged.
  if (!owner(opened->original_path))
    return std::unexpected(std::string("That file belongs to another user on this computer."));
  return store_encrypted(opened->original_path, opened->bytes, id);
}

// Removes the app's vault from disk once it is empty; true only when the folder and both key files
// are gone. The lock is held throughout, so no item can be stored between the look into the folder
// and the removal of the key.
bool Vault::tidy() {
  if (in_service_) return false;
  auto guard = key_.lock();
  if (!guard) return false;
  std::error_code ec;
  std::filesystem::directory_iterator entries(folder_, ec);
  if (ec && ec != std::errc::no_such_file_or_directory) {
    vault_log()->warn("Could not read the vault folder: {}", IoError::from(ec).display());
    return false;
  }
  // A folder that does not exist is fine and goes straight on to the keys. A single entry of
  // whatever kind stops everything, as the key may still be needed for it.
  if (!ec) {
    if (entries != std::filesystem::directory_iterator()) return false;
    std::filesystem::remove(folder_, ec);
    if (ec) {
      vault_log()->warn("Could not remove the empty vault folder: {}", IoError::from(ec).display());
      return false;
    }
  }
  // The keys go last, when no item is left that needs them. Keys set aside earlier are not
  // touched. The copy in memory is dropped as well, so that the next use makes a new key and
  // writes it to disk, and does not encrypt with one that is no longer stored.
  for (const auto& file : {key_file_, plain_key_file_}) {
    std::filesystem::remove(file, ec);
    if (ec && ec != std::errc::no_such_file_or_directory) {
      vault_log()->warn("Could not remove the vault key: {}", IoError::from(ec).display());
      return false;
    }
  }
  **guard = std::nullopt;
  return true;
}

}  // namespace app_lib::engine::vault
