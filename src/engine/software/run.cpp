/*
 * Updates one app through the package manager and the app's installer, and reports how that ended
 * as an Outcome. update_for_this_person and update_for_everyone check the scope, make a new folder
 * and hand over to run_prepared, which claims the app in a process-wide set, runs the_sequence on
 * its own thread and waits for a limited time. the_sequence reads the installed state, downloads,
 * checks manifest, hash and signer, runs the held installer and reads the state again; the first
 * step that fails ends it. The set, guarded by its mutex, keeps two runs for one app and scope
 * from overlapping.
 */
#include "engine/software/run.h"

#include <charconv>
#include <future>
#include <mutex>
#include <set>

#include <fmt/format.h>

#include "base/log.h"
#include "base/records/software.h"
#include "base/shared.h"
#include "base/uuid.h"
#include "engine/software/installer_command.h"
#include "engine/software/manifest.h"
#include "engine/software/outcome.h"
#include "engine/software/winget.h"
#include "platform/fs/fs.h"
#include "platform/packages/package_id.h"
#include "platform/process/thread.h"
#include "platform/security/codesign.h"
#include "platform/system/paths.h"

namespace app_lib::software::run {

namespace fs = std::filesystem;
using engine::software::AlreadyCurrent;
using engine::software::Failed;
using engine::software::NeedsClose;
using engine::software::Outcome;
using engine::software::Reason;
using engine::software::SoftwareUpdateRequest;
using engine::software::Updated;
using platform::installer_run::HeldInstaller;

namespace {

constexpr std::size_t kManifestLimit = 1 << 20;

auto run_log() {
  return log::logger("app_lib::engine::software::run");
}

Outcome run_fail(Reason reason, std::optional<std::string> detail = std::nullopt) {
  return outcome_from_reason(reason, std::move(detail));
}

Outcome from_winget(const winget::WingetFailure& f) {
  return run_fail(f.reason, f.detail);
}

bool is_manifest_name(const fs::path& p) {
  const auto ext = text::ascii_lower(p.extension().string());
  return ext == ".yaml" || ext == ".yml";
}

std::expected<std::string, std::string> read_manifest_text(const fs::path& path) {
  auto text = platform::fs::read_text_up_to(path, kManifestLimit);
  if (!text) return std::unexpected(text.error().display());
  if (text->size() > kManifestLimit) return std::unexpected(std::string("it is larger than 1 MiB"));
  return std::move(*text);
}

bool is_hex64(std::string_view s) {
  return s.size() == 64 && text::is_hex_text(s);
}

// No value means the update may go on. An app with no known location has no folder to search, so
// it counts as not in use.
std::optional<Outcome> in_use(const std::optional<std::string>& location) {
  if (!location) return std::nullopt;
  auto programs = platform::installer_run::running_from_folder(*location);
  if (programs.empty()) return std::nullopt;
  return Outcome(NeedsClose{std::move(programs)});
}

// Apps whose installer runs in this process, by lower-cased id and scope.
struct RunningInstallers {
  std::mutex mutex;
  std::set<std::pair<std::string, bool>> apps;
};
// The function-local static is made on first use, once even when threads race, and lives until the
// process ends, so an update thread that outlasts its caller still finds it.
RunningInstallers& running_installers() {
  static RunningInstallers running;
  return running;
}

// The scope is part of the key, so a per-user and a shared copy of one app do not block each
// other.
std::pair<std::string, bool> running_key(const SoftwareUpdateRequest& r) {
  return {text::ascii_lower(r.package), r.for_this_user};
}

// The order of the steps matters: cheap checks come before the download, the checks of the
// downloaded file come before the run, and the state is read again at the end. Nothing after the
// run undoes the installation, so a check that may refuse an installer belongs before step 18.
Outcome the_sequence(HeldInstaller& holder, const SoftwareUpdateRequest& request, const fs::path& folder,
                     const RunSettings& settings) {
  // 1. The request.
  if (!platform::package_id::valid_update(request.package, request.to))
    return run_fail(Reason::BadRequest, fmt::format("{} {}", request.package, request.to));
  // 2. Reviewed.
  const auto reviewed = engine::software::manifest::reviewed_package(request.package);
  if (!reviewed) return run_fail(Reason::NotReviewed);
  // 3. Installed state.
  auto before = winget::installed_state(request.package, request.for_this_user, request.to);
  if (!before) return from_winget(before.error());
  if (!*before) return run_fail(Reason::NotInstalled);
  const winget::InstalledState old_state = **before;
  // Tested before offered, so an app that is already new enough ends as AlreadyCurrent even when
  // the requested version is gone from the catalogue.
  if (!old_state.older) return Outcome(AlreadyCurrent{old_state.installed});
  if (!old_state.offered) return run_fail(Reason::NoSuchVersion, request.to);
  // 4. In use.
  if (auto busy = in_use(old_state.location)) return *busy;
  // 5. Download.
  if (auto done = winget::download(request.package, request.to, request.for_this_user, folder); !done)
    return from_winget(done.error());
  // 6. Folder: one manifest and one installer (a signature file beside the
  // installer stands for its embedded signature).
  std::vector<fs::path> manifests;
  std::vector<fs::path> others;
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    const fs::path p = it->path();
    if (text::ascii_lower(p.extension().string()) == ".p7s") continue;
    (is_manifest_name(p) ? manifests : others).push_back(p);
  }
  // A failed open or step also ends the loop, so ec is read before the counts; a half-read folder
  // would otherwise be judged by the files seen so far.
  if (ec) return run_fail(Reason::Download, fmt::format("the download folder: {}", ec.message()));
  if (manifests.size() != 1 || others.size() != 1)
    return run_fail(Reason::Download, fmt::format("winget left {} manifests and {} other files",
                                                  manifests.size(), others.size()));
  // 7. Manifest.
  auto text = read_manifest_text(manifests.front());
  if (!text) return run_fail(Reason::Download, fmt::format("the manifest: {}", text.error()));
  auto manifest = engine::software::manifest::parse(*text);
  if (!manifest) return run_fail(Reason::Download, manifest.error());
  const auto& m = *manifest;
  // 8. Identity.
  if (!m.package_identifier || !text::equal_ignoring_ascii_case(*m.package_identifier, request.package) ||
      !m.package_version || *m.package_version != request.to)
    return run_fail(Reason::Mismatch, fmt::format("manifest {} {}", some_or_none(m.package_identifier),
                                                  some_or_none(m.package_version)));
  // 9. Installer type.
  const std::string type = m.installer_type.value_or("");
  // An empty list must not count as silent, hence the start value: [silent] gives true, [silent,
  // interactive] and [] give false.
  bool modes_silent = !m.install_modes.empty();
  for (const auto& mode : m.install_modes)
    modes_silent = modes_silent && text::equal_ignoring_ascii_case(mode, "silent");
  // The types named outright pass without a silent switch in the manifest; a plain exe needs such
  // a switch, or silent as its sole install mode. The comparison is exact because the manifest's
  // type is already in lower case.
  const bool type_ok = type == "msi" || type == "wix" || type == "inno" || type == "burn" ||
                       type == "nullsoft" || type == "deb" ||
                       (type == "exe" && (m.silent || m.silent_with_progress || modes_silent));
  if (!type_ok)
    return run_fail(Reason::InstallerKind, fmt::format("installer type {}", some_or_none(m.installer_type)));
  // 10. Upgrade behaviour.
  if (m.upgrade_behavior && (text::equal_ignoring_ascii_case(*m.upgrade_behavior, "deny") ||
                             text::equal_ignoring_ascii_case(*m.upgrade_behavior, "uninstallPrevious")))
    return run_fail(Reason::RemovesFirst, *m.upgrade_behavior);
  // 11. Scope.
  if (request.for_this_user) {
    // An absent scope differs from user too and is refused here, while the branch for everyone
    // lets it through.
    if (m.scope != std::optional<std::string>("user"))
      return run_fail(Reason::NoInstaller, fmt::format("scope {}", some_or_none(m.scope)));
    if (m.elevation_requirement &&
        text::equal_ignoring_ascii_case(*m.elevation_requirement, "elevationRequired"))
      return run_fail(Reason::NeedsAdmin, *m.elevation_requirement);
  } else if (m.scope == std::optional<std::string>("user")) {
    return run_fail(Reason::NoInstaller, "a per-user installer for an app installed for everyone");
  }
  // 12. Hold the installer: the copy that is checked is the one that runs.
  auto digest = holder.hold(others.front());
  if (!digest)
    return run_fail(Reason::Download, fmt::format("the installer could not be held: {}", digest.error()));
  // 13. Signer.
  const auto signature = platform::codesign::check(holder.held_path());
  // 14. Hash.
  const std::string listed(m.installer_sha256 ? text::trim_ascii(*m.installer_sha256) : std::string_view());
  // Tested apart from the comparison, so that a missing or malformed hash is reported as such and
  // not as a download that differs.
  if (!is_hex64(listed)) return run_fail(Reason::HashMismatch, "the manifest gives no SHA-256");
  if (!text::equal_ignoring_ascii_case(listed, *digest))
    return run_fail(Reason::HashMismatch,
                    fmt::format("expected {}, downloaded {}", text::ascii_lower(listed), *digest));
  // 15. Signature.
  if (!signature.trusted || !signature.signer) return run_fail(Reason::Unsigned);
  bool signer_ok = false;
  // Exact match, letter case included; one listed name is enough, and a row with no names lets no
  // installer through.
  for (const auto name : reviewed->signers) signer_ok = signer_ok || *signature.signer == name;
  if (!signer_ok) return run_fail(Reason::WrongSigner, fmt::format("signed by {}", *signature.signer));
  // 16. Command line.
  auto command = installer_switches(m, holder.held_path(), folder / "installer.log", settings.msiexec);
  if (!command) return run_fail(Reason::InstallerKind, command.error());
  // 17. In use again, right before the run.
  if (auto busy = in_use(old_state.location)) return *busy;
  // 18. Run.
  platform::installer_run::RunLimits limits{settings.installer_limit, settings.poll};
  auto ran = platform::installer_run::run_held_installer(
      holder, command->program, command->args, limits,
      [&](int pid) { run_log()->info("Software update: started {} (process {})", command->display(), pid); });
  // ran nests two results: an error when the installer did not start, an empty value when it was
  // ended at the limit, else its exit code.
  if (!ran) return run_fail(Reason::InstallerFailed, fmt::format("it did not start: {}", ran.error()));
  if (!*ran) {
    run_log()->warn("Software update: the installer did not finish in {} minutes; it was ended",
                    std::chrono::duration_cast<std::chrono::minutes>(settings.installer_limit).count());
    return run_fail(Reason::TimedOut);
  }
  const std::int64_t code = **ran;
  auto verdict = exit_code_result(code, m);
  if (!verdict) return run_fail(verdict.error().first, verdict.error().second);
  // 19. Check.
  auto after = winget::installed_state(request.package, request.for_this_user, request.to);
  if (!after) return from_winget(after.error());
  if (!*after) return run_fail(Reason::StillOld, fmt::format("no longer listed after exit code {}", code));
  // The old version can still be listed until the computer restarts. If the verdict asks for a
  // restart, the update counts as done with the requested version; without one, the same listing
  // means failure.
  if ((*after)->older) {
    if (verdict->restart) return Outcome(Updated{old_state.installed, request.to, true});
    return run_fail(Reason::StillOld,
                    fmt::format("still {} after exit code {}", some_or_none((*after)->installed), code));
  }
  if (verdict->already_there) return Outcome(AlreadyCurrent{(*after)->installed});
  return Outcome(Updated{old_state.installed, (*after)->installed.value_or(request.to), verdict->restart});
}

std::string outcome_word(const Outcome& o) {
  // The cases follow the order of the alternatives in Outcome's variant, so reordering them there
  // changes these words without an error.
  switch (o.value.index()) {
    case 0:
      return "updated";
    case 1:
      return "already current";
    case 2:
      return "needs programs closed";
    default:
      return "failed";
  }
}

// Runs the update on its own thread for at most the thread limit, then logs
// and cleans up.
Outcome run_prepared(const SoftwareUpdateRequest& request, const fs::path& folder,
                     const RunSettings& settings) {
  const std::string label = update_label(request);
  const auto key = running_key(request);
  {
    auto& running = running_installers();
    std::lock_guard lock(running.mutex);
    // insert tells in one step whether the key was already there, so two calls cannot both claim
    // the app. The loser removes its own folder, which nothing uses yet, and leaves the other
    // run's key alone.
    if (!running.apps.insert(key).second) {
      std::error_code ec;
      fs::remove_all(folder, ec);
      return run_fail(Reason::Busy, "an installer of this app is still running");
    }
  }
  const auto start = std::chrono::steady_clock::now();
  run_log()->info("Software update: {} begins", label);
  // The captures are copies because the thread may outlive this call after a time-out.
  auto started =
      platform::thread::run_on_own_thread<Outcome>("software-update", [request, folder, settings, key] {
        // The destructor frees the claim after an early return or an exception as well. leave is
        // declared before holder and so destroyed after it: the app stays busy until the holder is
        // gone.
        struct Leave {
          std::pair<std::string, bool> key;
          ~Leave() {
            auto& running = running_installers();
            std::lock_guard lock(running.mutex);
            running.apps.erase(key);
          }
        } leave{key};
        // The service reaches the catalogue's package manager through its
        // in-process server, whose files must be the package manager's own;
        // this computer's own packages come through their own tools.
        if (!request.for_this_user && !platform::package_id::host_package(request.package)) {
          auto server = settings.in_process ? settings.in_process() : winget::process_in_process_server();
          if (!server) return run_fail(Reason::NoWinget, server.error());
        }
        HeldInstaller holder(folder);
        Outcome out = the_sequence(holder, request, folder, settings);
        holder.release();
        return out;
      });
  std::expected<Outcome, std::string> answer = std::unexpected(std::string());
  // The thread never ran, so Leave never will; without this erase the app would be refused as Busy
  // until the process ends.
  if (!started) {
    std::lock_guard lock(running_installers().mutex);
    running_installers().apps.erase(key);
    // Running out of time stops the wait, not the thread. A thread limit shorter than the
    // installer limit would give up on installers that are still within theirs.
    answer = std::unexpected(started.error().display());
  } else if (started->wait_for(settings.thread_limit) != std::future_status::ready) {
    answer = std::unexpected(
        fmt::format("no answer within {} minutes",
                    std::chrono::duration_cast<std::chrono::minutes>(settings.thread_limit).count()));
  } else {
    // get rethrows what the thread threw; turned into a text here, it ends as Reason::Other
    // instead of leaving this function past the clean-up.
    try {
      answer = started->get();
    } catch (const std::exception& e) {
      answer = std::unexpected(fmt::format("the update's thread stopped: {}", e.what()));
    }
  }
  Outcome outcome;
  bool keep_folder = false;
  if (answer) {
    outcome = std::move(*answer);
  } else if (answer.error().starts_with("no answer within")) {
    // This branch is chosen by the error text alone, so the prefix must stay equal to the start of
    // the message made above; otherwise the folder would be deleted while the installer may still
    // run.
    run_log()->warn("Software update: {} left running in {}", answer.error(), text::from_path(folder));
    outcome = run_fail(Reason::TimedOut, answer.error());
    // The thread may still use the folder. Its key also stays in the set until it ends, so another
    // try gets Busy.
    keep_folder = true;
  } else {
    outcome = run_fail(Reason::Other, answer.error());
  }
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  if (const auto* failed = std::get_if<Failed>(&outcome.value)) {
    run_log()->warn("Software update: {}: {} {} ({:.3f} s)", label, codec::word_of(failed->reason),
                    failed->detail.value_or(""), seconds);
  } else {
    run_log()->info("Software update: {}: {} ({:.3f} s)", label, outcome_word(outcome), seconds);
  }
  if (!keep_folder) {
    std::error_code ec;
    fs::remove_all(folder, ec);
  }
  return outcome;
}

}  // namespace

fs::path msiexec_path() {
  return platform::system_folder() / "msiexec";
}

RunSettings default_settings() {
  RunSettings s;
  s.msiexec = msiexec_path();
  // A shorter installer limit may be set for the process (CORVANTIS_INSTALLER_LIMIT,
  // whole seconds); never a longer one.
  if (auto limit = platform::env("CORVANTIS_INSTALLER_LIMIT")) {
    std::uint32_t seconds = 0;
    // The whole text must be digits: 90 sets 90 seconds, while 90s, -5, 0, a number past 32 bits
    // or one not below the default leaves the limit as it is.
    const auto [end, ec] = std::from_chars(limit->data(), limit->data() + limit->size(), seconds);
    if (ec == std::errc() && end == limit->data() + limit->size() && seconds > 0 &&
        std::chrono::seconds(seconds) < s.installer_limit)
      s.installer_limit = std::chrono::seconds(seconds);
  }
  return s;
}

std::string update_label(const SoftwareUpdateRequest& request) {
  return fmt::format("{} {} ({})", request.package, request.to,
                     request.for_this_user ? "for this person" : "for everyone");
}

// Stays true after a time-out for as long as the left-over thread runs, and knows of this
// process's runs alone.
bool installer_running(const SoftwareUpdateRequest& request) {
  auto& running = running_installers();
  std::lock_guard lock(running.mutex);
  return running.apps.contains(running_key(request));
}

Outcome update_for_this_person(const SoftwareUpdateRequest& request, const fs::path& parent,
                               const RunSettings& settings) {
  if (!request.for_this_user)
    return run_fail(Reason::BadRequest, "an app installed for everyone is the service's");
  // A name of its own gives the run an empty folder, which step 6 relies on when it counts files
  // and run_prepared when it removes the whole folder.
  std::string name = new_uuid();
  std::erase(name, '-');
  const fs::path folder = parent / name;
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) return run_fail(Reason::Download, fmt::format("{}: {}", text::from_path(folder), ec.message()));
  return run_prepared(request, folder, settings);
}

Outcome update_for_everyone(const SoftwareUpdateRequest& request, const fs::path& temp_root,
                            const RunSettings& settings) {
  if (request.for_this_user) return run_fail(Reason::BadRequest, "a person's own app is theirs to update");
  std::string name = new_uuid();
  std::erase(name, '-');
  const fs::path folder = temp_root / name;
  if (auto made = platform::make_private_folder(temp_root); !made)
    return run_fail(Reason::Download, fmt::format("no private folder: {}", made.error()));
  if (auto made = platform::make_private_folder(folder); !made)
    return run_fail(Reason::Download, fmt::format("no private folder: {}", made.error()));
  return run_prepared(request, folder, settings);
}

}  // namespace app_lib::software::run
