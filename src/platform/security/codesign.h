// Code signatures of files. A file is signed when a detached CMS (PKCS#7)
// signature over its bytes lies beside it as "<file>.p7s" (DER or PEM), and
// trusted when that signature verifies with a chain that ends at a certificate
// authority in the trust folder <root>/trust/code-signing/*.pem. No revocation
// check, no network. A package file of the archive (".deb") is trusted
// instead when the archive's index gives its digest for its package and
// version, and is signed by the archive's Origin.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace app_lib::platform::codesign {

struct Signature {
  bool trusted = false;
  // The signer certificate's simple display name (common name, else
  // organisational unit, organisation, e-mail address), at most 255 UTF-16
  // units; only for a trusted file with a non-empty name.
  std::optional<std::string> signer;
};

// Checks the signature of `file`. Every failure (no signature, a damaged one,
// changed content, an unknown authority, an unreadable file) is untrusted.
Signature check(const std::filesystem::path& file);

// The folder of trusted code-signing authorities under the folders in force.
std::filesystem::path trust_folder();

}  // namespace app_lib::platform::codesign
