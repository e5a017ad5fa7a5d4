// The digest hashed behind its caller: pieces of every size, more of them
// than can wait at once, hash in order to the digest of the whole, and every
// buffer comes back once hashed.
#include "engine/trailing_hasher.h"

#include <gtest/gtest.h>

#include <mutex>
#include <numeric>

namespace app_lib::engine::hasher {
namespace {

TEST(TrailingSha256, PiecesInOrderHashToTheWholesDigest) {
  std::vector<std::uint8_t> whole(300000);
  for (std::size_t i = 0; i < whole.size(); ++i) whole[i] = static_cast<std::uint8_t>(i * 31 + i / 257);
  const std::size_t sizes[] = {0, 1, 63, 64, 65, 4096, 131072, 100000};
  std::mutex mutex;
  std::size_t back = 0;
  std::uint64_t bytes_back = 0;
  std::size_t pieces = 0;
  {
    TrailingSha256 sha([&](std::vector<std::uint8_t> done) {
      std::lock_guard lock(mutex);
      ++back;
      bytes_back += done.size();
    });
    EXPECT_EQ(TrailingSha256::running(), 1u);
    for (std::size_t at = 0, k = 0; at < whole.size(); ++k, ++pieces) {
      const std::size_t n = std::min(sizes[k % std::size(sizes)], whole.size() - at);
      sha.add(std::vector<std::uint8_t>(whole.begin() + static_cast<std::ptrdiff_t>(at),
                                        whole.begin() + static_cast<std::ptrdiff_t>(at + n)));
      at += n;
    }
    ASSERT_GT(pieces, TrailingSha256::kWaiting);
    EXPECT_EQ(sha.finish_hex(), sha256_hex(std::span<const std::uint8_t>(whole)));
    std::lock_guard lock(mutex);
    EXPECT_EQ(back, pieces) << "every buffer given back once hashed";
    EXPECT_EQ(bytes_back, whole.size());
  }
  EXPECT_EQ(TrailingSha256::running(), 0u) << "its thread ends with it";

  TrailingSha256 none;
  EXPECT_EQ(none.finish_hex(), sha256_hex(std::string_view()));
}

}  // namespace
}  // namespace app_lib::engine::hasher
