// MD5 and SHA-256 whose whole 64-byte blocks several streams advance at
// once: one stream's digest is one serial chain, so a file alone cannot go
// faster than that chain, but up to `kDigestLanes` files hashed side by side
// take one vector lane each (AVX-512, when the processor has it; one stream
// after another otherwise). MD5 is our own; SHA-256 keeps the crypto
// library's state, so a stream alone goes through the library (and the
// processor's SHA instructions).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>

namespace app_lib::digest {

inline constexpr std::size_t kDigestLanes = 16;

// How the side-by-side updates reach a stream's state.
struct LaneAccess;

// One running MD5.
class Md5Stream {
 public:
  Md5Stream() { restart(); }

  void update(std::span<const std::uint8_t> bytes);
  // The digest of everything fed so far as 32 hex digits; the stream then
  // starts again from nothing.
  std::string finish_hex();
  // Back to nothing fed.
  void restart();

 private:
  std::array<std::uint32_t, 4> state_{};
  std::uint64_t length_ = 0;
  std::array<std::uint8_t, 64> tail_{};
  std::size_t tail_size_ = 0;
  friend struct LaneAccess;
};

// Feeds `streams[i]` the bytes `data[i]` (as many as both spans hold, at most
// `kDigestLanes`): the same digests as one `update` each, the whole blocks of
// all the streams computed side by side.
void md5_update_lanes(std::span<Md5Stream* const> streams, std::span<const std::span<const std::uint8_t>> data);

// One running SHA-256.
class Sha256Stream {
 public:
  Sha256Stream();
  ~Sha256Stream();
  Sha256Stream(const Sha256Stream&) = delete;
  Sha256Stream& operator=(const Sha256Stream&) = delete;

  void update(std::span<const std::uint8_t> bytes);
  // The digest of everything fed so far as 64 hex digits; the stream then
  // starts again from nothing.
  std::string finish_hex();
  void restart();

 private:
  struct State;
  std::unique_ptr<State> state_;
  friend struct LaneAccess;
};

// As `md5_update_lanes`, for SHA-256.
void sha256_update_lanes(std::span<Sha256Stream* const> streams,
                         std::span<const std::span<const std::uint8_t>> data);

// Feeds `sha256[i]` and `md5[i]` the same bytes `data[i]`, for streams
// that share the lanes in both: the whole blocks of every stream go through
// both digests in one pass (each block read once, the two digests' chains
// side by side), as `sha256_update_lanes` and `md5_update_lanes` together.
void sha256_md5_update_lanes(std::span<Sha256Stream* const> sha256, std::span<Md5Stream* const> md5,
                             std::span<const std::span<const std::uint8_t>> data);

}  // namespace app_lib::digest
