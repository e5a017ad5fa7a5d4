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
#include <set>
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

// This computer's own certificate store, as Debian keeps it: the roots added
// beside the ones the ca-certificates package ships (files under
// /usr/local/share/ca-certificates, and entries of /etc/ca-certificates.conf
// that name no file of the package; a "!" entry is switched off and not
// trusted), the person's browser databases (~/.pki/nssdb and each Firefox
// profile's cert9.db, listed with `certutil` where it is installed), and the
// thumbprints of the roots the package ships.
struct AddedRoot {
  enum class Place { LocalFile, ConfEntry, BrowserDatabase };
  Place place = Place::LocalFile;
  std::vector<std::uint8_t> der;
  // The certificate's file (LocalFile, ConfEntry) or the database's folder.
  std::filesystem::path file;
  // The line of ca-certificates.conf (ConfEntry) or the database's nickname.
  std::string entry;
};
struct HostRoots {
  std::vector<AddedRoot> added;
  // SHA-1 thumbprints (upper-case hex) of the package's roots; empty when its
  // file list does not read.
  std::set<std::string> shipped;
  // A sentence for each database that was not read.
  std::vector<std::string> not_read;
};
// `root` is the folder the system's files are read under
// (HostSources::system_files: "/" on this computer); the person's files are
// under their home. An empty `root` reads nothing.
HostRoots host_roots(const std::filesystem::path& root);

// Where ca-certificates.conf lies, and its text without the line `entry`
// (none when no line is exactly that entry).
std::filesystem::path ca_conf_path(const std::filesystem::path& root);
std::optional<std::string> without_conf_entry(std::string_view text, std::string_view entry);

// Rebuilds the system's store (/etc/ssl/certs) from its sources with
// `update-ca-certificates`; the tool's failure in a sentence.
std::expected<void, std::string> rebuild_system_store();

// The store this computer's programs trust: SSL_CERT_FILE and SSL_CERT_DIR
// when set and there, else Debian's bundle /etc/ssl/certs/ca-certificates.crt
// and the folder /etc/ssl/certs; each none when not there.
struct SystemStore {
  std::optional<std::filesystem::path> file;
  std::optional<std::filesystem::path> folder;
};
SystemStore system_store(const std::filesystem::path& root = "/");

}  // namespace app_lib::platform::root_store
