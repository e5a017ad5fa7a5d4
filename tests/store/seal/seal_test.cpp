/*
 * Exercises the sealing of bytes under a key file for each scope, the text form of a sealed blob
 * and the Base64 coding the text form uses. The SealTest cases run with the platform folders
 * pointed into a fresh temporary directory, so key files are made, damaged, swapped and removed
 * there and not in the real ones. Those cases mostly seal with protect, change one thing (label,
 * scope, blob or key file) and check that unprotect gives the bytes back or an error with the
 * right wording. The Base64 cases need no folders and compare the coder with fixed vectors and
 * with a second, bit-by-bit encoder.
 */
#include "store/seal/seal.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <random>
#include <sstream>
#include <thread>

#include <fmt/format.h>

#include "platform/security/seal.h"
#include "platform/system/paths.h"
#include "support/answer_within.h"

namespace app_lib::seal {
namespace {

namespace fs = std::filesystem;

// Passed as the entropy argument. The same bytes must be given to open a blob as were given to
// seal it.
const Bytes kLabel = {'c', 'v', '/', 't', 'o', 'k', 'e', 'n', '/', '1'};
const Bytes kOtherLabel = {'c', 'v', '/', 'f', 'l', 'e', 'e', 't', '/', '1'};

class SealTest : public ::testing::Test {
 protected:
  // Only temp_ itself is created. The data and config folders below it are left missing, so the
  // code under test has to make them, and the mode check on the key's parent folder looks at a
  // folder that code made.
  void SetUp() override {
    saved_ = platform::folders();
    std::random_device rd;
    temp_ = fs::temp_directory_path() / ("corvantis-seal-" + std::to_string(rd()) + std::to_string(rd()));
    fs::create_directories(temp_);
    platform::Folders mine = saved_;
    mine.data = temp_ / "data";
    mine.user_config = temp_ / "config" / "corvantis";
    platform::set_folders(mine);
  }
  void TearDown() override {
    platform::set_folders(saved_);
    std::error_code ec;
    // The error_code overload keeps a failed clean-up from throwing out of TearDown.
    fs::remove_all(temp_, ec);
  }
  // Uses lstat, so a link reports on itself and not on its target. The mask drops the file type
  // and keeps the permission bits; a missing file gives 0, which equals none of the modes expected
  // here.
  static unsigned mode_of(const fs::path& p) {
    struct stat st {};
    if (lstat(p.c_str(), &st) != 0) return 0;
    return st.st_mode & 07777;
  }

  platform::Folders saved_;
  fs::path temp_;
};

TEST_F(SealTest, RoundTripsAndMakesOwnerOnlyKeys) {
  Bytes big(5000);
  // 7 is odd, so i * 7 modulo 256 runs through all 256 byte values before repeating; index 37
  // gives 259, stored as 3.
  for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<std::uint8_t>(i * 7);
  for (const Bytes& data : {Bytes{}, Bytes{'a', 'b', 'c'}, big}) {
    auto sealed = protect(data, kLabel);
    ASSERT_TRUE(sealed.has_value()) << sealed.error();
    // For the empty input this also shows that sealing nothing still yields a blob that is not
    // empty.
    EXPECT_NE(*sealed, data);
    auto opened = unprotect(*sealed, kLabel);
    ASSERT_TRUE(opened.has_value()) << opened.error();
    EXPECT_EQ(*opened, data);

    auto machine = protect(Scope::Machine, data, {});
    ASSERT_TRUE(machine.has_value()) << machine.error();
    auto machine_opened = unprotect(Scope::Machine, *machine, {});
    ASSERT_TRUE(machine_opened.has_value()) << machine_opened.error();
    EXPECT_EQ(*machine_opened, data);
  }
  // Spelled out from the folders given in SetUp, so the comparison with key_file checks the
  // location independently.
  fs::path user_key = temp_ / "config" / "corvantis" / "seal.key";
  fs::path machine_key = temp_ / "data" / "seal-machine.key";
  EXPECT_EQ(platform::seal::key_file(Scope::User), user_key);
  EXPECT_EQ(platform::seal::key_file(Scope::Machine), machine_key);
  EXPECT_EQ(fs::file_size(user_key), 32u);
  EXPECT_EQ(mode_of(user_key), 0600u);
  EXPECT_EQ(mode_of(machine_key), 0600u);
  EXPECT_EQ(mode_of(user_key.parent_path()), 0700u);
  // The two scopes have keys of their own.
  std::ifstream a(user_key, std::ios::binary), b(machine_key, std::ios::binary);
  std::stringstream ka, kb;
  ka << a.rdbuf();
  kb << b.rdbuf();
  EXPECT_NE(ka.str(), kb.str());
}

TEST_F(SealTest, OpensOnlyWithTheSameEntropyAndScope) {
  auto sealed = protect(bytes_of("secret"), kLabel);
  ASSERT_TRUE(sealed.has_value());

  auto wrong_label = unprotect(*sealed, kOtherLabel);
  ASSERT_FALSE(wrong_label.has_value());
  EXPECT_TRUE(wrong_label.error().starts_with("could not open: ")) << wrong_label.error();
  // Leaving the label out is a mismatch like any other; empty entropy does not match everything.
  EXPECT_FALSE(unprotect(*sealed, {}).has_value());

  auto other_scope = unprotect(Scope::Machine, *sealed, kLabel);
  ASSERT_FALSE(other_scope.has_value());
  EXPECT_TRUE(other_scope.error().starts_with("could not open: "));
  // Even with the scope byte rewritten, the machine key does not open it.
  ASSERT_TRUE(protect(Scope::Machine, {}, {}).has_value());
  // The protect call above gave the machine scope a key, so this refusal cannot come merely from a
  // missing key file.
  Bytes relabelled = *sealed;
  relabelled[4] = 2;
  EXPECT_FALSE(unprotect(Scope::Machine, relabelled, kLabel).has_value());
}

TEST_F(SealTest, AnyDamageIsFound) {
  auto sealed = protect(bytes_of("secret"), kLabel);
  ASSERT_TRUE(sealed.has_value());
  // Flips the lowest bit of one byte at a time over the whole blob, header included, so a field
  // that unprotect failed to check would show up by its index.
  for (std::size_t i = 0; i < sealed->size(); ++i) {
    Bytes damaged = *sealed;
    damaged[i] ^= 0x01;
    auto opened = unprotect(damaged, kLabel);
    ASSERT_FALSE(opened.has_value()) << "byte " << i;
    EXPECT_TRUE(opened.error().starts_with("could not open: "));
  }
  // Cuts range from nothing kept to only the last byte lost. The spelled-out std::size_t gives the
  // braced list a single element type, which the loop needs to deduce it.
  for (std::size_t keep : {std::size_t{0}, std::size_t{5}, std::size_t{29}, sealed->size() - 1}) {
    Bytes cut(sealed->begin(), sealed->begin() + static_cast<long>(keep));
    EXPECT_FALSE(unprotect(cut, kLabel).has_value()) << "kept " << keep;
  }
}

TEST_F(SealTest, RefusesUnsafeOrBrokenKeyFiles) {
  // Sealing first creates the key file; the copy kept aside lets the last step bring the same key
  // back.
  auto sealed = protect(bytes_of("secret"), kLabel);
  ASSERT_TRUE(sealed.has_value());
  fs::path key = platform::seal::key_file(Scope::User);
  fs::path kept = temp_ / "kept.key";
  fs::copy_file(key, kept);

  ::chmod(key.c_str(), 0640);
  auto shared = unprotect(*sealed, kLabel);
  ASSERT_FALSE(shared.has_value());
  EXPECT_EQ(shared.error(), "could not open: The key file " + key.string() +
                                " can be used by other accounts, so it is not used.");
  // Sealing is refused too, so no new data gets tied to a key that the group can read.
  EXPECT_FALSE(protect(bytes_of("x"), kLabel).has_value());

  fs::remove(key);
  // The link leads to the right key bytes, so being a link is the only thing left to refuse.
  fs::create_symlink(kept, key);
  auto linked = unprotect(*sealed, kLabel);
  ASSERT_FALSE(linked.has_value());
  EXPECT_EQ(linked.error(),
            "could not open: The key file " + key.string() + " is a link, so it is not used.");

  fs::remove(key);
  ASSERT_EQ(::mkfifo(key.c_str(), 0600), 0);
  // Opening a FIFO for reading normally blocks until a writer comes, hence the time limit around
  // the call. Its mode is 0600, so the permission check is not what rejects it.
  const auto from_fifo = test_support::answer_within([&] { return unprotect(*sealed, kLabel); });
  ASSERT_TRUE(from_fifo);
  EXPECT_EQ(from_fifo->error(),
            "could not open: The key file " + key.string() + " is not a plain file, so it is not used.");

  fs::remove(key);
  // Opening must not create a key as sealing does. The copy_file below would throw if a new file
  // had appeared at that path.
  auto missing = unprotect(*sealed, kLabel);
  ASSERT_FALSE(missing.has_value());
  EXPECT_NE(missing.error().find("There is no key file"), std::string::npos) << missing.error();

  // A key file brought back opens what it sealed.
  fs::copy_file(kept, key);
  ::chmod(key.c_str(), 0600);
  EXPECT_TRUE(unprotect(*sealed, kLabel).has_value());
}

TEST_F(SealTest, FirstUseFromManyThreadsMakesOneKey) {
  // Sized up front so that each thread writes only its own slot and needs no lock. A failed
  // protect leaves its slot empty, which then fails to open in the loop after the joins.
  std::vector<Bytes> sealed(8);
  std::vector<std::thread> threads;
  for (std::size_t i = 0; i < sealed.size(); ++i) {
    threads.emplace_back([&, i] {
      auto s = protect(Scope::Machine, bytes_of("same"), kLabel);
      if (s) sealed[i] = *s;
    });
  }
  for (auto& t : threads) t.join();
  // If two threads had each kept a key of their own, the blobs made under the one that lost would
  // not open now.
  for (const auto& s : sealed) {
    auto opened = unprotect(Scope::Machine, s, kLabel);
    ASSERT_TRUE(opened.has_value()) << opened.error();
  }
  for (const auto& e : fs::directory_iterator(temp_ / "data")) {
    EXPECT_EQ(e.path().filename(), "seal-machine.key") << "left behind: " << e.path();
  }
}

TEST_F(SealTest, TextFormRoundTripsAndSaysWhatItIs) {
  auto text = seal_text(bytes_of("abc"), kLabel);
  ASSERT_TRUE(text.has_value()) << text.error();
  ASSERT_TRUE(text->starts_with("dpapi1:"));
  // The search starts at 7, the length of "dpapi1:", because the colon is not in the Base64
  // alphabet.
  EXPECT_EQ(text->find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/=", 7),
            std::string::npos);
  auto opened = open_text(*text, kLabel);
  ASSERT_EQ(opened.kind, TextOpening::Kind::Opened) << opened.error;
  EXPECT_EQ(opened.value, (Bytes{'a', 'b', 'c'}));

  auto other = open_text(*text, kOtherLabel);
  EXPECT_EQ(other.kind, TextOpening::Kind::Failed);
  EXPECT_TRUE(other.error.starts_with("could not open: ")) << other.error;

  std::string flipped = *text;
  // Index 20 lies beyond the prefix, and the replacement is a different letter of the alphabet, so
  // the text still decodes and the seal itself has to notice the change.
  flipped[20] = flipped[20] == 'A' ? 'B' : 'A';
  EXPECT_EQ(open_text(flipped, kLabel).kind, TextOpening::Kind::Failed);

  // The exact, case-sensitive prefix decides between the kinds: without it the text is NotSealed,
  // with it whatever cannot be opened is Failed. Eight Base64 characters, for instance, decode to
  // a mere 6 bytes of blob.
  struct Case {
    std::string stored;
    TextOpening::Kind kind;
  } cases[] = {
      {"", TextOpening::Kind::NotSealed},
      {"dpapi", TextOpening::Kind::NotSealed},
      {"DPAPI1:" + text->substr(7), TextOpening::Kind::NotSealed},
      {"plain token", TextOpening::Kind::NotSealed},
      {"dpapi1:", TextOpening::Kind::Failed},  // an empty blob does not open
      {"dpapi1:" + text->substr(7, 8), TextOpening::Kind::Failed},
      {"dpapi1:" + text->substr(7) + "\n", TextOpening::Kind::Failed},
      {"dpapi1:not*base64", TextOpening::Kind::Failed},
  };
  for (const auto& c : cases) {
    auto result = open_text(c.stored, kLabel);
    EXPECT_EQ(result.kind, c.kind) << c.stored;
    if (c.kind == TextOpening::Kind::Failed) {
      EXPECT_FALSE(result.error.empty()) << c.stored;
    }
  }
}

TEST(Base64Test, StandardVectorsAndStrictDecoding) {
  // The last pair reaches the end of the alphabet: ff fe splits into the sextets 63, 63 and 56,
  // which are "/", "/" and "4".
  std::pair<std::string, std::string> vectors[] = {{"", ""},
                                                   {"f", "Zg=="},
                                                   {"fo", "Zm8="},
                                                   {"foo", "Zm9v"},
                                                   {"foob", "Zm9vYg=="},
                                                   {"fooba", "Zm9vYmE="},
                                                   {"foobar", "Zm9vYmFy"},
                                                   {"\xff\xfe", "//4="}};
  for (const auto& [plain, encoded] : vectors) {
    EXPECT_EQ(base64_encode(bytes_of(plain)), encoded);
    auto decoded = base64_decode(encoded);
    ASSERT_TRUE(decoded.has_value()) << encoded;
    EXPECT_EQ(std::string(decoded->begin(), decoded->end()), plain);
  }
  // "Zh==" and "Zm9=" have the right shape but set bits that belong to no byte: "h" is 33, binary
  // 100001, and only its top two bits are used, so the low four must be zero.
  for (const char* bad :
       {"Zg", "Zg=", "Zh==", "Zm9=", "Z===", "=Zg=", "Zg==Zg==", "Zm 9v", "Zm9v\n", "Zm-v", "Zg=a"}) {
    auto decoded = base64_decode(bad);
    EXPECT_FALSE(decoded.has_value()) << bad;
    if (!decoded) {
      EXPECT_FALSE(decoded.error().empty());
    }
  }
}

// Six bits at a time, the way the encoding is defined.
std::string base64_bitwise(const Bytes& bytes) {
  static constexpr std::string_view kAlphabet =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  for (std::size_t bit = 0; bit < bytes.size() * 8; bit += 6) {
    int sextet = 0;
    for (std::size_t k = bit; k < bit + 6; ++k) {
      // Bits count from the top of each byte, and those past the end read as zero. The single byte
      // 0x66 gives 011001 (25, "Z") and 100000 (32, "g"), then two "=" fill the group.
      const bool set = k < bytes.size() * 8 && ((bytes[k / 8] >> (7 - k % 8)) & 1);
      sextet = sextet * 2 + (set ? 1 : 0);
    }
    out += kAlphabet[static_cast<std::size_t>(sextet)];
  }
  while (out.size() % 4) out += '=';
  return out;
}

// Long texts go many groups at a time: every length around the steps gives
// the defined text and its bytes back, and a character out of the alphabet
// (or a "=") anywhere is refused at its own place. One buffer decoded into
// again and again, longer texts and shorter, holds exactly each text's bytes.
TEST(Base64Test, LongTextsAtEveryLengthAroundTheSteps) {
  // The fixed seed gives the same bytes on each run, so a failing length can be repeated.
  std::mt19937 random(7);
  std::vector<std::pair<std::string, Bytes>> made;
  for (std::size_t n = 0; n <= 200; ++n) {
    Bytes bytes(n);
    for (auto& b : bytes) b = static_cast<std::uint8_t>(random());
    if (n % 5 == 0) std::fill(bytes.begin(), bytes.end(), std::uint8_t{0xff});  // every sextet 63
    // Comes second, so lengths divisible by both 5 and 7, such as 35, end up all zero.
    if (n % 7 == 0) std::fill(bytes.begin(), bytes.end(), std::uint8_t{0});
    const std::string text = base64_encode(bytes);
    ASSERT_EQ(text, base64_bitwise(bytes)) << n << " bytes";
    ASSERT_EQ(base64_decode(text).value(), bytes) << n << " bytes";
    made.emplace_back(text, bytes);
  }
  Bytes reused;
  // Going up makes the buffer grow, going down makes it shrink, where a stale tail from the longer
  // text would show. The refused text after each pass also checks that errors count characters
  // from one.
  for (const bool down : {false, true}) {
    for (std::size_t k = 0; k < made.size(); ++k) {
      const auto& [text, bytes] = made[down ? made.size() - 1 - k : k];
      ASSERT_TRUE(base64_decode_into(text, reused)) << bytes.size() << " bytes";
      ASSERT_EQ(reused, bytes) << bytes.size() << " bytes";
    }
    EXPECT_EQ(base64_decode_into("Zm9v!A==", reused).error(),
              "character 5 of the Base64 text is not in its alphabet");
  }
  // 768 bytes make exactly 1024 characters with no padding. Each run of 256 holds every byte
  // value, shifted by one from the run before.
  Bytes every(3 * 256);
  for (std::size_t i = 0; i < every.size(); ++i) every[i] = static_cast<std::uint8_t>(i * 37 + i / 256);
  const std::string text = base64_encode(every);
  EXPECT_EQ(text, base64_bitwise(every));
  // Stops before the last group, where "=" can be padding and would be judged by other rules.
  for (std::size_t at = 0; at + 4 < text.size(); ++at) {
    // Several of these sit right beside an alphabet range: ":" follows "9", "@" precedes "A", "["
    // follows "Z". "\x80" is negative where char is signed, and "\0" must not be taken for the end
    // of the text.
    for (const char bad : {'*', '-', ':', '@', '[', '`', '{', '\x80', '\0', '='}) {
      std::string broken = text;
      broken[at] = bad;
      const auto decoded = base64_decode(broken);
      ASSERT_FALSE(decoded) << at;
      const std::string expected =
          bad == '=' ? fmt::format("the Base64 text has \"=\" at character {}", at + 1)
                     : fmt::format("character {} of the Base64 text is not in its alphabet", at + 1);
      ASSERT_EQ(decoded.error(), expected) << at;
    }
  }
}

}  // namespace
}  // namespace app_lib::seal
