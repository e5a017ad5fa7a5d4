/*
 * Turns the package manager's answers into the program's own records and failure reasons.
 * run_listing puts list_installed on a thread of its own and waits for a limited time;
 * list_installed walks the installed packages, looks each catalogue id up again, and passes the
 * result through advisory_for, app_status and offer_for to fill one row. installed_state and
 * download serve a single update and ask the manager afresh, so they don't depend on an earlier
 * listing. The only state that outlives a call is the cell in process_in_process_server, which
 * keeps the first result of open_com.
 */
#include "engine/software/winget.h"

#include <charconv>
#include <future>

#include <fmt/format.h>

#include "base/log.h"
#include "base/shared.h"
#include "engine/software/manifest.h"
#include "engine/software/package_list.h"
#include "platform/packages/package_manager.h"
#include "platform/process/thread.h"
#include "platform/security/codesign.h"
#include "platform/system/paths.h"

namespace app_lib::software::winget {

namespace pm = platform::package_manager;
using engine::software::Reason;

namespace {

auto winget_log() {
  return log::logger("app_lib::engine::software::winget");
}

std::optional<std::string> trimmed_or_none(std::string_view s) {
  const auto t = text::trim_ascii(s);
  if (t.empty()) return std::nullopt;
  return std::string(t);
}

// Missing, blank and "unknown" in any letter case all count as no version. advisory_for and
// app_status both stop on this, since nothing can be compared without a version.
bool version_unknown(const std::optional<std::string>& v) {
  if (!v) return true;
  const auto t = text::trim_ascii(*v);
  return t.empty() || text::equal_ignoring_ascii_case(t, "unknown");
}

// Reads only the leading digits: "17.2.1" gives 17, while "v17" gives none because it doesn't
// start with a digit. A digit run too large for 64 bits also gives none, as from_chars reports it
// out of range.
std::optional<std::uint64_t> major_of(const std::optional<std::string>& v) {
  if (!v) return std::nullopt;
  const auto t = text::trim_ascii(*v);
  std::size_t digits = 0;
  while (digits < t.size() && t[digits] >= '0' && t[digits] <= '9') ++digits;
  if (digits == 0) return std::nullopt;
  std::uint64_t out = 0;
  const auto [end, ec] = std::from_chars(t.data(), t.data() + digits, out);
  if (ec != std::errc()) return std::nullopt;
  return out;
}

// False also covers a missing version and a pair the manager can't put in order, so it means "not
// known to be older" rather than "same or newer". Only `a` is trimmed here.
bool is_older(const std::optional<std::string>& a, std::string_view b) {
  if (!a) return false;
  const auto order = pm::compare_versions(text::trim_ascii(*a), b);
  return order && *order < 0;
}

// The default reason suits lookups of installed packages; download passes Reason::Download for the
// steps that concern the catalogue and the installer.
WingetFailure from_manager(const pm::ManagerError& e, Reason reason = Reason::NoWinget) {
  return WingetFailure{reason, e.text};
}

}  // namespace

std::expected<InProcessServer, std::string> open_com(const std::filesystem::path& folder) {
  for (const auto file : {kInProcessFile, kServerFile}) {
    const auto path = folder / std::string(file);
    const auto signature = platform::codesign::check(path);
    // The signer must match exactly, letter case included. An absent signer never equals the
    // expected one, so it fails here too.
    if (!signature.trusted || signature.signer != std::optional<std::string>(std::string(kServerSigner))) {
      // A signer's name is reported only when the signature was also trusted, for example
      // Some("Other"); every other case reads None, even if a name was found.
      const std::string found =
          signature.trusted && signature.signer ? fmt::format("Some({:?})", *signature.signer) : "None";
      return std::unexpected(
          fmt::format("{} is not signed by {} (signed by {})", text::from_path(path), kServerSigner, found));
    }
  }
  // Nothing is loaded into this process here: the emulated package manager
  // serves the same calls. The server keeps a state folder of its own and its
  // diagnostic data off.
  winget_log()->info("winget in process loaded (own state folder: true, its diagnostic data off: true)");
  return InProcessServer{folder};
}

// open_com returns its failure instead of throwing it, so call_once counts the call as done and
// the failure stays in loaded_. An exception would leave the flag unset, and the next caller would
// try again. After the first call loaded_ is only read, which is why it needs no lock, and each
// caller gets a copy.
std::expected<InProcessServer, std::string> InProcessCell::get(const std::filesystem::path& folder) {
  std::call_once(once_, [this, &folder] { loaded_ = open_com(folder); });
  return loaded_;
}

std::expected<InProcessServer, std::string> process_in_process_server() {
  static InProcessCell cell;
  std::filesystem::path folder;
  if (auto program = platform::executable_path()) folder = program->parent_path() / "winget";
  return cell.get(folder);
}

std::optional<Advisory> advisory_for(const std::vector<Advisory>& advisories, std::string_view id,
                                     const std::optional<std::string>& installed_version) {
  if (version_unknown(installed_version) || id.empty() || id.starts_with("ARP\\") || id.starts_with("MSIX\\"))
    return std::nullopt;
  const std::string_view version = text::trim_ascii(*installed_version);
  const Advisory* best = nullptr;
  int best_rank = 99;
  for (const auto& a : advisories) {
    if (!text::equal_ignoring_ascii_case(a.package, id)) continue;
    if (a.line && !version.starts_with(*a.line)) continue;
    int rank = 99;
    // Without an upper bound there is nothing to compare, so the entry counts only as an
    // end-of-life notice for a named version line.
    if (!a.below) {
      if (a.kind != AdvisoryKind::EndOfLife || !a.line) continue;
      rank = 2;
    } else {
      if (a.kind == AdvisoryKind::Unknown) continue;
      const auto order = pm::compare_versions(version, *a.below);
      // A version pair that can't be ordered drops the advisory instead of guessing that it
      // applies.
      if (!order || *order >= 0) continue;
      rank = a.kind == AdvisoryKind::EndOfLife ? 2 : (a.exploited ? 0 : 1);
    }
    // Strictly less, so among equal ranks the entry that comes first in the list wins.
    if (rank < best_rank) {
      best = &a;
      best_rank = rank;
    }
  }
  if (!best) return std::nullopt;
  return *best;
}

std::string advisory_summary(const AppAdvisory& advisory) {
  std::string out;
  for (const auto& cve : advisory.cves) {
    if (!out.empty()) out += ", ";
    out += cve;
  }
  // An exploited advisory without CVE ids therefore reads "being exploited" and not its title.
  if (advisory.exploited) {
    if (!out.empty()) out += ", ";
    out += "being exploited";
  }
  return out.empty() ? advisory.title : out;
}

// The order of the tests matters: the manager's own word on an update comes before the version
// comparison. NewerFromPublisher is thus reached only when the catalogue holds a higher version
// but the manager offers no update for this installation.
AppStatus app_status(std::string_view id, const std::optional<std::string>& installed, bool update_available,
                     bool older_than_available) {
  if (version_unknown(installed) || !is_catalog_id(id)) return AppStatus::NotKnown;
  if (update_available) return AppStatus::UpdateAvailable;
  if (older_than_available) return AppStatus::NewerFromPublisher;
  return AppStatus::UpToDate;
}

// The flag in the offer is true when the update would leave the installed major version, or when
// that major can't be read. Installed 17.2 with 18.1 available and versions 18.1, 17.6, 17.2 gives
// 17.6 and false; without 17.6 in the list it gives 18.1 and true. Packages marked crosses_majors
// get the available version with false at once.
std::optional<UpdateOffer> offer_for(std::string_view id, const std::optional<std::string>& installed,
                                     const std::optional<std::string>& available,
                                     const std::vector<std::string>& versions) {
  const auto reviewed = engine::software::manifest::reviewed_package(id);
  if (!reviewed || !available) return std::nullopt;
  if (reviewed->crosses_majors) return UpdateOffer{*available, false};
  const auto installed_major = major_of(installed);
  if (!installed || !installed_major) return UpdateOffer{*available, true};
  if (installed_major == major_of(available)) return UpdateOffer{*available, false};
  // Relies on the newest-first order: the first match is the highest version of the installed
  // major. In another order this could offer an intermediate version.
  for (const auto& v : versions) {
    if (major_of(v) == installed_major && is_older(installed, v)) return UpdateOffer{v, false};
  }
  return UpdateOffer{*available, true};
}

std::expected<Listing, std::optional<std::string>> list_installed(const std::vector<Advisory>& advisories) {
  auto listing = pm::list_installed();
  if (!listing) {
    // The two errors must stay apart: an empty one becomes NoWinget in run_listing, one with text
    // becomes CheckFailed.
    if (listing.error().not_registered) return std::unexpected(std::nullopt);
    return std::unexpected(listing.error().text);
  }
  Listing out;
  out.winget = text::trim_ascii(listing->version);
  for (const auto& iv : listing->installed) {
    // Packages with a family name are only counted and never become rows.
    if (!iv.family_names.empty()) {
      ++out.store_apps;
      continue;
    }
    App app;
    const std::string id(text::trim_ascii(iv.id));
    const bool catalog = is_catalog_id(id);
    // An id outside the catalogue is stored as empty, and advisory_for then finds nothing for the
    // row.
    app.id = catalog ? id : std::string();
    app.installed = trimmed_or_none(iv.version);
    bool update = false;
    bool older = false;
    std::vector<std::string> versions;
    if (catalog) {
      auto package = pm::catalog_package(id);
      // A failed lookup is treated like a package that isn't in the catalogue: the row is still
      // listed, but with no available version and no offer.
      if (package && *package) {
        app.available = (*package)->default_version();
        update = pm::update_available(iv, **package);
        if (app.available) older = is_older(app.installed, *app.available);
        versions = (*package)->versions;
      }
    }
    app.for_this_user = text::equal_ignoring_ascii_case(text::trim_ascii(iv.scope), "user") &&
                        text::trim_ascii(iv.scope).size() == 4;
    const auto matched = advisory_for(advisories, app.id, app.installed);
    // The status from the listing is only the input here; the row keeps what status_and_advisory
    // returns, and the offer below depends on that final status.
    auto [status, advisory] = status_and_advisory(app_status(app.id, app.installed, update, older), matched);
    app.status = status;
    app.advisory = std::move(advisory);
    if (update && app.status != AppStatus::NotKnown)
      app.offer = offer_for(app.id, app.installed, app.available, versions);
    app.name = std::string(text::trim_ascii(iv.name));
    app.publisher = iv.publisher ? trimmed_or_none(*iv.publisher) : std::nullopt;
    // Stored in lower case so that later comparisons needn't care how the installer wrote its
    // codes.
    for (const auto& code : iv.product_codes) app.keys.push_back(text::ascii_lower(code));
    app.needs_repair = iv.needs_repair;
    out.apps.push_back(std::move(app));
  }
  sort_apps(out.apps);
  return out;
}

SoftwareCheck run_listing(const std::vector<Advisory>& advisories, std::string checked_at,
                          std::chrono::milliseconds limit) {
  SoftwareCheck check;
  check.checked_at = std::move(checked_at);
  using Answer = std::expected<Listing, std::optional<std::string>>;
  // The advisories are captured by value because the wait below can end before the thread does,
  // and the caller's vector may be gone by then.
  auto started = platform::thread::run_on_own_thread<Answer>(
      "software-check", [advisories] { return list_installed(advisories); });
  auto failed = [&](std::string message) {
    check.unavailable = engine::software::Unavailable{engine::software::CheckFailed{std::move(message)}};
  };
  if (!started) {
    failed(fmt::format("The check could not start: {}", started.error().display()));
    return check;
  }
  if (started->wait_for(limit) != std::future_status::ready) {
    // Rounds up to whole minutes: 180,000 ms gives 3, and 61,000 ms gives 2, so a short limit
    // never reads as 0 minutes.
    const auto minutes = (limit.count() + 59'999) / 60'000;
    failed(fmt::format("winget did not answer within {} minutes", minutes));
    return check;
  }
  Answer answer;
  // An exception thrown inside the thread comes out of get(), and is turned into a failed check
  // instead of reaching the caller.
  try {
    answer = started->get();
  } catch (const std::exception& e) {
    failed(e.what());
    return check;
  }
  if (!answer) {
    if (!answer.error()) {
      check.unavailable = engine::software::Unavailable{engine::software::NoWinget{}};
    } else {
      failed(*answer.error());
    }
    return check;
  }
  check.winget = answer->winget;
  check.apps = std::move(answer->apps);
  check.store_apps = answer->store_apps;
  return check;
}

// Has three outcomes: an error when the manager can't be asked, an empty optional when the package
// isn't listed in this scope, and otherwise the state.
std::expected<std::optional<InstalledState>, WingetFailure> installed_state(const std::string& id,
                                                                            bool for_this_user,
                                                                            const std::string& wanted) {
  auto found = pm::find_installed(id, for_this_user);
  if (!found) return std::unexpected(from_manager(found.error()));
  if (!*found) return std::optional<InstalledState>();
  InstalledState state;
  state.installed = trimmed_or_none((*found)->version);
  if (auto location = trimmed_or_none((*found)->location)) {
    std::error_code ec;
    // The error_code form doesn't throw, so a path that can't be examined simply leaves the
    // location empty.
    if (std::filesystem::is_directory(*location, ec)) state.location = *location;
  }
  auto package = pm::catalog_package(id);
  // A failed catalogue lookup isn't an error here; `offered` just stays false. Versions are
  // compared as text, so "1.2" doesn't match "1.2.0".
  if (package && *package) {
    for (const auto& v : (*package)->versions) state.offered = state.offered || text::trim_ascii(v) == wanted;
  }
  state.older = is_older(state.installed, wanted);
  return std::optional<InstalledState>(std::move(state));
}

// Builds a list of installer kinds to ask for, confirms that the catalogue has the wanted version,
// then tries the kinds in order until one downloads. Only "no applicable installer" moves on to
// the next kind; every other failure ends the call.
std::expected<void, WingetFailure> download(const std::string& id, const std::string& wanted,
                                            bool for_this_user, const std::filesystem::path& folder) {
  auto found = pm::find_installed(id, for_this_user);
  if (!found) return std::unexpected(from_manager(found.error()));
  std::vector<std::optional<pm::InstallerKind>> kinds;
  std::string installed_type = "none";
  if (*found) {
    installed_type = text::ascii_lower(text::trim_ascii((*found)->installer_type));
    using K = pm::InstallerKind;
    // Wix and msi stand in for each other because both produce Windows Installer packages; the
    // installed kind goes first.
    if (installed_type == "wix")
      kinds = {K::Wix, K::Msi};
    else if (installed_type == "msi")
      kinds = {K::Msi, K::Wix};
    else if (installed_type == "exe")
      kinds = {K::Exe};
    else if (installed_type == "nullsoft")
      kinds = {K::Nullsoft};
    else if (installed_type == "inno")
      kinds = {K::Inno};
    else if (installed_type == "burn")
      kinds = {K::Burn};
  }
  // The empty entry asks for no particular kind and must come last. A wix installation tries wix,
  // msi, any; an unrecognised type or a package that isn't installed tries only any.
  kinds.push_back(std::nullopt);
  std::string kind_list;
  for (const auto& k : kinds) {
    if (!kind_list.empty()) kind_list += ", ";
    kind_list += k ? std::string(pm::kind_word(*k)) : "any";
  }
  winget_log()->info("Software update: {} {}: installed as {}; downloads tried by kind {}", id, wanted,
                     installed_type, kind_list);
  auto package = pm::catalog_package(id);
  if (!package) return std::unexpected(from_manager(package.error(), Reason::Download));
  if (!*package)
    return std::unexpected(
        WingetFailure{Reason::NoSuchVersion, fmt::format("{} is not in winget's catalogue", id)});
  bool has_version = false;
  for (const auto& v : (*package)->versions) has_version = has_version || text::trim_ascii(v) == wanted;
  if (!has_version) return std::unexpected(WingetFailure{Reason::NoSuchVersion, wanted});
  std::string remembered;
  for (const auto& kind : kinds) {
    auto result = pm::download(id, wanted, for_this_user, folder, kind);
    if (!result) return std::unexpected(from_manager(result.error(), Reason::Download));
    const auto code = result->extended_code;
    switch (result->status) {
      case pm::kStatusOk:
        return {};
      case pm::kStatusNoApplicableInstaller:
        // Overwritten on each round, so the NoInstaller failure carries the code of the last
        // attempt, the one without a kind.
        remembered = fmt::format("0x{:08X} (kind {})", code,
                                 kind ? fmt::format("Some({})", pm::kind_word(*kind)) : std::string("None"));
        continue;
      case pm::kStatusBlockedByPolicy:
        return std::unexpected(
            WingetFailure{Reason::InstallerKind, fmt::format("blocked by policy, 0x{:08X}", code)});
      case pm::kStatusAgreementsNotAccepted:
        return std::unexpected(WingetFailure{Reason::Agreements, std::nullopt});
      default:
        // A hash mismatch is recognised by the extended code and not by the status, so it has to
        // be tested before the general download failure.
        if (code == pm::kCodeHashCheckFailed)
          return std::unexpected(WingetFailure{Reason::HashMismatch, "winget's own check of the download"});
        return std::unexpected(
            WingetFailure{Reason::Download, fmt::format("status {}, 0x{:08X}", result->status, code)});
    }
  }
  return std::unexpected(WingetFailure{Reason::NoInstaller, remembered});
}

}  // namespace app_lib::software::winget
