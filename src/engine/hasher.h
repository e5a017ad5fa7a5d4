// Digests shared by the scanner, the rule engine, the quarantine vault and the
// file finder. Every digest leaves here as lower-case hexadecimal text.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "base/error.h"

namespace app_lib::platform::fs {
class ReadFile;
}

namespace app_lib::engine {

// Two characters per byte from "0123456789abcdef", high nibble first.
std::string hex_encode(std::span<const std::uint8_t> bytes);
// The bytes of exactly `out.size()` * 2 lower-case hex digits, the form
// `hex_encode` writes; false (and `out` unspecified) for any other text.
bool hex_decode(std::string_view text, std::span<std::uint8_t> out);

namespace hasher {

// The size of the chunks `hash_file` reads.
inline constexpr std::size_t kFileChunkBytes = 262144;

struct Digests {
  std::string sha256;  // 64 hex digits
  std::string md5;     // 32 hex digits
  friend bool operator==(const Digests&, const Digests&) = default;
};

std::string sha256_hex(std::span<const std::uint8_t> bytes);
std::string sha256_hex(std::string_view bytes);

// Both digests of one byte string in one pass.
Digests sha256_md5_of_bytes(std::span<const std::uint8_t> bytes);
Digests sha256_md5_of_bytes(std::string_view bytes);

// Reads the file to its end in chunks of `kFileChunkBytes`, feeding both
// digests. The file is opened without following a link and must be a regular
// file; an open or read failure is the error.
std::expected<Digests, IoError> hash_file(const std::filesystem::path& path);
// As above, and hands each chunk read to `each_chunk` too, so a caller can keep
// what it needs of the bytes without reading the file a second time.
std::expected<Digests, IoError> hash_file(
    const std::filesystem::path& path, const std::function<void(std::span<const std::uint8_t>)>& each_chunk);

// Whether a read feeds MD5 beside SHA-256. MD5 costs more than twice as
// much as SHA-256 (which the processor helps with); a caller that passes its
// MD5 to no one leaves it out, and `Digests::md5` stays empty.
enum class Md5 : bool { skip, compute };

// Reads the open file from its start in chunks of `kFileChunkBytes` until its
// end or until `limit` bytes are in, whichever comes first, feeding the
// digests and handing each chunk to `each_chunk` when it is given. A file that
// grows while it is read is hashed only up to `limit`.
std::expected<Digests, IoError> hash_open_file(
    const platform::fs::ReadFile& file, std::uint64_t limit,
    const std::function<void(std::span<const std::uint8_t>)>& each_chunk, Md5 md5 = Md5::compute);

// What `hash_open_file_keeping` read: the digests, how many bytes went into
// the caller's buffer, and how many were read in all.
struct KeptRead {
  Digests digests;
  std::size_t kept = 0;
  std::uint64_t total = 0;
};

// As `hash_open_file` without a callback, but the first `first.size()` bytes
// are read straight into `first` (and hashed from there), so a caller that
// keeps a file's first bytes needs no copy of them.
std::expected<KeptRead, IoError> hash_open_file_keeping(const platform::fs::ReadFile& file,
                                                        std::uint64_t limit, std::span<std::uint8_t> first,
                                                        Md5 md5 = Md5::compute);

// SHA-256 fed piece by piece, for callers that already read the bytes.
// The digest library failing to give a context (it is out of memory) raises
// std::bad_alloc, as any other allocation does. A moved-from object may only be
// assigned to or destroyed.
class Sha256 {
 public:
  Sha256();
  Sha256(Sha256&&) noexcept;
  Sha256& operator=(Sha256&&) noexcept;
  ~Sha256();

  void update(std::span<const std::uint8_t> bytes);
  void update(std::string_view bytes);
  // The digest of everything fed so far as 64 hex digits; the object then
  // starts again from nothing.
  std::string finish_hex();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace hasher
}  // namespace app_lib::engine
