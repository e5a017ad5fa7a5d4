#include "store/seal/seal.h"

#include <array>
#include <cstdlib>

#include <fmt/format.h>

#include "platform/folders.h"

namespace app_lib::seal {

std::expected<Bytes, std::string> protect(Scope scope, std::span<const std::uint8_t> data,
                                          std::span<const std::uint8_t> entropy) {
  auto sealed = platform::seal::protect_data(scope, data, entropy);
  if (!sealed) return std::unexpected("could not seal: " + sealed.error());
  return std::move(*sealed);
}

std::expected<Bytes, std::string> unprotect(Scope scope, std::span<const std::uint8_t> sealed,
                                            std::span<const std::uint8_t> entropy) {
  auto opened = platform::seal::unprotect_data(scope, sealed, entropy);
  if (!opened) return std::unexpected("could not open: " + opened.error());
  return std::move(*opened);
}

std::expected<Bytes, std::string> protect(std::span<const std::uint8_t> data,
                                          std::span<const std::uint8_t> entropy) {
  return app_lib::seal::protect(Scope::User, data, entropy);
}

std::expected<Bytes, std::string> unprotect(std::span<const std::uint8_t> sealed,
                                            std::span<const std::uint8_t> entropy) {
  return app_lib::seal::unprotect(Scope::User, sealed, entropy);
}

namespace {

constexpr std::string_view kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Each character's six bits; kNotBase64 for one outside the alphabet.
constexpr std::uint8_t kNotBase64 = 0xff;
constexpr auto kSextets = [] {
  std::array<std::uint8_t, 256> table{};
  table.fill(kNotBase64);
  for (std::size_t i = 0; i < kAlphabet.size(); ++i)
    table[static_cast<unsigned char>(kAlphabet[i])] = static_cast<std::uint8_t>(i);
  return table;
}();

int sextet(char c) {
  const std::uint8_t v = kSextets[static_cast<unsigned char>(c)];
  return v == kNotBase64 ? -1 : v;
}

}  // namespace

std::string base64_encode(std::span<const std::uint8_t> bytes) {
  std::string out;
  out.resize(bytes.size() / 3 * 4);
  out.reserve((bytes.size() + 2) / 3 * 4);
  char* at = out.data();
  std::size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3, at += 4) {
    const std::uint32_t v = (bytes[i] << 16) | (bytes[i + 1] << 8) | bytes[i + 2];
    at[0] = kAlphabet[(v >> 18) & 63];
    at[1] = kAlphabet[(v >> 12) & 63];
    at[2] = kAlphabet[(v >> 6) & 63];
    at[3] = kAlphabet[v & 63];
  }
  std::size_t rest = bytes.size() - i;
  if (rest == 1) {
    std::uint32_t v = bytes[i] << 16;
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += "==";
  } else if (rest == 2) {
    std::uint32_t v = (bytes[i] << 16) | (bytes[i + 1] << 8);
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += kAlphabet[(v >> 6) & 63];
    out += '=';
  }
  return out;
}

std::expected<Bytes, std::string> base64_decode(std::string_view text) {
  if (text.size() % 4 != 0) {
    return std::unexpected(
        fmt::format("the Base64 text is {} characters long, not a multiple of 4", text.size()));
  }
  Bytes out(text.size() / 4 * 3);
  // Every group but the last, while all of their characters are in the
  // alphabet; the first one that is not, and the last group, go through the
  // checks below, which tell what is wrong.
  std::size_t at = 0;
  std::size_t made = 0;
  const auto* chars = reinterpret_cast<const unsigned char*>(text.data());
  for (; at + 4 < text.size(); at += 4, made += 3) {
    const std::uint8_t a = kSextets[chars[at]], b = kSextets[chars[at + 1]], c = kSextets[chars[at + 2]],
                       d = kSextets[chars[at + 3]];
    // A sextet is under 64; only kNotBase64 has the top bit.
    if (((a | b | c | d) & 0x80) != 0) break;
    const std::uint32_t group = (a << 18) | (b << 12) | (c << 6) | d;
    out[made] = static_cast<std::uint8_t>(group >> 16);
    out[made + 1] = static_cast<std::uint8_t>(group >> 8);
    out[made + 2] = static_cast<std::uint8_t>(group);
  }
  out.resize(made);
  for (; at < text.size(); at += 4) {
    bool last = at + 4 == text.size();
    std::array<int, 4> v{};
    int padding = 0;
    for (std::size_t k = 0; k < 4; ++k) {
      char c = text[at + k];
      if (c == '=') {
        // Padding only at the end of the last group, and only "=" after it.
        if (!last || k < 2)
          return std::unexpected(fmt::format("the Base64 text has \"=\" at character {}", at + k + 1));
        ++padding;
        v[k] = 0;
        continue;
      }
      if (padding > 0) return std::unexpected(fmt::format("the Base64 text goes on after its padding"));
      v[k] = sextet(c);
      if (v[k] < 0) {
        return std::unexpected(
            fmt::format("character {} of the Base64 text is not in its alphabet", at + k + 1));
      }
    }
    std::uint32_t group = (v[0] << 18) | (v[1] << 12) | (v[2] << 6) | v[3];
    if ((padding == 1 && (v[2] & 0x3) != 0) || (padding == 2 && (v[1] & 0xf) != 0)) {
      return std::unexpected(
          std::string("the last character of the Base64 text has bits set that carry no data"));
    }
    out.push_back(static_cast<std::uint8_t>(group >> 16));
    if (padding < 2) out.push_back(static_cast<std::uint8_t>(group >> 8));
    if (padding < 1) out.push_back(static_cast<std::uint8_t>(group));
  }
  return out;
}

std::expected<std::string, std::string> seal_text(std::span<const std::uint8_t> data,
                                                  std::span<const std::uint8_t> entropy) {
  auto sealed = protect(data, entropy);
  if (!sealed) return std::unexpected(sealed.error());
  return std::string(kTextPrefix) + base64_encode(*sealed);
}

TextOpening open_text(std::string_view stored, std::span<const std::uint8_t> entropy) {
  TextOpening result;
  if (!stored.starts_with(kTextPrefix)) return result;
  auto blob = base64_decode(stored.substr(kTextPrefix.size()));
  if (!blob) {
    result.kind = TextOpening::Kind::Failed;
    result.error = blob.error();
    return result;
  }
  auto opened = unprotect(*blob, entropy);
  if (!opened) {
    result.kind = TextOpening::Kind::Failed;
    result.error = opened.error();
    return result;
  }
  result.kind = TextOpening::Kind::Opened;
  result.value = std::move(*opened);
  return result;
}

}  // namespace app_lib::seal

namespace app_lib::act_as_user {

std::expected<void, std::string> start(std::uint32_t user_id, std::uint32_t group_id) {
  return platform::seal::act_as(user_id, group_id);
}

void revert() {
  if (platform::seal::revert_to_self()) return;
  service_log_line("could not stop acting as a user; ending the service");
  std::_Exit(1);
}

}  // namespace app_lib::act_as_user
