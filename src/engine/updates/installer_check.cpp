/*
 * Decides whether an installer's bytes are the ones an update request describes. check_installer
 * begins with the version, size and form, goes on to the signature, then to what the signed
 * comment says, and ends with the package's own control file. verify_signature does the signature
 * step and can be called alone; it returns the comment only after minisign::verify has accepted
 * it. Nothing is kept between calls, and the bytes are only read.
 */
#include "engine/updates/installer_check.h"

#include <fmt/format.h>

#include "base/shared.h"
#include "base/version.h"
#include "engine/updates/deb_control.h"
#include "engine/updates/minisign.h"
#include "platform/packages/package.h"

namespace app_lib::updates {

std::expected<std::string, std::string> verify_signature(std::string_view key_text,
                                                         std::string_view signature_text,
                                                         std::span<const std::uint8_t> bytes) {
  auto key = minisign::read_public_key(key_text);
  if (!key) return std::unexpected(std::string(kKeyUnreadable) + key.error());
  auto signature = minisign::read_signature(signature_text);
  if (!signature) return std::unexpected(std::string(kSignatureUnreadable) + signature.error());
  // The trusted comment is read only once the global signature has shown it
  // to be the one that was signed.
  if (!minisign::verify(*key, *signature, bytes)) return std::unexpected(std::string(kDoesNotVerify));
  return std::move(signature->trusted_comment);
}

std::expected<void, std::string> check_installer(std::string_view key_text, std::string_view product,
                                                 std::string_view installed, const update_pipe::Request& request,
                                                 std::span<const std::uint8_t> bytes) {
  const std::string& version = request.version;
  // Comes before the comparison, so that newer_than is asked only about a well-formed release
  // version.
  if (!is_release_version(version)) return std::unexpected(fmt::format("\"{}\" is not a release version", version));
  if (!newer_than(version, installed))
    return std::unexpected(fmt::format("{} is not newer than the installed {}", version, installed));
  // A wrong length ends the check here, before the whole installer is hashed.
  if (bytes.size() != request.size) return std::unexpected(std::string("the installer is not the size the request gave"));
  if (!platform::package::looks_like_installer(bytes))
    return std::unexpected(std::string(platform::package::kNotAnInstaller));
  auto comment = verify_signature(key_text, request.signature, bytes);
  if (!comment) return std::unexpected(comment.error());
  // Built from the product and the requested version, not taken from the comment, so a good
  // signature made for another file name is refused below.
  const std::string expected = platform::package::installer_file_name(product, version);
  const auto named = minisign::comment_field(*comment, "file:");
  if (!named) return std::unexpected(fmt::format("the signature does not name a file, so it cannot be {}", expected));
  if (*named != expected) return std::unexpected(fmt::format("the signature is for {}, not {}", *named, expected));
  // Unlike the file name, the version field may be missing from the comment; it fails the check
  // only when it is there and differs.
  if (const auto named_version = minisign::comment_field(*comment, "version:");
      named_version && *named_version != version)
    return std::unexpected(fmt::format("the signature is for version {}, not {}", *named_version, version));
  // What the package manager would install is what the package's own control
  // file says, whatever name the signature gave it.
  const auto control = read_deb_control(bytes);
  // The archive is parsed only after the signature has held, so within this check its reader is
  // never given unsigned bytes.
  if (!control) return std::unexpected("the package's control file cannot be read: " + control.error());
  const std::string package = platform::package::package_name(product);
  // The control file's text was not checked for UTF-8, so its values pass through lossy_utf8
  // before they go into a message; the comparison itself uses the raw bytes.
  if (control->package != package)
    return std::unexpected(
        fmt::format("the package is {}, not {}", text::lossy_utf8(control->package), package));
  if (control->architecture != platform::package::kPackageArchitecture)
    return std::unexpected(fmt::format("the package is for {}, not this computer's {}",
                                       text::lossy_utf8(control->architecture),
                                       platform::package::kPackageArchitecture));
  // Compared as text, not by version order: a package version of "1.2.0-1" does not match a signed
  // "1.2.0".
  if (control->version != version)
    return std::unexpected(fmt::format("the package holds version {}, not the {} that was signed",
                                       text::lossy_utf8(control->version), version));
  return {};
}

}  // namespace app_lib::updates
