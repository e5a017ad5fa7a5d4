#include "engine/password/vault.h"

#include <algorithm>
#include <array>
#include <system_error>

#include <fmt/format.h>
#include <openssl/evp.h>
#include <sodium.h>
#include <spdlog/spdlog.h>

#include "base/bytes.h"
#include "base/log.h"
#include "base/records/datetime.h"
#include "base/shared.h"
#include "base/uuid.h"
#include "platform/fs/fs.h"
#include "platform/fs/listing.h"
#include "store/seal/seal.h"

namespace app_lib::engine::password {

namespace fs = std::filesystem;

namespace {

using Bytes = std::vector<std::uint8_t>;

// An entry file is small; anything larger is not one of ours.
constexpr std::size_t kEntryFileLimit = 4 * 1024 * 1024;
constexpr std::size_t kKeyFileLimit = 64 * 1024;

auto vault_log() {
  return log::logger("app_lib::engine::password");
}

std::string io_text(const std::error_code& ec) {
  return IoError::from(ec).display();
}

std::expected<Bytes, std::string> read_bytes(const fs::path& path) {
  auto text = platform::fs::read_text_up_to(path, kKeyFileLimit);
  if (!text) return std::unexpected(text.error().display());
  return Bytes(text->begin(), text->end());
}

// AES-256-GCM, no associated data; the output is the ciphertext followed by
// the 16-byte tag. The error names what the cipher refused.
std::expected<Bytes, std::string> gcm_seal(const Bytes& key, const Bytes& nonce,
                                           std::span<const std::uint8_t> plain) {
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  if (ctx == nullptr) return std::unexpected(std::string("the cipher could not start"));
  Bytes out(plain.size() + kTagBytes);
  int len = 0;
  bool ok = EVP_EncryptInit_ex(ctx, EVP_aes_256_gcm(), nullptr, nullptr, nullptr) == 1 &&
            EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_SET_IVLEN, static_cast<int>(nonce.size()), nullptr) == 1 &&
            EVP_EncryptInit_ex(ctx, nullptr, nullptr, key.data(), nonce.data()) == 1 &&
            EVP_EncryptUpdate(ctx, out.data(), &len, plain.data(), static_cast<int>(plain.size())) == 1;
  int tail = 0;
  ok = ok && EVP_EncryptFinal_ex(ctx, out.data() + len, &tail) == 1 &&
       EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_GET_TAG, static_cast<int>(kTagBytes),
                           out.data() + plain.size()) == 1;
  EVP_CIPHER_CTX_free(ctx);
  if (!ok) return std::unexpected(std::string("the cipher refused the data"));
  return out;
}

std::expected<Bytes, std::string> gcm_open(const Bytes& key, const Bytes& nonce, const Bytes& sealed) {
  if (sealed.size() < kTagBytes) return std::unexpected(std::string("the data is shorter than its tag"));
  const std::size_t n = sealed.size() - kTagBytes;
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  if (ctx == nullptr) return std::unexpected(std::string("the cipher could not start"));
  Bytes out(n);
  int len = 0;
  Bytes tag(sealed.end() - static_cast<std::ptrdiff_t>(kTagBytes), sealed.end());
  bool ok = EVP_DecryptInit_ex(ctx, EVP_aes_256_gcm(), nullptr, nullptr, nullptr) == 1 &&
            EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_SET_IVLEN, static_cast<int>(nonce.size()), nullptr) == 1 &&
            EVP_DecryptInit_ex(ctx, nullptr, nullptr, key.data(), nonce.data()) == 1 &&
            EVP_DecryptUpdate(ctx, out.data(), &len, sealed.data(), static_cast<int>(n)) == 1 &&
            EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_SET_TAG, static_cast<int>(kTagBytes), tag.data()) == 1;
  int tail = 0;
  ok = ok && EVP_DecryptFinal_ex(ctx, out.data() + len, &tail) == 1;
  EVP_CIPHER_CTX_free(ctx);
  if (!ok) return std::unexpected(std::string("the data does not match its tag"));
  return out;
}

// Seals the key, writes it through the ".new" sibling and reads it back.
std::expected<void, std::string> store_sealed_key(const fs::path& sealed_file, const Bytes& key) {
  auto sealed = seal::protect(key, seal::bytes_of(kKeyEntropy));
  if (!sealed) return std::unexpected(sealed.error());
  auto written = platform::fs::replace_file(
      sealed_file, std::string_view(reinterpret_cast<const char*>(sealed->data()), sealed->size()));
  if (!written) return std::unexpected(written.error().display());
  auto back = read_bytes(sealed_file);
  if (!back) return std::unexpected(back.error());
  auto opened = seal::unprotect(*back, seal::bytes_of(kKeyEntropy));
  if (!opened) return std::unexpected(opened.error());
  if (*opened != key) return std::unexpected(std::string("the sealed key did not read back the same"));
  return {};
}

// The key, or the reason the vault stays locked.
std::variant<Bytes, std::string> open_key(const fs::path& data_folder) {
  const fs::path sealed_file = data_folder / kSealedKeyFile;
  const fs::path plain_file = data_folder / kPlainKeyFile;
  std::error_code ec;
  if (fs::exists(sealed_file, ec)) {
    auto sealed = read_bytes(sealed_file);
    if (!sealed) return "could not read its key: " + sealed.error();
    auto key = seal::unprotect(*sealed, seal::bytes_of(kKeyEntropy));
    if (!key) return "its key does not open on this account: " + key.error();
    if (key->size() != kKeyBytes) return std::string("its key is not a key");
    fs::remove(plain_file, ec);
    return std::move(*key);
  }
  Bytes key;
  bool migrated = false;
  if (auto old = read_bytes(plain_file); old && old->size() == kKeyBytes) {
    key = std::move(*old);
    migrated = true;
  } else {
    key.resize(kKeyBytes);
    randombytes_buf(key.data(), key.size());
  }
  if (auto stored = store_sealed_key(sealed_file, key); !stored) {
    vault_log()->warn("Could not seal the password vault's key: {}", stored.error());
    if (migrated) return key;
    return stored.error();
  }
  if (fs::exists(plain_file, ec)) {
    if (!fs::remove(plain_file, ec) && ec) {
      vault_log()->warn("The password vault's key is sealed, but its plain copy could not be removed: {}",
                        io_text(ec));
    }
  }
  return key;
}

AppError config(std::string text) {
  return AppError::config(std::move(text));
}

}  // namespace

bool is_entry_id(std::string_view id) {
  if (id.empty() || id == "." || id == "..") return false;
  return id.find_first_of("\\/:") == std::string_view::npos && id.find('\0') == std::string_view::npos;
}

std::string now_text() {
  return DateTime::now().to_rfc3339_offset();
}

std::expected<PasswordVault, AppError> PasswordVault::open(const fs::path& data_folder) {
  const fs::path folder = data_folder / kVaultFolder;
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) return std::unexpected(config("Failed to create password vault dir: " + io_text(ec)));
  auto key = open_key(data_folder);
  if (const auto* reason = std::get_if<std::string>(&key))
    vault_log()->warn("The password vault is locked: {}", *reason);
  return PasswordVault(folder, std::move(key));
}

std::string PasswordVault::lock_reason() const {
  const auto* reason = std::get_if<std::string>(&key_);
  return reason ? *reason : std::string();
}

fs::path PasswordVault::entry_file(std::string_view id) const {
  return folder_ / platform::fs::path_of_bytes(std::string(id) + ".json");
}

namespace {
std::string refused_id_text(std::string_view id) {
  return fmt::format("{} does not name a password entry.", text::quoted_cut(id, text::kQuotedChars));
}
}  // namespace

std::expected<std::string, AppError> PasswordVault::sealed_text(const PlainEntry& entry) const {
  if (!is_entry_id(entry.id)) return std::unexpected(config(refused_id_text(entry.id)));
  const auto* key = std::get_if<Bytes>(&key_);
  if (key == nullptr) return std::unexpected(config("The password vault cannot be opened: " + lock_reason()));
  Bytes nonce(kNonceBytes);
  randombytes_buf(nonce.data(), nonce.size());
  auto sealed = gcm_seal(*key, nonce, bytes_of(entry.password));
  if (!sealed) return std::unexpected(config("Encryption failed: " + sealed.error()));
  StoredEntry stored{entry.id,         entry.site_name, entry.site_url, entry.username,   std::move(*sealed),
                     std::move(nonce), entry.notes,     entry.category, entry.created_at, entry.updated_at};
  return codec::to_pretty_text(stored, 2);
}

std::expected<void, AppError> PasswordVault::save(const PlainEntry& entry) {
  auto text = sealed_text(entry);
  if (!text) return std::unexpected(text.error());
  auto written = platform::fs::replace_file(entry_file(entry.id), *text);
  if (!written) return std::unexpected(config("Failed to save entry: " + written.error().display()));
  return {};
}

std::expected<void, AppError> PasswordVault::save_all(std::span<const PlainEntry> entries) {
  std::vector<platform::fs::FileBytes> files;
  files.reserve(entries.size());
  for (const PlainEntry& entry : entries) {
    auto text = sealed_text(entry);
    if (!text) return std::unexpected(text.error());
    files.push_back({entry_file(entry.id), std::move(*text)});
  }
  auto written = platform::fs::replace_files(files);
  if (!written) return std::unexpected(config("Failed to save entry: " + written.error().display()));
  return {};
}

namespace {
std::expected<StoredEntry, AppError> read_stored(const fs::path& file, bool missing_is_not_found) {
  auto text = platform::fs::read_text_up_to(file, kEntryFileLimit);
  if (!text) {
    return std::unexpected(
        config((missing_is_not_found ? "Entry not found: " : "") + text.error().display()));
  }
  if (text->size() > kEntryFileLimit)
    return std::unexpected(config("Entry not found: the file is too large"));
  auto stored = codec::from_text<StoredEntry>(*text);
  if (!stored) return std::unexpected(AppError::serialization(stored.error().display()));
  return std::move(*stored);
}
}  // namespace

std::expected<PlainEntry, AppError> PasswordVault::get(std::string_view id) const {
  if (!is_entry_id(id)) return std::unexpected(config(refused_id_text(id)));
  auto stored = read_stored(entry_file(id), true);
  if (!stored) return std::unexpected(stored.error());
  const auto* key = std::get_if<Bytes>(&key_);
  if (key == nullptr) return std::unexpected(config("The password vault cannot be opened: " + lock_reason()));
  if (stored->nonce.size() != kNonceBytes)
    return std::unexpected(config("Invalid nonce in the password vault"));
  auto plain = gcm_open(*key, stored->nonce, stored->encrypted_password);
  if (!plain) return std::unexpected(config("Decryption failed: " + plain.error()));
  std::string password(plain->begin(), plain->end());
  if (text::lossy_utf8(password) != password)
    return std::unexpected(config("UTF-8 conversion failed: the password is not valid UTF-8"));
  return PlainEntry{stored->id,       stored->site_name,   stored->site_url,
                    stored->username, std::move(password), stored->notes,
                    stored->category, stored->created_at,  stored->updated_at};
}

std::optional<std::string> PasswordVault::created_at_of(std::string_view id) const {
  if (!is_entry_id(id)) return std::nullopt;
  auto stored = read_stored(entry_file(id), true);
  if (!stored) return std::nullopt;
  return stored->created_at;
}

std::expected<std::vector<PasswordEntry>, AppError> PasswordVault::list() const {
  std::error_code ec;
  fs::directory_iterator it(folder_, ec);
  if (ec) return std::unexpected(config("Failed to read vault dir: " + io_text(ec)));
  std::vector<std::pair<std::string, PasswordEntry>> found;
  while (auto entry = platform::fs::read_dir_next_ok(it)) {
    if (entry->path().extension() != ".json") continue;
    auto stored = read_stored(entry->path(), false);
    if (!stored) continue;
    PasswordEntry item{stored->id,    stored->site_name, stored->site_url,   stored->username,
                       stored->notes, stored->category,  stored->created_at, stored->updated_at};
    found.emplace_back(text::lower_case(item.site_name), std::move(item));
  }
  std::stable_sort(found.begin(), found.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<PasswordEntry> out;
  out.reserve(found.size());
  for (auto& [sort_key, item] : found) out.push_back(std::move(item));
  return out;
}

std::expected<void, AppError> PasswordVault::remove(std::string_view id) {
  if (!is_entry_id(id)) return std::unexpected(config(refused_id_text(id)));
  const fs::path file = entry_file(id);
  std::error_code ec;
  if (!fs::exists(fs::symlink_status(file, ec))) return {};
  if (!fs::remove(file, ec) && ec) return std::unexpected(config("Failed to delete entry: " + io_text(ec)));
  return {};
}

std::uint64_t PasswordVault::count() const {
  std::error_code ec;
  fs::directory_iterator it(folder_, ec);
  if (ec) return 0;
  std::uint64_t n = 0;
  while (auto entry = platform::fs::read_dir_next_ok(it)) {
    if (entry->path().extension() == ".json") ++n;
  }
  return n;
}

}  // namespace app_lib::engine::password
