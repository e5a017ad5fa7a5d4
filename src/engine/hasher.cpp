#include "engine/hasher.h"
#include "base/bytes.h"

#include <openssl/evp.h>

#include <algorithm>
#include <limits>
#include <new>
#include <optional>
#include <vector>

#include "platform/fs.h"

namespace app_lib::engine {

std::string hex_encode(std::span<const std::uint8_t> bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (std::uint8_t b : bytes) {
    out.push_back(kDigits[b >> 4]);
    out.push_back(kDigits[b & 0x0f]);
  }
  return out;
}

bool hex_decode(std::string_view text, std::span<std::uint8_t> out) {
  if (text.size() != out.size() * 2) return false;
  auto nibble = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
  };
  for (std::size_t i = 0; i < out.size(); ++i) {
    const int high = nibble(text[2 * i]);
    const int low = nibble(text[2 * i + 1]);
    if (high < 0 || low < 0) return false;
    out[i] = static_cast<std::uint8_t>(high << 4 | low);
  }
  return true;
}

namespace hasher {

// Named, not anonymous: the digest is a member of the state of the public
// SHA-256 type.
namespace digests {

// The library's implementations, fetched once. A digest named by its legacy
// constant (EVP_sha256()) is looked up again at every start, under locks that
// every thread shares; with many workers hashing small files that look-up,
// not the hashing, would set the pace.
const EVP_MD* fetched(const char* name, const EVP_MD* fallback) {
  const EVP_MD* md = EVP_MD_fetch(nullptr, name, nullptr);
  return md != nullptr ? md : fallback;
}
const EVP_MD* sha256_md() {
  static const EVP_MD* const md = fetched("SHA256", EVP_sha256());
  return md;
}
const EVP_MD* md5_md() {
  static const EVP_MD* const md = fetched("MD5", EVP_md5());
  return md;
}

// One running digest of the library's. The built-in SHA-256 and MD5 only fail
// when no memory can be had, which is reported as an allocation failure.
class Digest {
 public:
  explicit Digest(const EVP_MD* md) : md_(md), ctx_(EVP_MD_CTX_new()) {
    if (ctx_ == nullptr || EVP_DigestInit_ex2(ctx_, md_, nullptr) != 1) {
      EVP_MD_CTX_free(ctx_);
      throw std::bad_alloc();
    }
  }
  Digest(const Digest&) = delete;
  Digest& operator=(const Digest&) = delete;
  ~Digest() { EVP_MD_CTX_free(ctx_); }

  void update(std::span<const std::uint8_t> bytes) {
    if (bytes.empty()) return;
    if (EVP_DigestUpdate(ctx_, bytes.data(), bytes.size()) != 1) throw std::bad_alloc();
  }

  std::string finish_hex() {
    unsigned char out[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_DigestFinal_ex(ctx_, out, &length) != 1) throw std::bad_alloc();
    restart();
    return hex_encode({out, length});
  }

  // Back to nothing fed, whatever was fed before.
  void restart() {
    if (EVP_DigestInit_ex2(ctx_, md_, nullptr) != 1) throw std::bad_alloc();
  }

 private:
  const EVP_MD* md_;
  EVP_MD_CTX* ctx_;
};

// Feeds SHA-256, and MD5 unless it is left out, the same bytes.
class Pair {
 public:
  explicit Pair(Md5 md5 = Md5::compute) : sha256_(sha256_md()) {
    if (md5 == Md5::compute) md5_.emplace(md5_md());
  }
  void update(std::span<const std::uint8_t> bytes) {
    sha256_.update(bytes);
    if (md5_) md5_->update(bytes);
  }
  Digests finish() { return {sha256_.finish_hex(), md5_ ? md5_->finish_hex() : std::string()}; }

 private:
  Digest sha256_;
  std::optional<Digest> md5_;
};

// The digests and the read buffer of a thread's file hashing, made at its
// first file and used again for every later one (a file's hashing then costs
// no allocation and no context set-up). A read that starts while another on
// the same thread is still going (from a caller's chunk handler) gets fresh
// ones of its own.
class FileReader {
 public:
  FileReader() : sha256_(sha256_md()), md5_(md5_md()), buffer_(kFileChunkBytes) {}

  std::span<std::uint8_t> buffer() { return buffer_; }
  void update(std::span<const std::uint8_t> bytes) {
    sha256_.update(bytes);
    if (md5_on_) md5_.update(bytes);
  }
  Digests finish() { return {sha256_.finish_hex(), md5_on_ ? md5_.finish_hex() : std::string()}; }

 private:
  Digest sha256_;
  Digest md5_;
  std::vector<std::uint8_t> buffer_;
  bool md5_on_ = true;
  bool busy_ = false;
  friend class FileReaderLease;
};

// The thread's reader for the length of one read (see above).
class FileReaderLease {
 public:
  explicit FileReaderLease(Md5 md5) {
    thread_local FileReader reader;
    if (!reader.busy_) {
      reader_ = &reader;
    } else {
      own_.emplace();
      reader_ = &*own_;
    }
    reader_->busy_ = true;
    reader_->md5_on_ = md5 == Md5::compute;
    // A read that failed half-way left its bytes in the digests.
    reader_->sha256_.restart();
    if (reader_->md5_on_) reader_->md5_.restart();
  }
  ~FileReaderLease() { reader_->busy_ = false; }
  FileReaderLease(const FileReaderLease&) = delete;
  FileReaderLease& operator=(const FileReaderLease&) = delete;
  FileReader* operator->() const { return reader_; }

 private:
  std::optional<FileReader> own_;
  FileReader* reader_ = nullptr;
};

}  // namespace digests

using digests::Digest;
using digests::Pair;
using digests::sha256_md;

struct Sha256::State {
  Digest digest{sha256_md()};
};

Sha256::Sha256() : state_(std::make_unique<State>()) {}
Sha256::Sha256(Sha256&&) noexcept = default;
Sha256& Sha256::operator=(Sha256&&) noexcept = default;
Sha256::~Sha256() = default;

void Sha256::update(std::span<const std::uint8_t> bytes) {
  state_->digest.update(bytes);
}
void Sha256::update(std::string_view bytes) {
  update(bytes_of(bytes));
}
std::string Sha256::finish_hex() {
  return state_->digest.finish_hex();
}

std::string sha256_hex(std::span<const std::uint8_t> bytes) {
  Digest digest(sha256_md());
  digest.update(bytes);
  return digest.finish_hex();
}

std::string sha256_hex(std::string_view bytes) {
  return sha256_hex(bytes_of(bytes));
}

Digests sha256_md5_of_bytes(std::span<const std::uint8_t> bytes) {
  Pair pair;
  pair.update(bytes);
  return pair.finish();
}

Digests sha256_md5_of_bytes(std::string_view bytes) {
  return sha256_md5_of_bytes(bytes_of(bytes));
}

std::expected<Digests, IoError> hash_file(const std::filesystem::path& path) {
  return hash_file(path, nullptr);
}

std::expected<Digests, IoError> hash_file(
    const std::filesystem::path& path, const std::function<void(std::span<const std::uint8_t>)>& each_chunk) {
  auto file = platform::fs::ReadFile::open(path);
  if (!file) return std::unexpected(file.error());
  return hash_open_file(*file, std::numeric_limits<std::uint64_t>::max(), each_chunk);
}

namespace {

// Reads `file` from its start until its end or `limit`, in chunks of at most
// `kFileChunkBytes` (each hashed while it is still in the processor's cache):
// the first `first.size()` bytes into `first`, the rest into the thread's
// buffer, each chunk handed to `each_chunk` when it is given.
std::expected<KeptRead, IoError> read_and_hash(
    const platform::fs::ReadFile& file, std::uint64_t limit, std::span<std::uint8_t> first,
    const std::function<void(std::span<const std::uint8_t>)>* each_chunk, Md5 md5) {
  digests::FileReaderLease reader(md5);
  const std::span<std::uint8_t> buffer = reader->buffer();
  KeptRead out;
  std::uint64_t& offset = out.total;
  while (offset < limit) {
    std::span<std::uint8_t> into =
        offset < first.size() ? first.subspan(static_cast<std::size_t>(offset)) : buffer;
    const auto want =
        static_cast<std::size_t>(std::min<std::uint64_t>({into.size(), kFileChunkBytes, limit - offset}));
    auto got = file.read_at(offset, into.first(want));
    if (!got) return std::unexpected(got.error());
    if (*got == 0) break;
    if (offset < first.size()) out.kept += *got;
    offset += *got;
    const std::span<const std::uint8_t> chunk(into.data(), *got);
    reader->update(chunk);
    if (each_chunk && *each_chunk) (*each_chunk)(chunk);
  }
  out.digests = reader->finish();
  return out;
}

}  // namespace

std::expected<Digests, IoError> hash_open_file(
    const platform::fs::ReadFile& file, std::uint64_t limit,
    const std::function<void(std::span<const std::uint8_t>)>& each_chunk, Md5 md5) {
  auto read = read_and_hash(file, limit, {}, &each_chunk, md5);
  if (!read) return std::unexpected(read.error());
  return std::move(read->digests);
}

std::expected<KeptRead, IoError> hash_open_file_keeping(const platform::fs::ReadFile& file,
                                                        std::uint64_t limit, std::span<std::uint8_t> first,
                                                        Md5 md5) {
  return read_and_hash(file, limit, first, nullptr, md5);
}

}  // namespace hasher
}  // namespace app_lib::engine
