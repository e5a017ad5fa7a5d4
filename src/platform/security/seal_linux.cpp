// Sealing with a random 32-byte key per scope, kept in a key file only its owner
// can read, and XChaCha20-Poly1305 (libsodium). A sealed blob is
//   "CVS" | version 1 | scope byte | 24-byte nonce | ciphertext with 16-byte tag
// and the header plus the caller's entropy are the associated data, so a blob
// opens only with its own key, scope and entropy.
#include "platform/security/seal.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <optional>
#include <utility>
#include <variant>

#include <fmt/format.h>
#include <sodium.h>

#include "base/error.h"
#include "platform/fs/fd_linux.h"
#include "platform/system/paths.h"

namespace app_lib::platform::seal {

namespace stdfs = std::filesystem;

namespace {

// Sizes come from libsodium: key 32, nonce 24 and tag 16 bytes. With the 5 header bytes a sealed
// value is 45 bytes longer than its data, so 10 bytes of data give 55. The sizes, the version and
// the header layout are part of the stored format: changing one makes values sealed earlier
// impossible to open.
constexpr std::size_t kKeyBytes = crypto_aead_xchacha20poly1305_ietf_KEYBYTES;
constexpr std::size_t kNonceBytes = crypto_aead_xchacha20poly1305_ietf_NPUBBYTES;
constexpr std::size_t kTagBytes = crypto_aead_xchacha20poly1305_ietf_ABYTES;
constexpr std::size_t kHeaderBytes = 5;
constexpr std::uint8_t kVersion = 1;

static_assert(kKeyBytes == 32);

// sodium_init() returns 0 the first time, 1 if the library was already started and -1 on failure,
// hence the >= 0. The static runs it once, even with several threads, and a failure is remembered
// for the life of the process.
bool sodium_ready() {
  static const bool ready = sodium_init() >= 0;
  return ready;
}

// These numbers are stored in sealed values, so they must stay fixed even if the enum is
// reordered.
std::uint8_t scope_byte(Scope scope) {
  return scope == Scope::User ? 1 : 2;
}

// A key in memory, wiped when dropped.
struct Key {
  // Copying is deleted so that one buffer holds the key and the destructor's wipe reaches it;
  // functions fill a caller's Key by reference instead of returning one.
  std::array<std::uint8_t, kKeyBytes> bytes{};
  Key() = default;
  Key(const Key&) = delete;
  Key& operator=(const Key&) = delete;
  ~Key() { sodium_memzero(bytes.data(), bytes.size()); }
};

using Fd = fd::Owned;

// Kept apart from the error texts because load_key() makes a new key only for this case. A key
// file that is there but refused is never replaced, since that would lose everything sealed with
// it.
struct Missing {};
using KeyRead = std::variant<Missing, std::string>;  // missing, or an error text

// Reads the key file; refuses a link, anything but a plain file, a file that
// other accounts can use and a file of the wrong size.
std::expected<void, KeyRead> read_key(const stdfs::path& path, Key& key) {
  // O_NONBLOCK: a fifo in the key's place is refused below instead of
  // waiting for a writer (reads of a regular file never wait anyway).
  Fd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
  if (fd.get() < 0) {
    int err = errno;
    if (err == ENOENT) return std::unexpected(KeyRead(Missing{}));
    // With O_NOFOLLOW, open fails with ELOOP when the last part of the path is a symbolic link.
    if (err == ELOOP) {
      return std::unexpected(
          KeyRead(fmt::format("The key file {} is a link, so it is not used.", path.string())));
    }
    return std::unexpected(KeyRead(fmt::format("The key file {} cannot be read: {}", path.string(),
                                               IoError::from_errno(err).display())));
  }
  // The checks use the open descriptor, not the path, so they concern the very file that is read
  // below even if the name is moved to another one meanwhile.
  struct stat st {};
  if (fstat(fd.get(), &st) != 0) {
    return std::unexpected(KeyRead(fmt::format("The key file {} cannot be read: {}", path.string(),
                                               IoError::from_errno(errno).display())));
  }
  if (!S_ISREG(st.st_mode)) {
    return std::unexpected(
        KeyRead(fmt::format("The key file {} is not a plain file, so it is not used.", path.string())));
  }
  // Any group or other permission bit refuses the file: 0640 & 077 leaves 040, while 0600 and 0400
  // leave 0.
  if ((st.st_mode & 077) != 0) {
    return std::unexpected(KeyRead(
        fmt::format("The key file {} can be used by other accounts, so it is not used.", path.string())));
  }
  if (st.st_size != static_cast<off_t>(kKeyBytes)) {
    return std::unexpected(KeyRead(
        fmt::format("The key file {} is damaged: it does not hold {} bytes.", path.string(), kKeyBytes)));
  }
  std::size_t got = 0;
  while (got < kKeyBytes) {
    ssize_t n = ::read(fd.get(), key.bytes.data() + got, kKeyBytes - got);
    if (n < 0 && errno == EINTR) continue;
    // Zero means the file ended early, so it shrank after its size was checked; a partly filled
    // key is never reported as success.
    if (n <= 0) {
      return std::unexpected(KeyRead(fmt::format("The key file {} cannot be read.", path.string())));
    }
    got += static_cast<std::size_t>(n);
  }
  return {};
}

// Makes the folder that holds the key file; a person's configuration folder
// that this makes is for its owner only.
std::expected<void, std::string> make_key_folder(Scope scope, const stdfs::path& folder) {
  std::error_code ec;
  if (stdfs::is_directory(folder, ec)) return {};
  stdfs::create_directories(folder, ec);
  if (ec) {
    return std::unexpected(
        fmt::format("The folder {} cannot be made: {}", folder.string(), IoError::from(ec).display()));
  }
  // Reached only when the folder was made just now; the mode of a folder that already existed is
  // left alone.
  if (scope == Scope::User) ::chmod(folder.c_str(), 0700);
  return {};
}

// Writes a new random key beside the key file, then links it into place: the
// key file appears whole or not at all, and a key that another process made
// first is kept.
std::expected<void, std::string> create_key(Scope scope, const stdfs::path& path) {
  if (auto made = make_key_folder(scope, path.parent_path()); !made) return made;
  std::array<std::uint8_t, 8> tag{};
  randombytes_buf(tag.data(), tag.size());
  stdfs::path temp = path;
  // The 8 random bytes become 16 hex digits, so processes making a key at the same time use
  // different names. The file lies in the same folder because a hard link cannot cross file
  // systems.
  temp += fmt::format(".new-{:02x}", fmt::join(tag, ""));
  Fd fd(::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (fd.get() < 0) {
    return std::unexpected(fmt::format("The key file {} cannot be made: {}", path.string(),
                                       IoError::from_errno(errno).display()));
  }
  Key key;
  randombytes_buf(key.bytes.data(), key.bytes.size());
  // The umask may have taken bits from the mode given to open; this sets exactly 0600.
  bool ok = ::fchmod(fd.get(), 0600) == 0;
  std::size_t put = 0;
  while (ok && put < kKeyBytes) {
    ssize_t n = ::write(fd.get(), key.bytes.data() + put, kKeyBytes - put);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0)
      ok = false;
    else
      put += static_cast<std::size_t>(n);
  }
  // The key must reach the disk before the final name exists. The errno is saved next because
  // close and unlink may change it.
  ok = ok && ::fsync(fd.get()) == 0;
  int write_errno = errno;
  ::close(fd.release());
  if (!ok) {
    ::unlink(temp.c_str());
    return std::unexpected(fmt::format("The key file {} cannot be made: {}", path.string(),
                                       IoError::from_errno(write_errno).display()));
  }
  // link() fails with EEXIST if the name is taken, where rename() would replace the other
  // process's key.
  int linked = ::link(temp.c_str(), path.c_str());
  int link_errno = errno;
  ::unlink(temp.c_str());
  if (linked != 0 && link_errno != EEXIST) {
    return std::unexpected(fmt::format("The key file {} cannot be made: {}", path.string(),
                                       IoError::from_errno(link_errno).display()));
  }
  return {};
}

std::expected<void, std::string> load_key(Scope scope, bool create, Key& key) {
  if (!sodium_ready()) return std::unexpected(std::string("The cryptography library could not start."));
  stdfs::path path = key_file(scope);
  if (path.empty()) return std::unexpected(std::string("No folder is known for this account's key file."));
  // The key is always taken from the file, even just after create_key(), because another process's
  // key may have won. Usually the first pass finds nothing and creates, and the second reads; the
  // error after the loop means the file was missing both times.
  for (int attempt = 0; attempt < 2; ++attempt) {
    auto read = read_key(path, key);
    if (read) return {};
    if (auto* text = std::get_if<std::string>(&read.error())) return std::unexpected(*text);
    if (!create) {
      return std::unexpected(
          fmt::format("There is no key file {}, so nothing sealed before can be opened.", path.string()));
    }
    if (auto made = create_key(scope, path); !made) return std::unexpected(made.error());
  }
  return std::unexpected(fmt::format("The key file {} keeps disappearing.", path.string()));
}

// The header has a fixed length and comes first, so joining the two parts cannot make different
// pairs look alike. Sealing and opening must both build the bytes here.
std::vector<std::uint8_t> associated_data(std::span<const std::uint8_t> header,
                                          std::span<const std::uint8_t> entropy) {
  std::vector<std::uint8_t> ad(header.begin(), header.end());
  ad.insert(ad.end(), entropy.begin(), entropy.end());
  return ad;
}

}  // namespace

// Without a known folder the result is empty, not a bare file name that would be looked up in the
// current directory; load_key() turns it into an error.
stdfs::path key_file(Scope scope) {
  Folders f = folders();
  if (scope == Scope::User) return f.user_config.empty() ? stdfs::path() : f.user_config / "seal.key";
  return f.data.empty() ? stdfs::path() : f.data / "seal-machine.key";
}

std::expected<std::vector<std::uint8_t>, std::string> protect_data(Scope scope,
                                                                   std::span<const std::uint8_t> data,
                                                                   std::span<const std::uint8_t> entropy) {
  Key key;
  // Sealing may create the scope's key on first use; opening passes false, as a new key could not
  // open anything older.
  if (auto loaded = load_key(scope, true, key); !loaded) return std::unexpected(loaded.error());
  std::vector<std::uint8_t> out(kHeaderBytes + kNonceBytes + data.size() + kTagBytes);
  out[0] = 'C';
  out[1] = 'V';
  out[2] = 'S';
  out[3] = kVersion;
  out[4] = scope_byte(scope);
  std::uint8_t* nonce = out.data() + kHeaderBytes;
  // A nonce must not repeat under one key. At 24 bytes, random ones are long enough for that
  // without a stored counter.
  randombytes_buf(nonce, kNonceBytes);
  auto ad = associated_data(std::span(out.data(), kHeaderBytes), entropy);
  unsigned long long written = 0;
  if (crypto_aead_xchacha20poly1305_ietf_encrypt(out.data() + kHeaderBytes + kNonceBytes, &written,
                                                 data.data(), data.size(), ad.data(), ad.size(), nullptr,
                                                 nonce, key.bytes.data()) != 0) {
    return std::unexpected(std::string("The data could not be encrypted."));
  }
  out.resize(kHeaderBytes + kNonceBytes + written);
  return out;
}

std::expected<std::vector<std::uint8_t>, std::string> unprotect_data(Scope scope,
                                                                     std::span<const std::uint8_t> sealed,
                                                                     std::span<const std::uint8_t> entropy) {
  // Guards the header reads and the subtraction of the tag size below. Exactly 45 bytes is valid:
  // it is sealed empty data.
  if (sealed.size() < kHeaderBytes + kNonceBytes + kTagBytes) {
    return std::unexpected(std::string("The data is too short to be a sealed value."));
  }
  // The header is checked before the key is loaded to give precise messages; it is authenticated
  // again as associated data during decryption.
  if (sealed[0] != 'C' || sealed[1] != 'V' || sealed[2] != 'S') {
    return std::unexpected(std::string("The data was not sealed by this program."));
  }
  if (sealed[3] != kVersion) {
    return std::unexpected(
        fmt::format("The data was sealed in format {}, which this program does not know.", sealed[3]));
  }
  if (sealed[4] != scope_byte(scope)) {
    return std::unexpected(std::string(scope == Scope::User
                                           ? "The data was sealed for this computer, not for this account."
                                           : "The data was sealed for an account, not for this computer."));
  }
  Key key;
  if (auto loaded = load_key(scope, false, key); !loaded) return std::unexpected(loaded.error());
  auto ad = associated_data(sealed.first(kHeaderBytes), entropy);
  const std::uint8_t* nonce = sealed.data() + kHeaderBytes;
  auto cipher = sealed.subspan(kHeaderBytes + kNonceBytes);
  std::vector<std::uint8_t> out(cipher.size() - kTagBytes);
  unsigned long long written = 0;
  // Fails if the key, header, entropy, nonce or ciphertext differs from sealing, without telling
  // which, so the message names several causes.
  if (crypto_aead_xchacha20poly1305_ietf_decrypt(out.data(), &written, nullptr, cipher.data(), cipher.size(),
                                                 ad.data(), ad.size(), nonce, key.bytes.data()) != 0) {
    sodium_memzero(out.data(), out.size());
    return std::unexpected(
        std::string("The data is invalid: it is damaged, or it was sealed for another account or purpose."));
  }
  out.resize(written);
  return out;
}

}  // namespace app_lib::platform::seal
