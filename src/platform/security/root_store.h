// Changing the Root certificate stores of the person and of the computer: find
// a certificate by its SHA-1 thumbprint, delete it, add it back. A store is the
// folder that the root-certificate reading uses (<platform root>/certs/
// "current_user/<account>" or "local_machine"), holding one certificate file
// each (DER or PEM); a certificate added here is written in DER form as
// "<SHA-1>.der". Only a store whose folder exists is opened.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace app_lib::platform::root_store {

enum class Owner { CurrentUser, LocalMachine };

std::filesystem::path store_folder(Owner owner);

// The SHA-1 thumbprint of a certificate file's bytes (DER or PEM) in upper-case
// hex; none when the bytes are not a certificate.
std::optional<std::string> thumbprint_of(std::span<const std::uint8_t> bytes);

// The DER bytes of the certificate with that thumbprint (40 hex digits, any
// case); none when the store holds none. Fails when the store cannot be
// opened, with the system's text.
std::expected<std::optional<std::vector<std::uint8_t>>, std::string> find(Owner owner, std::string_view sha1);
// Removes every file of the store holding that certificate; none found is done.
std::expected<void, std::string> remove(Owner owner, std::string_view sha1);
// Adds the certificate (DER or PEM bytes) to the store; fails when the store
// already holds it or the bytes are not a certificate.
std::expected<void, std::string> add(Owner owner, std::span<const std::uint8_t> bytes);

}  // namespace app_lib::platform::root_store
