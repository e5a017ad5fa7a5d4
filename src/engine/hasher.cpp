#include "engine/hasher.h"

#include <algorithm>
#include <limits>
#include <new>
#include <optional>
#include <vector>

#include "platform/fs/fs.h"

namespace app_lib::engine {

namespace hasher {

// Named, not anonymous: the thread's reader is a thread_local of a lease that
// every read of this file takes.
namespace digests {

using digest::Algorithm;
using digest::Digest;

// Feeds SHA-256, and MD5 unless it is left out, the same bytes.
class Pair {
 public:
  explicit Pair(Md5 md5 = Md5::compute) : sha256_(Algorithm::sha256) {
    if (md5 == Md5::compute) md5_.emplace(Algorithm::md5);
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
  FileReader() : sha256_(Algorithm::sha256), md5_(Algorithm::md5), buffer_(kFileChunkBytes) {}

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

using digests::Pair;

Digests sha256_md5_of_bytes(std::span<const std::uint8_t> bytes) {
  Pair pair;
  pair.update(bytes);
  return pair.finish();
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
