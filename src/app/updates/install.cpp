/*
 * Installs the downloaded version, first by handing it to the update service and, when that
 * refuses or is unavailable, by running the installer with elevated rights from the app. A request
 * from the person first rechecks a ready download and stops if the offer was replaced. One atomic
 * flag in the shared state lets a single install run at a time, and it stays set once the app is
 * about to quit or restart. When the app's own attempt fails, the reason is sorted into a kind,
 * and the text made from it goes to the settings, the status and the caller.
 */
#include "app/updates/install.h"

#include <fstream>
#include <thread>

#include <fmt/format.h>

#include "app/app.h"
#include "app/notify/notify.h"
#include "app/updates/check.h"
#include "app/updates/reports.h"
#include "app/updates/startup.h"
#include "base/build_info.h"
#include "base/log.h"
#include "base/shared.h"
#include "base/uuid.h"
#include "engine/updates/installer_check.h"
#include "net/api/plain.h"
#include "net/pipe/update_client.h"
#include "platform/packages/package.h"
#include "platform/packages/package_install.h"
#include "platform/system/paths.h"

namespace app_lib::updates {
namespace {

// Clears the install-under-way flag on every way out, unless told to keep it.
struct InstallFlag {
  // Refers to the flag inside the update state, so the state must outlive this object. It may be
  // created only by the caller that set the flag; otherwise it would clear another install's flag.
  std::atomic<bool>& flag;
  bool keep = false;
  ~InstallFlag() {
    if (!keep) flag.store(false);
  }
};

// Writes the verified installer to a folder only this person can read, under
// the file name the package tool needs; the folder's path, or the error.
std::expected<std::filesystem::path, std::string> write_private(std::string_view name,
                                                                std::span<const std::uint8_t> bytes) {
  std::error_code ec;
  std::filesystem::path base = platform::folders().runtime;
  if (base.empty()) base = std::filesystem::temp_directory_path(ec);
  // A new UUID for each write gives every attempt a folder of its own, which the caller can remove
  // whole afterwards.
  const auto folder = base / ("update-" + new_uuid());
  // The call also returns false when the folder already exists, so a folder that is already there
  // is refused and not reused.
  if (!std::filesystem::create_directories(folder, ec) || ec)
    return std::unexpected(fmt::format("could not make {}: {}", folder.string(), ec.message()));
  std::filesystem::permissions(folder, std::filesystem::perms::owner_all, std::filesystem::perm_options::replace, ec);
  const auto file = folder / std::string(name);
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  // Closing flushes what is still buffered, and a failure then shows in the stream's state. The
  // test below therefore covers opening, writing and flushing at once.
  out.close();
  if (!out) {
    std::filesystem::remove_all(folder, ec);
    return std::unexpected(fmt::format("could not write {}", file.string()));
  }
  return file;
}

}  // namespace

// `by_itself` changes only the text for a service that is not running, and `installed` is used
// only where the system blocked the installer, to name the version that stays in use.
std::string install_failure_text(InstallFailure kind, std::string_view version, std::string_view installed,
                                 bool by_itself) {
  switch (kind) {
    case InstallFailure::ServiceNotRunning:
      if (by_itself)
        return fmt::format(
            "Version {} could not install by itself: Corvantis's update service is not running on this computer. "
            "Install it from here, and enter an administrator's password when asked. Restarting the computer "
            "usually starts the service again.",
            version);
      return fmt::format(
          "Version {} was not installed: Corvantis's update service is not running on this computer. Restarting "
          "the computer usually starts it again.",
          version);
    case InstallFailure::BlockedBySystem:
      return fmt::format(
          "Windows did not let Corvantis's installer run, so version {} was not installed. A setting on this "
          "computer, such as Smart App Control, stops programs that Windows does not recognise. Corvantis keeps "
          "protecting this computer on version {}. For help, write to {}.",
          version, installed, kSupportAddress);
    case InstallFailure::PermissionNotGiven:
      return fmt::format(
          "The installer did not start, so version {} was not installed: an administrator's password was not "
          "given when it was asked for, or a setting on this computer blocked it. Try again, and enter an "
          "administrator's password when asked. If nothing asks, write to {}.",
          version, kSupportAddress);
    case InstallFailure::ServiceDidNotAnswer:
      return fmt::format(
          "Corvantis's update service did not answer, so version {} was not installed. It is tried again later, or "
          "you can install it from here.",
          version);
    case InstallFailure::FailedChecks:
      return fmt::format(
          "Version {} did not pass the update service's checks, so it was not installed. Quit Corvantis and open it "
          "again to download it afresh.",
          version);
    // Leaves the switch for the general sentence below, which also covers a value that no case
    // names.
    case InstallFailure::InstallerNotStarted:
      break;
  }
  return fmt::format("Version {} was not installed: its installer could not be started on this computer. Try again from here.",
                     version);
}

// Sorts a refusal by phrases in its lower-cased text; a reason with no known phrase counts as
// InstallerNotStarted. New phrases must be written in lower case or they never match.
InstallFailure classify_refusal(std::string_view reason) {
  const std::string words = text::ascii_lower(reason);
  const auto has = [&](std::string_view part) { return words.find(part) != std::string::npos; };
  // Looked at before the failed checks, so a block by the system wins when both match: "Signature
  // check blocked by group policy" contains "signature" too, yet gives BlockedBySystem.
  for (std::string_view blocked : {"os error 4551", "os error 1260", "application control policy", "blocked by group policy"})
    if (has(blocked)) return InstallFailure::BlockedBySystem;
  // Lowered like the reason it is searched in, and kept in a local so that the view in the list
  // below stays valid.
  const std::string not_installer = text::ascii_lower(platform::package::kNotAnInstaller);
  for (std::string_view check : {std::string_view("signature"), std::string_view("not newer"),
                                 std::string_view("not the size"), std::string_view("not a windows program"),
                                 std::string_view(not_installer), std::string_view("not a release version")})
    if (has(check)) return InstallFailure::FailedChecks;
  return InstallFailure::InstallerNotStarted;
}

std::string record_install_failure(App& app, UpdatesState& state, std::string_view version, InstallFailure kind,
                                   std::string_view detail, bool by_itself) {
  // Built once, so that the settings, the status and the caller all carry the same text.
  const std::string text = api::plain::failure_text(
      install_failure_text(kind, version, app_version(app), by_itself), kInstallWhat, detail);
  not_installed(app_settings(app), version, text);
  transition::not_installed(state, status_sink(app), text);
  file_not_installed_problem(version, detail, by_itself);
  return text;
}

void notify_installing(App& app, std::string_view version) {
  notify::show(app, "Updating Corvantis",
               fmt::format("Installing version {}. Corvantis opens again in a moment.", version), "/");
}

// Returns at once; the exit follows half a second later on a detached thread, which gives the
// caller time to return its result.
void quit_soon(App& app) {
  std::weak_ptr<App> weak = app.weak_from_this();
  App* raw = &app;
  // `held` is false when no shared pointer owns the app. The thread then uses the raw pointer, and
  // the app must live through the delay. Otherwise it takes the weak pointer and does nothing if
  // the app has gone by then.
  std::thread([weak, raw, held = !weak.expired()] {
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    if (!held) {
      raw->shell().exit(0);
      return;
    }
    if (auto app = weak.lock()) app->shell().exit(0);
  }).detach();
}

std::expected<void, std::string> install(App& app, const std::shared_ptr<UpdatesState>& shared) {
  UpdatesState& state = *shared;
  // Reading and setting the flag is one step, so of two callers at once only one goes on. The
  // other gets success without having installed anything. The guard comes after this line because
  // the second caller must not clear the flag of the first.
  if (state.installing.exchange(true)) return {};
  InstallFlag flag{state.installing};
  std::optional<KeptOffer> offer;
  // Offer and bytes are copied out, so neither lock is held while the service or the installer
  // works. The early returns below clear the flag through the guard.
  if (auto kept = state.offer.lock()) offer = **kept;
  if (!offer) return std::unexpected(std::string(kNothingToInstallText));
  std::optional<std::vector<std::uint8_t>> bytes;
  if (auto kept = state.installer.lock()) bytes = **kept;
  if (!bytes) return std::unexpected(std::string(kDownloadFirstText));

  auto log = log::logger(kLogTarget);
  const std::string running = app_version(app);
  const std::string product = product_name(app);
  log->info("updates: installing {} over {}", offer->version, running);
  // Saved before the outcome is known, because a successful install ends with the app quitting or
  // restarting.
  keep_installed_notes(app_settings(app), *offer);

  bool refused_as_blocked = false;
  const auto answer = cli::ask_service(product, offer->version, offer->signature, *bytes, false);
  if (std::holds_alternative<cli::Accepted>(answer)) {
    // Blanks the record of an earlier failed try now that the service has accepted the installer.
    app_settings(app).put(kNotInstalledKey, "");
    log->info("updates: the update service is installing {}", offer->version);
    notify_installing(app, offer->version);
    quit_soon(app);
    // The app lives on for the half second of quit_soon; the flag stays set so that no second
    // install starts in that time.
    flag.keep = true;
    return {};
  }
  // Another update is being installed: the app does not run its own installer and records no
  // failure, and the flag is cleared for a later try.
  if (std::holds_alternative<cli::Busy>(answer)) return std::unexpected(std::string(kBusyText));
  // Silence, unlike a refusal, does not lead to the app's own installer. The problem is filed, but
  // neither the settings nor the status is changed here.
  if (const auto* silent = std::get_if<cli::NoAnswer>(&answer)) {
    log->warn("updates: the update service did not answer: {}", silent->text);
    file_not_installed_problem(offer->version, silent->text, false);
    return std::unexpected(std::string(kServiceSilentText));
  }
  // A refusal and an unavailable service both carry on to the app's own install below; only a
  // refusal is filed as a problem.
  if (const auto* refused = std::get_if<cli::Refused>(&answer)) {
    log->warn("updates: the update service refused {}: {}; running the installer instead", offer->version,
              refused->reason);
    file_not_installed_problem(offer->version, refused->reason, false);
    // Kept for later: if the app's own attempt fails too, a block by the system is the reason
    // told, whatever that attempt failed on. A refusal with "blocked by group policy" followed by
    // PermissionNotGiven is recorded as BlockedBySystem.
    refused_as_blocked = classify_refusal(refused->reason) == InstallFailure::BlockedBySystem;
  } else if (const auto* away = std::get_if<cli::Unavailable>(&answer)) {
    log->info("updates: {}; running the installer, which asks for administrator permission", away->text);
  }

  // The app installs it itself, after the same whole check the service makes
  // (so that nothing the service would refuse, a downgrade among them, goes
  // through this way).
  const update_pipe::Request request{offer->version, offer->signature, bytes->size(), false};
  // Each branch below either sets the kind or returns after a successful install, so it has a
  // value when it is read at the end.
  std::optional<InstallFailure> kind;
  std::string detail;
  if (auto checked = check_installer(build::update_key(), product, running, request, *bytes); !checked) {
    kind = refused_as_blocked ? InstallFailure::BlockedBySystem : InstallFailure::FailedChecks;
    detail = checked.error();
  } else if (auto file = write_private(platform::package::installer_file_name(product, offer->version), *bytes); !file) {
    kind = refused_as_blocked ? InstallFailure::BlockedBySystem : InstallFailure::InstallerNotStarted;
    detail = file.error();
  } else {
    auto installed = platform::package_install::install_elevated(*file);
    std::error_code ec;
    // Removes the private folder with the installer in it, whether the install worked or not. An
    // error here is ignored, as it does not change the outcome.
    std::filesystem::remove_all(file->parent_path(), ec);
    if (installed) {
      // Set before the restart is asked for, so the flag is not cleared while the app goes down.
      flag.keep = true;
      app.shell().restart();
      return {};
    }
    detail = installed.error().text;
    if (refused_as_blocked) {
      kind = InstallFailure::BlockedBySystem;
    } else if (installed.error().kind == platform::package_install::FailureKind::PermissionNotGiven) {
      kind = InstallFailure::PermissionNotGiven;
    } else {
      kind = InstallFailure::InstallerNotStarted;
    }
  }
  log->warn("updates: the installer for {} did not start: {}", offer->version, detail);
  return std::unexpected(record_install_failure(app, state, offer->version, *kind, detail, false));
}

// A status other than Ready skips the recheck and goes straight to install, which answers with its
// own text when the offer or the installer is missing.
std::expected<void, std::string> update_install(App& app, const std::shared_ptr<UpdatesState>& state) {
  const UpdateStatus status = status_snapshot(*state);
  if (status.phase == UpdatePhase::Ready) {
    // Read before the recheck, which may put another version, or none, into the status.
    const std::string shown = status.available ? status.available->version : std::string();
    const Rechecked rechecked = recheck_ready(app, *state, kRecheckSeconds);
    // Stops only when the recheck really replaced the offer; the person then has to choose the new
    // version. Without an answer from the endpoint `replaced` stays false and the downloaded
    // version is still installed, so a lost connection does not hold it up.
    if (rechecked.replaced && rechecked.outcome == Recheck::Another)
      return std::unexpected(fmt::format(
          "Version {} is no longer offered, so it was not installed. Version {} is: choose Update now.", shown,
          rechecked.new_version.value_or(std::string())));
    if (rechecked.replaced && rechecked.outcome == Recheck::Gone)
      return std::unexpected(fmt::format(
          "Version {} is no longer offered, so it was not installed. You have the version that is.", shown));
  }
  return install(app, state);
}

}  // namespace app_lib::updates
