// The root certificates that the system trusts: the list of roots the system
// may fetch on demand (the AuthRoot list, a certificate trust list kept in the
// registry), and the certificates installed in the root stores with what each
// may vouch for. On this system a store is a folder under
// "<platform root>/certs/" ("current_user/<account>", "local_machine",
// "group_policy_user/<account>", "group_policy_machine", "enterprise")
// holding certificate files in PEM or DER form; a store without its folder
// does not exist.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <vector>

namespace app_lib::certs {

enum class RootStore { CurrentUser, LocalMachine, GroupPolicy, Enterprise };

// Where a root of this computer's own store lies, for its removal: a file
// under /usr/local/share/ca-certificates, a line of /etc/ca-certificates.conf,
// or a browser's database (its folder and nickname).
struct HostPlace {
  enum class Kind { File, ConfEntry, BrowserDatabase };
  Kind kind = Kind::File;
  std::string path;
  std::string entry;
  bool operator==(const HostPlace&) const = default;
};

struct RootCertificate {
  std::string thumbprint;  // SHA-1, 40 upper-case hexadecimal digits
  std::string subject;
  std::string issuer;
  std::optional<std::string> valid_from;  // "%Y-%m-%d", none before 1970
  bool vouches_for_sites = false;
  RootStore store = RootStore::LocalMachine;
  // Set for a root of this computer's own store.
  std::optional<HostPlace> host;
  bool operator==(const RootCertificate&) const = default;
};

inline constexpr const char* kAuthRootKey = "SOFTWARE\\Microsoft\\SystemCertificates\\AuthRoot\\AutoUpdate";
// The largest trust list read.
inline constexpr std::size_t kCtlLimit = 16u << 20;

// The subject identifiers of a certificate trust list (PKCS #7 signed data
// whose content is the list), as upper-case hexadecimal; none when the bytes
// are not such a list or it is empty.
std::optional<std::set<std::string>> ctl_subjects(std::span<const std::uint8_t> encoded);

// The AuthRoot list from the registry value "EncodedCtl"; without it, the
// thumbprints of the roots this computer's ca-certificates package ships; none
// when neither reads.
std::optional<std::set<std::string>> authroot_list();

// One certificate (PEM or DER) as the stores report it; none when it does not
// read.
std::optional<RootCertificate> read_certificate(std::span<const std::uint8_t> bytes, RootStore store);

// The five stores' folders in their order, with what each is reported as.
std::vector<std::pair<std::filesystem::path, RootStore>> store_folders();

// Every certificate of the stores that exist, store by store, then the roots
// added to this computer's own store (the computer's as local_machine, the
// person's browser databases as current_user); "no store could be opened"
// when none does. A database that was not read is told in `not_read`.
std::expected<std::vector<RootCertificate>, std::string> check_roots(std::vector<std::string>* not_read = nullptr);

}  // namespace app_lib::certs
