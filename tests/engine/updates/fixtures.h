// The update fixtures of tests/fixtures/update (made by its make.sh with the
// minisign tool): a small real Debian package, the test key and signatures.
#pragma once

#include <sodium.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

namespace update_fixtures {

inline std::filesystem::path folder() {
  return std::filesystem::path(CORVANTIS_SOURCE_DIR) / "tests/fixtures/update";
}

inline std::string file_text(std::string_view name) {
  std::ifstream in(folder() / name, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline std::vector<std::uint8_t> file_bytes(std::string_view name) {
  const std::string text = file_text(name);
  return {text.begin(), text.end()};
}

// Standard base64, the outer form of keys and signatures.
inline std::string base64(std::string_view bytes) {
  std::string out(sodium_base64_encoded_len(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                    sodium_base64_VARIANT_ORIGINAL);
  out.resize(out.size() - 1);  // the terminating zero
  return out;
}

inline constexpr std::string_view kPackage = "corvantis_1.2.4_amd64.deb";

// A key made for one test and its signatures in the outer form the update
// pipe carries: minisign files (pre-hashed Ed25519, a global signature over
// the signature and the trusted comment), each in standard base64.
class TestSigner {
 public:
  TestSigner() {
    if (sodium_init() < 0) std::abort();
    crypto_sign_keypair(public_key_, secret_key_);
    randombytes_buf(key_id_, sizeof key_id_);
  }
  std::string public_key() const {
    std::string raw = "Ed";
    raw.append(reinterpret_cast<const char*>(key_id_), sizeof key_id_);
    raw.append(reinterpret_cast<const char*>(public_key_), sizeof public_key_);
    return base64("untrusted comment: test key\n" + base64(raw) + "\n");
  }
  std::string sign(const std::vector<std::uint8_t>& bytes, std::string_view trusted_comment) const {
    unsigned char hash[crypto_generichash_BYTES_MAX];
    crypto_generichash(hash, sizeof hash, bytes.data(), bytes.size(), nullptr, 0);
    unsigned char signature[crypto_sign_BYTES];
    crypto_sign_detached(signature, nullptr, hash, sizeof hash, secret_key_);
    std::string global_input(reinterpret_cast<const char*>(signature), sizeof signature);
    global_input += trusted_comment;
    unsigned char global[crypto_sign_BYTES];
    crypto_sign_detached(global, nullptr, reinterpret_cast<const unsigned char*>(global_input.data()),
                         global_input.size(), secret_key_);
    std::string raw = "ED";
    raw.append(reinterpret_cast<const char*>(key_id_), sizeof key_id_);
    raw.append(reinterpret_cast<const char*>(signature), sizeof signature);
    const std::string file = "untrusted comment: test signature\n" + base64(raw) +
                             "\ntrusted comment: " + std::string(trusted_comment) + "\n" +
                             base64(std::string_view(reinterpret_cast<const char*>(global), sizeof global)) +
                             "\n";
    return base64(file);
  }

 private:
  unsigned char public_key_[crypto_sign_PUBLICKEYBYTES]{};
  unsigned char secret_key_[crypto_sign_SECRETKEYBYTES]{};
  unsigned char key_id_[8]{};
};

inline std::string test_key() {
  return base64(file_text("test-key.pub"));
}
inline std::string signature(std::string_view name) {
  return base64(file_text(name));
}
inline std::vector<std::uint8_t> package() {
  return file_bytes(kPackage);
}

}  // namespace update_fixtures
