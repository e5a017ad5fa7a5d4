// The update fixtures of tests/fixtures/update (made by its make.sh with the
// minisign tool): a small real Debian package, the test key and signatures.
#pragma once

#include <sodium.h>

#include <cstdint>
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

inline std::string test_key() { return base64(file_text("test-key.pub")); }
inline std::string signature(std::string_view name) { return base64(file_text(name)); }
inline std::vector<std::uint8_t> package() { return file_bytes(kPackage); }

}  // namespace update_fixtures
