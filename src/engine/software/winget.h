// The program's every contact with the package manager: the listing of what
// is installed with its updates, advisories and offers (the software check),
// the state of one installed package, and the download of one version's
// installer.
#pragma once

#include <chrono>
#include <expected>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/records/cloud.h"
#include "base/records/software_check.h"
#include "base/records/software_job.h"

namespace app_lib::software::winget {

// A failure the person is told of: a reason and its detail.
struct WingetFailure {
  engine::software::Reason reason = engine::software::Reason::NoWinget;
  std::optional<std::string> detail;
};

// The advisory that applies to an installed package, by the manager's own
// version order; none for a missing or "unknown" version or a local id.
std::optional<Advisory> advisory_for(const std::vector<Advisory>& advisories, std::string_view id,
                                     const std::optional<std::string>& installed_version);

// A one-line summary of an app's advisory for the reports that list apps: its
// CVE ids joined by ", ", then "being exploited" when it is; the advisory's
// title when that leaves nothing.
std::string advisory_summary(const AppAdvisory& advisory);

// A row's status from the listing alone (before advisories).
AppStatus app_status(std::string_view id, const std::optional<std::string>& installed, bool update_available,
                     bool older_than_available);

// The update the program may install: none unless the id is reviewed and an
// available version exists. `versions` are the catalogue's, newest first.
std::optional<UpdateOffer> offer_for(std::string_view id, const std::optional<std::string>& installed,
                                     const std::optional<std::string>& available,
                                     const std::vector<std::string>& versions);

// The package manager's in-process server, which the service (as the system
// account) uses where the person's out-of-process server cannot be. On this
// host the server's files stand beside the program in a folder of their own;
// what they serve is the same emulated package manager.
inline constexpr std::string_view kInProcessFile = "Microsoft.Management.Deployment.InProc.dll";
inline constexpr std::string_view kServerFile = "WindowsPackageManager.dll";
inline constexpr std::string_view kServerSigner = "Microsoft Corporation";

struct InProcessServer {
  std::filesystem::path folder;
};

// Loads the in-process server from `folder`: both files must carry a trusted
// signature of kServerSigner before anything of the folder is loaded ("{path}
// is not signed by Microsoft Corporation (signed by {found})").
std::expected<InProcessServer, std::string> open_com(const std::filesystem::path& folder);

// The server loaded at most once: the first caller's folder wins, and a
// failed load is kept (not tried again) for the life of the cell.
class InProcessCell {
 public:
  std::expected<InProcessServer, std::string> get(const std::filesystem::path& folder);

 private:
  std::once_flag once_;
  std::expected<InProcessServer, std::string> loaded_ = std::unexpected(std::string());
};

// The process's own cell, over `winget` inside the running executable's folder.
std::expected<InProcessServer, std::string> process_in_process_server();

struct Listing {
  std::string winget;
  std::vector<App> apps;
  std::uint64_t store_apps = 0;
};

// What the manager lists, with the advisories in their order. An error of
// none means the manager is missing.
std::expected<Listing, std::optional<std::string>> list_installed(const std::vector<Advisory>& advisories);

// The listing on a thread of its own ("software-check") for at most `limit`,
// as a software check taken at `checked_at`.
SoftwareCheck run_listing(const std::vector<Advisory>& advisories, std::string checked_at,
                          std::chrono::milliseconds limit = std::chrono::seconds(180));

struct InstalledState {
  std::optional<std::string> installed;
  std::optional<std::string> location;  // only a folder that exists
  bool offered = false;                 // the wanted version is in the catalogue
  bool older = false;                   // the installed version is older than the wanted one
};

// The installed package in the asked scope; none when it is not listed so.
std::expected<std::optional<InstalledState>, WingetFailure> installed_state(const std::string& id,
                                                                            bool for_this_user,
                                                                            const std::string& wanted);

// Downloads the wanted version's installer and manifest into the folder,
// asking by the installed package's installer kind first.
std::expected<void, WingetFailure> download(const std::string& id, const std::string& wanted,
                                            bool for_this_user, const std::filesystem::path& folder);

}  // namespace app_lib::software::winget
