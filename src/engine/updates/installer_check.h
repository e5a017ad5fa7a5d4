// The check an installer must pass before anything runs it: a newer release
// version than the one installed, the size it was announced with, the form of
// an installer of this system, a signature made with the update key over the
// installer's bytes and its trusted comment, a comment that names the
// expected file and version, and a package whose own control file names this
// program's package, this computer's architecture and the version signed. The
// first failure ends the check.
#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>

#include "base/records/update_pipe.h"

namespace app_lib::updates {

// Success, or the first failure's text.
std::expected<void, std::string> check_installer(std::string_view key_text, std::string_view product,
                                                 std::string_view installed, const update_pipe::Request& request,
                                                 std::span<const std::uint8_t> bytes);

// Reading the key, reading the signature and verifying the bytes (the part of
// the check the download does too): the verified trusted comment, or the
// failure's text.
std::expected<std::string, std::string> verify_signature(std::string_view key_text,
                                                         std::string_view signature_text,
                                                         std::span<const std::uint8_t> bytes);

// The texts of the signature steps, which other parts of the program recognise.
inline constexpr std::string_view kKeyUnreadable = "the update key built into this program is unreadable: ";
inline constexpr std::string_view kSignatureUnreadable = "the signature is unreadable: ";
inline constexpr std::string_view kDoesNotVerify =
    "the signature does not verify with the update key built into this program";

}  // namespace app_lib::updates
