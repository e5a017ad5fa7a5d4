/*
 * Decodes minisign key and signature texts into fixed-size arrays and checks signatures with
 * libsodium. The outer readers undo one layer of base64 and pass the text to the file readers,
 * which split it into lines and demand an exact byte count from each encoded one. Because of that,
 * verify can use the fields without checking their lengths. The signature reader stores the
 * algorithm mark without judging it; verify decides which kind counts.
 */
#include "engine/updates/minisign.h"

#include <sodium.h>

#include <algorithm>
#include <cstdlib>
#include <vector>

#include "base/shared.h"

namespace app_lib::updates::minisign {

namespace {

// Bounds on what is read: a key file is about 113 bytes and a signature file
// about 300; the trusted comment has a kilobyte at most.
constexpr std::size_t kKeyTextMost = 1024;
constexpr std::size_t kSignatureTextMost = 4096;
constexpr std::size_t kCommentMost = 1024;

constexpr std::string_view kUntrusted = "untrusted comment: ";
constexpr std::string_view kTrusted = "trusted comment: ";

// The static makes sodium_init run once, even when threads arrive together. It returns 1 when the
// library was already set up, hence the test for >= 0. Without a working library no check can be
// made, so the program stops.
void sodium_ready() {
  static const bool ready = sodium_init() >= 0;
  if (!ready) std::abort();
}

std::string_view trim(std::string_view text) {
  const auto space = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v'; };
  while (!text.empty() && space(text.front())) text.remove_prefix(1);
  while (!text.empty() && space(text.back())) text.remove_suffix(1);
  return text;
}

// Standard base64 (with padding), the whole text consumed.
std::expected<std::vector<std::uint8_t>, std::string> from_base64(std::string_view text, std::size_t most) {
  sodium_ready();
  // Four characters carry three bytes; padding may take up to two of them back.
  if (text.size() / 4 * 3 > most + 2) return std::unexpected(std::string("it is too long"));
  // The division rounds down, and the three spare bytes make up for a length that is not a
  // multiple of four. For example, 64 bytes arrive as 88 characters, counted as 66, which just
  // meets a limit of 64 + 2; the buffer then has 69 bytes.
  std::vector<std::uint8_t> out(text.size() / 4 * 3 + 3);
  std::size_t length = 0;
  const char* end = nullptr;
  // No characters are set to be ignored, so a blank inside the text is an error. Given an end
  // pointer, libsodium stops at the first foreign character without reporting failure, so end must
  // also be compared with the text's end.
  if (sodium_base642bin(out.data(), out.size(), text.data(), text.size(), nullptr, &length, &end,
                        sodium_base64_VARIANT_ORIGINAL) != 0 ||
      end != text.data() + text.size())
    return std::unexpected(std::string("it is not base64 text"));
  out.resize(length);
  return out;
}

// The outer form: base64 of the file's text, which must be UTF-8.
std::expected<std::string, std::string> outer_text(std::string_view base64_text, std::size_t most) {
  const std::string_view trimmed = trim(base64_text);
  if (trimmed.empty()) return std::unexpected(std::string("it is empty"));
  auto bytes = from_base64(trimmed, most);
  if (!bytes) return std::unexpected(bytes.error());
  std::string text(bytes->begin(), bytes->end());
  // The earlier limit works on an estimate that lets up to two bytes too many through, so the
  // decoded length is tested again.
  if (text.size() > most) return std::unexpected(std::string("it is too long"));
  if (!text::decode_utf8(text)) return std::unexpected(std::string("it is not UTF-8 text"));
  return text;
}

// The file's lines, each without its "\n" or "\r\n".
std::vector<std::string_view> lines_of(std::string_view text) {
  // The lines are views into text, which must outlive them. A final line break adds no empty line:
  // "a\n\nb\n" gives "a", "" and "b".
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return lines;
}

// One line of base64 that must decode to exactly `size` bytes.
std::expected<std::vector<std::uint8_t>, std::string> fixed_line(std::string_view line, std::size_t size,
                                                                 std::string_view what) {
  auto bytes = from_base64(trim(line), size);
  // A decoding error and a wrong length get the same text, which names the line by what.
  if (!bytes || bytes->size() != size) return std::unexpected("its " + std::string(what) + " is not readable");
  return bytes;
}

}  // namespace

std::expected<PublicKey, std::string> read_public_key_file(std::string_view file_text) {
  if (file_text.size() > kKeyTextMost) return std::unexpected(std::string("it is too long"));
  const auto lines = lines_of(file_text);
  if (lines.size() < 2 || !lines[0].starts_with(kUntrusted))
    return std::unexpected(std::string("it is not a public key file"));
  // 42 bytes: a 2-byte algorithm mark, the 8-byte key id and the 32-byte key, copied out below
  // from offsets 2 and 10.
  auto bytes = fixed_line(lines[1], 42, "key line");
  if (!bytes) return std::unexpected(bytes.error());
  // A key is marked "Ed" even when its signatures are of the hashed kind, whose own mark is "ED".
  if ((*bytes)[0] != 'E' || (*bytes)[1] != 'd') return std::unexpected(std::string("it is not an Ed25519 key"));
  // Only blank lines may follow, so a second key in the same text is an error and not silently
  // ignored.
  for (std::size_t i = 2; i < lines.size(); ++i) {
    if (!trim(lines[i]).empty()) return std::unexpected(std::string("it has more than a key"));
  }
  PublicKey key;
  std::copy_n(bytes->begin() + 2, 8, key.key_id.begin());
  std::copy_n(bytes->begin() + 10, 32, key.key.begin());
  return key;
}

std::expected<Signature, std::string> read_signature_file(std::string_view file_text) {
  if (file_text.size() > kSignatureTextMost) return std::unexpected(std::string("it is too long"));
  const auto lines = lines_of(file_text);
  if (lines.size() < 4 || !lines[0].starts_with(kUntrusted) || !lines[2].starts_with(kTrusted))
    return std::unexpected(std::string("it is not a signature file"));
  // 74 bytes: the 2-byte algorithm mark, the 8-byte key id and the 64-byte signature.
  auto bytes = fixed_line(lines[1], 74, "signature line");
  if (!bytes) return std::unexpected(bytes.error());
  auto global = fixed_line(lines[3], 64, "comment signature");
  if (!global) return std::unexpected(global.error());
  for (std::size_t i = 4; i < lines.size(); ++i) {
    if (!trim(lines[i]).empty()) return std::unexpected(std::string("it has more than a signature"));
  }
  Signature signature;
  std::copy_n(bytes->begin(), 2, signature.algorithm.begin());
  std::copy_n(bytes->begin() + 2, 8, signature.key_id.begin());
  std::copy_n(bytes->begin() + 10, 64, signature.signature.begin());
  // Kept untrimmed: the global signature covers these exact bytes, so dropping a blank at either
  // end would make verify fail.
  signature.trusted_comment = std::string(lines[2].substr(kTrusted.size()));
  if (signature.trusted_comment.size() > kCommentMost)
    return std::unexpected(std::string("its trusted comment is too long"));
  std::copy_n(global->begin(), 64, signature.global_signature.begin());
  return signature;
}

std::expected<PublicKey, std::string> read_public_key(std::string_view base64_text) {
  auto text = outer_text(base64_text, kKeyTextMost);
  if (!text) return std::unexpected(text.error());
  return read_public_key_file(*text);
}

std::expected<Signature, std::string> read_signature(std::string_view base64_text) {
  auto text = outer_text(base64_text, kSignatureTextMost);
  if (!text) return std::unexpected(text.error());
  return read_signature_file(*text);
}

bool verify(const PublicKey& key, const Signature& signature, std::span<const std::uint8_t> bytes) {
  sodium_ready();
  // Only the kind that hashes the bytes first; the legacy kind never verifies.
  if (signature.algorithm[0] != 'E' || signature.algorithm[1] != 'D') return false;
  // The id only tells keys apart and proves nothing by itself; the signature checks below do that.
  if (signature.key_id != key.key_id) return false;
  std::array<std::uint8_t, crypto_generichash_BYTES_MAX> hash{};
  static_assert(crypto_generichash_BYTES_MAX == 64);
  crypto_generichash_state state;
  // The hash uses no key. BLAKE2b mixes the output length into its starting state, so init and
  // final must both be given 64 bytes.
  crypto_generichash_init(&state, nullptr, 0, hash.size());
  // In pieces, so a long installer is hashed without one call over all of it.
  constexpr std::size_t kPiece = 1u << 20;
  // 2.5 MiB goes in as pieces of 1, 1 and 0.5 MiB. Empty input skips the loop and gives the hash
  // of no bytes.
  for (std::size_t at = 0; at < bytes.size(); at += kPiece) {
    const std::size_t n = std::min(kPiece, bytes.size() - at);
    crypto_generichash_update(&state, bytes.data() + at, n);
  }
  crypto_generichash_final(&state, hash.data(), hash.size());
  if (crypto_sign_verify_detached(signature.signature.data(), hash.data(), hash.size(), key.key.data()) != 0)
    return false;
  // The trusted comment is bound to the signature by the global signature.
  std::vector<std::uint8_t> global_input(signature.signature.begin(), signature.signature.end());
  // The signed input is the 64 signature bytes followed directly by the comment, without its
  // "trusted comment: " label or a line end. Any other order or separator would fail for every
  // genuine signature.
  global_input.insert(global_input.end(), signature.trusted_comment.begin(), signature.trusted_comment.end());
  return crypto_sign_verify_detached(signature.global_signature.data(), global_input.data(), global_input.size(),
                                     key.key.data()) == 0;
}

std::optional<std::string> comment_field(std::string_view trusted_comment, std::string_view prefix) {
  std::string_view rest = trusted_comment;
  while (true) {
    const std::size_t tab = rest.find('\t');
    // In the last field tab is npos, and substr then takes all that is left. With the prefix
    // "file:", "timestamp:1\tfile:a.deb" gives "a.deb"; a field must begin with the prefix, so
    // "xfile:a" is passed over.
    const std::string_view field = rest.substr(0, tab);
    if (field.starts_with(prefix)) return std::string(field.substr(prefix.size()));
    if (tab == std::string_view::npos) return std::nullopt;
    rest.remove_prefix(tab + 1);
  }
}

}  // namespace app_lib::updates::minisign
