#include "base/digest_lanes.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "base/digest.h"

namespace {

namespace digest = app_lib::digest;
using Bytes = std::vector<std::uint8_t>;

// The crypto library's digest of the bytes: what ours must give.
std::string library_digest(digest::Algorithm algorithm, const Bytes& bytes) {
  digest::Digest d(algorithm);
  d.update(bytes);
  return d.finish_hex();
}

Bytes random_bytes(std::mt19937& rng, std::size_t size) {
  Bytes out(size);
  for (auto& b : out) b = static_cast<std::uint8_t>(rng());
  return out;
}

// The lengths around the block size and its multiples, where the padding
// spills into a second block or does not.
std::vector<std::size_t> lengths_around_blocks() {
  std::vector<std::size_t> out;
  for (std::size_t n = 0; n <= 200; ++n) out.push_back(n);
  for (std::size_t block : {256, 1024, 4096, 65536}) {
    for (std::size_t n = block - 9; n <= block + 9; ++n) out.push_back(n);
  }
  return out;
}

// Each digest's stream and its side-by-side update, for the tests below.
template <class Stream>
struct Kind;
template <>
struct Kind<digest::Md5Stream> {
  static constexpr auto algorithm = digest::Algorithm::md5;
  static void lanes(std::span<digest::Md5Stream* const> s, std::span<const std::span<const std::uint8_t>> d) {
    digest::md5_update_lanes(s, d);
  }
};
template <>
struct Kind<digest::Sha256Stream> {
  static constexpr auto algorithm = digest::Algorithm::sha256;
  static void lanes(std::span<digest::Sha256Stream* const> s, std::span<const std::span<const std::uint8_t>> d) {
    digest::sha256_update_lanes(s, d);
  }
};

template <class Stream>
class DigestLanes : public ::testing::Test {};
using Streams = ::testing::Types<digest::Md5Stream, digest::Sha256Stream>;
TYPED_TEST_SUITE(DigestLanes, Streams);

TYPED_TEST(DigestLanes, OneStreamGivesTheLibrarysDigestAtEveryLengthAroundTheBlocks) {
  TypeParam stream;
  std::mt19937 rng(7);
  for (std::size_t n : lengths_around_blocks()) {
    const Bytes bytes = random_bytes(rng, n);
    // Whole, then in pieces of random sizes (a piece may end inside a block).
    stream.update(bytes);
    const std::string want = library_digest(Kind<TypeParam>::algorithm, bytes);
    EXPECT_EQ(stream.finish_hex(), want) << n << " bytes at once";
    for (std::size_t at = 0; at < n;) {
      const std::size_t piece = std::min<std::size_t>(n - at, rng() % 150);
      stream.update(std::span(bytes).subspan(at, piece));
      at += piece;
    }
    EXPECT_EQ(stream.finish_hex(), want) << n << " bytes in pieces";
  }
}

// Streams fed side by side in rounds, each round a piece of random size of
// every stream (none, part of a block, many blocks), give each stream the
// library's digest, however many streams share the lanes.
TYPED_TEST(DigestLanes, StreamsSideBySideGiveTheLibrarysDigests) {
  std::mt19937 rng(11);
  const auto lengths = lengths_around_blocks();
  for (std::size_t streams : {1, 2, 5, 16}) {
    for (int round = 0; round < 20; ++round) {
      std::vector<Bytes> inputs;
      for (std::size_t j = 0; j < streams; ++j) {
        const std::size_t n =
            rng() % 4 == 0 ? 64 * (rng() % 200) : lengths[rng() % lengths.size()] + 64 * (rng() % 50);
        inputs.push_back(random_bytes(rng, n));
      }
      std::vector<TypeParam> state(streams);
      std::vector<std::size_t> at(streams, 0);
      for (bool more = true; more;) {
        more = false;
        std::vector<TypeParam*> fed;
        std::vector<std::span<const std::uint8_t>> pieces;
        for (std::size_t j = 0; j < streams; ++j) {
          const std::size_t left = inputs[j].size() - at[j];
          const std::size_t piece =
              std::min(left, rng() % 3 == 0 ? rng() % 70 : 64 * (rng() % 40) + (rng() % 2 ? 0 : rng() % 64));
          fed.push_back(&state[j]);
          pieces.push_back(std::span(inputs[j]).subspan(at[j], piece));
          at[j] += piece;
          more = more || at[j] < inputs[j].size();
        }
        Kind<TypeParam>::lanes(fed, pieces);
      }
      for (std::size_t j = 0; j < streams; ++j)
        EXPECT_EQ(state[j].finish_hex(), library_digest(Kind<TypeParam>::algorithm, inputs[j]))
            << streams << " streams, stream " << j;
    }
  }
}

// Both digests in one pass, as a scan feeds them: mostly whole blocks, now
// and then a piece that ends inside a block (which sends the streams the
// separate way until their partial blocks are full again).
TEST(DigestLanesOnePass, BothDigestsOfStreamsSideBySideAreTheLibrarys) {
  std::mt19937 rng(13);
  for (std::size_t streams : {1, 3, 16}) {
    for (int round = 0; round < 20; ++round) {
      std::vector<Bytes> inputs;
      for (std::size_t j = 0; j < streams; ++j) inputs.push_back(random_bytes(rng, rng() % 40000));
      std::vector<digest::Md5Stream> md5(streams);
      std::vector<digest::Sha256Stream> sha(streams);
      std::vector<std::size_t> at(streams, 0);
      for (bool more = true; more;) {
        more = false;
        std::vector<digest::Md5Stream*> md5_fed;
        std::vector<digest::Sha256Stream*> sha_fed;
        std::vector<std::span<const std::uint8_t>> pieces;
        for (std::size_t j = 0; j < streams; ++j) {
          const std::size_t left = inputs[j].size() - at[j];
          const std::size_t piece = std::min(left, rng() % 8 == 0 ? rng() % 100 : 64 * (rng() % 64));
          md5_fed.push_back(&md5[j]);
          sha_fed.push_back(&sha[j]);
          pieces.push_back(std::span(inputs[j]).subspan(at[j], piece));
          at[j] += piece;
          more = more || at[j] < inputs[j].size();
        }
        digest::sha256_md5_update_lanes(sha_fed, md5_fed, pieces);
      }
      for (std::size_t j = 0; j < streams; ++j) {
        EXPECT_EQ(md5[j].finish_hex(), library_digest(digest::Algorithm::md5, inputs[j])) << streams << "/" << j;
        EXPECT_EQ(sha[j].finish_hex(), library_digest(digest::Algorithm::sha256, inputs[j])) << streams << "/" << j;
      }
    }
  }
}

TEST(DigestLanesKnownAnswers, TheStandardsExamples) {
  const std::string abc = "abc";
  const std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(abc.data()), abc.size());
  digest::Md5Stream md5;
  EXPECT_EQ(md5.finish_hex(), "d41d8cd98f00b204e9800998ecf8427e");
  md5.update(bytes);
  EXPECT_EQ(md5.finish_hex(), "900150983cd24fb0d6963f7d28e17f72");
  digest::Sha256Stream sha;
  sha.update(bytes);
  EXPECT_EQ(sha.finish_hex(), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

}  // namespace
