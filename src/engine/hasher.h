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

#include "base/digest.h"
#include "base/error.h"

namespace app_lib::platform::fs {
class ReadFile;
}

namespace app_lib::engine {

using digest::hex_decode;
using digest::hex_encode;

namespace hasher {

// The size of the chunks `hash_file` reads.
inline constexpr std::size_t kFileChunkBytes = 262144;

struct Digests {
  std::string sha256;  // 64 hex digits
  std::string md5;     // 32 hex digits
  friend bool operator==(const Digests&, const Digests&) = default;
};

using digest::Sha256;
using digest::sha256_hex;


// Both digests of one byte string in one pass.
Digests sha256_md5_of_bytes(std::span<const std::uint8_t> bytes);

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

}  // namespace hasher
}  // namespace app_lib::engine
