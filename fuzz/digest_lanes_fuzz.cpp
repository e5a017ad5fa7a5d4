// Feeds arbitrary bytes to our side-by-side MD5 and SHA-256: the first byte
// says how many streams share the lanes (and whether both digests go in one
// pass or each on its own), each next pair of bytes how much of the rest the
// next stream takes in the next round. Every stream's digests
// must be the crypto library's digests of the same bytes.
#include <algorithm>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "base/digest.h"
#include "base/digest_lanes.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace digest = app_lib::digest;
  if (size == 0) return 0;
  const std::size_t streams = data[0] % digest::kDigestLanes + 1;
  const bool one_pass = (data[0] & 0x80) != 0;
  std::span<const std::uint8_t> rest(data + 1, size - 1);
  std::vector<digest::Md5Stream> md5(streams);
  std::vector<digest::Sha256Stream> sha(streams);
  std::vector<std::vector<std::uint8_t>> fed(streams);
  while (rest.size() >= 2) {
    std::vector<digest::Md5Stream*> md5_lanes;
    std::vector<digest::Sha256Stream*> sha_lanes;
    std::vector<std::span<const std::uint8_t>> pieces;
    for (std::size_t j = 0; j < streams && rest.size() >= 2; ++j) {
      const std::size_t want = (static_cast<std::size_t>(rest[0]) << 8 | rest[1]) % 1200;
      rest = rest.subspan(2);
      const auto piece = rest.first(std::min(want, rest.size()));
      rest = rest.subspan(piece.size());
      md5_lanes.push_back(&md5[j]);
      sha_lanes.push_back(&sha[j]);
      pieces.push_back(piece);
      fed[j].insert(fed[j].end(), piece.begin(), piece.end());
    }
    if (one_pass) {
      digest::sha256_md5_update_lanes(sha_lanes, md5_lanes, pieces);
    } else {
      digest::md5_update_lanes(md5_lanes, pieces);
      digest::sha256_update_lanes(sha_lanes, pieces);
    }
  }
  for (std::size_t j = 0; j < streams; ++j) {
    digest::Digest library_md5(digest::Algorithm::md5);
    library_md5.update(fed[j]);
    if (md5[j].finish_hex() != library_md5.finish_hex()) __builtin_trap();
    digest::Digest library_sha(digest::Algorithm::sha256);
    library_sha.update(fed[j]);
    if (sha[j].finish_hex() != library_sha.finish_hex()) __builtin_trap();
  }
  return 0;
}
