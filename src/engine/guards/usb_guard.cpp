/*
 * Polls the mounted volumes, and scans each USB drive that appears while the worker runs unless
 * its identity is trusted. `run` compares each listing with the one before and hands new drives to
 * `scan_drive`, which first lists the files, then checks them one by one, quarantines or reports
 * what it finds, and last writes the statistics and the history. Both phases look at the running
 * flag the module shares with its commands, so clearing it cuts a scan short between files.
 */
#include "engine/guards/usb_guard.h"

#include <fmt/format.h>

#include <algorithm>
#include <system_error>
#include <utility>

#include "base/log.h"
#include "base/records/datetime.h"
#include "base/shared.h"
#include "engine/cloud/lookup.h"
#include "engine/quarantine/quarantine.h"
#include "engine/scanner/file_check.h"
#include "engine/scanner/paths.h"
#include "engine/scanner/walk.h"
#include "store/db/scan_history.h"
#include "store/db/stats.h"
#include "store/db/threat_log.h"

namespace app_lib::engine::guards::usb {

namespace {

namespace fs = std::filesystem;
using platform::usb::DriveKind;
using platform::usb::MountedVolume;

auto usb_log() {
  return log::logger(kUsbTarget);
}

std::string usb_stored_time(const DateTime& at) {
  return db::stored_time(at.seconds, at.nanos);
}

// Errors land in `ec` instead of being thrown, so a drive pulled out at this moment just counts as
// unreadable.
bool usb_root_readable(const std::string& root) {
  std::error_code ec;
  (void)fs::status(root, ec);
  return !ec && fs::is_directory(root, ec);
}

// What is left of the device name after the disk's name, without a leading "p": "/dev/sdb1" on
// "/dev/sdb" gives "1", "/dev/nvme0n1p2" on "/dev/nvme0n1" gives "2". A volume that is the whole
// disk, or whose names do not fit together, gives "0".
std::string partition_number(const MountedVolume& volume) {
  if (volume.device.size() <= volume.disk.size() || !volume.device.starts_with(volume.disk)) return "0";
  auto rest = volume.device.substr(volume.disk.size());
  if (!rest.empty() && rest.front() == 'p') rest.erase(0, 1);
  return rest.empty() ? "0" : rest;
}

}  // namespace

// The file system's UUID comes first. The serial number belongs to the whole device, so the
// partition number is added to tell its volumes apart, as in "serial:A1#2". The result is empty
// when the volume has neither.
std::string drive_identity(const MountedVolume& volume) {
  if (!volume.fs_uuid.empty()) return "uuid:" + text::ascii_lower(volume.fs_uuid);
  if (!volume.serial.empty()) return fmt::format("serial:{}#{}", volume.serial, partition_number(volume));
  return {};
}

std::vector<UsbDrive> list_usb_drives(const std::vector<MountedVolume>& volumes) {
  std::vector<UsbDrive> out;
  for (const auto& v : volumes) {
    // Disks in USB enclosures report themselves as fixed, so these count too when they are on USB
    // and not the system's. A drive whose root cannot be read yet is left out, and so still counts
    // as new at a later poll.
    const bool candidate =
        v.kind == DriveKind::Removable || (v.kind == DriveKind::Fixed && !v.system && v.on_usb);
    if (!candidate || !usb_root_readable(v.root)) continue;
    out.push_back(UsbDrive{v.root, drive_identity(v), v.label, v.device, v.kind == DriveKind::Fixed});
  }
  return out;
}

bool is_trusted(const std::set<std::string>& trusted, const UsbDrive& drive) {
  // A drive without an identity is never trusted, even if the set held an empty label.
  return !drive.identity.empty() && trusted.contains(drive.identity);
}

UsbSources host_usb_sources() {
  UsbSources sources;
  sources.volumes = [] { return platform::usb::mounted_volumes(platform::SystemTree::host()); };
  return sources;
}

UsbScanOutcome scan_drive(const UsbDrive& drive, const std::atomic<bool>& running,
                          const scanner::ScanTools& tools, Guarded<scanner::AppStats>* stats,
                          const std::function<bool()>& still_there) {
  UsbScanOutcome outcome;
  // Checked before `begin_scan`, so a drive reached after the guard was switched off leaves no
  // history entry.
  if (!running.load()) {
    outcome.status = "stopped";
    outcome.stopped_while_listing = true;
    return outcome;
  }
  db::Database* database = tools.database.get();
  usb_log()->info("USB Guard: scanning drive {}", drive.root);
  const DateTime started_at = DateTime::now();
  // Durations come from the steady clock, which a change of the system time does not move;
  // `started_at` is only for the stored times.
  const auto started = std::chrono::steady_clock::now();
  // Stays empty when there is no database or the entry could not be opened; the scan goes on
  // either way.
  std::optional<std::string> scan_id;
  if (database) {
    auto begun = db::sqlite::begin_scan(*database, "usb", usb_stored_time(started_at));
    if (begun)
      scan_id = *begun;
    else
      usb_log()->warn("USB Guard: could not show the scan of {} as under way: {}", drive.root,
                      begun.error().display());
  }
  auto seconds_since_start = [&] {
    const auto s =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - started);
    return static_cast<std::uint64_t>(std::max<std::int64_t>(0, s.count()));
  };

  // The listing.
  std::uint64_t skipped_folders = 0;
  std::vector<scanner::FileRef> files;
  bool switched_off = false;
  scanner::WalkCallbacks callbacks;
  callbacks.skip = [&](const scanner::WalkEntry& entry) {
    return scanner::is_skipped_system_folder(entry, skipped_folders);
  };
  callbacks.file = [&](const scanner::FileRef& file) {
    if (!running.load()) {
      switched_off = true;
      return false;
    }
    // On a fixed disk only files with a risky extension are listed. The others do not count in
    // `outcome.listed`.
    if (drive.fixed && !scanner::is_risky_extension(file.path)) return true;
    files.push_back(file);
    return true;
  };
  (void)scanner::walk_files(drive.root, kUsbWalkDepth, callbacks, scanner::kMaxOpenFolders);
  // The flag is read once more because the callback sees it only when a file comes up: an empty
  // drive, or a stop after the last file, would go unnoticed.
  if (switched_off || !running.load()) {
    usb_log()->info("USB Guard: switched off while listing the files of {}", drive.root);
    outcome.status = "stopped";
    outcome.stopped_while_listing = true;
    if (database && scan_id) {
      scanner::ScanHistoryEntry entry;
      entry.scan_type = "usb";
      entry.started_at = usb_stored_time(started_at);
      entry.completed_at = usb_stored_time(DateTime::now());
      entry.skipped_folders = skipped_folders;
      entry.duration = seconds_since_start();
      entry.status = "stopped";
      if (auto written = db::sqlite::finish_scan(*database, *scan_id, entry); !written)
        usb_log()->warn("USB Guard: could not record the stopped scan: {}", written.error().display());
    }
    return outcome;
  }

  // The checks, one file after the other.
  outcome.listed = files.size();
  bool removed = false;
  std::vector<scanner::ThreatInfo> findings;
  for (const auto& file : files) {
    if (!running.load()) {
      usb_log()->info("USB Guard: switched off during the scan of {}", drive.root);
      break;
    }
    const auto detectors = cloud::detectors_snapshot();
    bool from_cache = false;
    auto result = scanner::scan_file(file, tools.cache.get(), database, tools.rules.get(), tools.model.get(),
                                     detectors, from_cache);
    // An unchecked file may mean that the drive is gone. If so, the scan ends without counting it:
    // pulled out at the fifth of 10 files, `done` stays 4. If the drive is still there, the file
    // counts as both done and not checked.
    if (result.not_checked) {
      if (!still_there()) {
        usb_log()->info("USB Guard: {} was removed during its scan, after {} of {} files", drive.root,
                        outcome.done, outcome.listed);
        removed = true;
        break;
      }
      ++outcome.done;
      ++outcome.not_checked;
      continue;
    }
    ++outcome.done;
    const auto shown = file.shown();
    // A clean archive that was not read to its end counts as done and also as not checked, since
    // the verdict covers only the part that was read.
    if (result.verdict == scanner::Verdict::Clean && scanner::is_archive_extension(shown) &&
        !result.archive_complete)
      ++outcome.not_checked;
    if (result.verdict == scanner::Verdict::Clean || !result.threat) continue;

    const auto& threat = *result.threat;
    findings.push_back(threat);
    const bool malicious = result.verdict == scanner::Verdict::Malicious;
    // Asked before this finding is recorded below. A finding already reported is neither counted
    // as new malware nor logged again, but quarantine is still tried for it.
    const bool reported_same = database && db::sqlite::is_reported_same(*database, threat.path, threat.name);
    if (malicious && !reported_same) ++outcome.new_malware;
    std::string_view told = " — reported only";
    bool quarantined = false;
    // Only malicious findings are moved; suspicious ones are just reported. When quarantine fails,
    // `quarantined` stays false and the finding is recorded as reported instead.
    if (malicious && !scanner::is_windows_path(threat.path) && database) {
      std::optional<std::string> expected;
      if (result.hashes) expected = result.hashes->sha256;
      if (commands::quarantine::quarantine_finding(threat, expected, *database, tools.vault.get(), "usb")) {
        ++outcome.quarantined;
        quarantined = true;
        told = " — quarantined";
      }
    }
    if (!quarantined && !reported_same && database) {
      if (auto written = db::sqlite::record_threat(*database, threat, std::string("usb"), "reported");
          !written)
        usb_log()->error("Failed to log USB finding: {}", written.error().display());
    }
    usb_log()->warn("USB Guard: {} on removable drive: {} ({}){}", threat.verdict, threat.name, threat.path,
                    told);
  }
  outcome.findings = findings.size();

  // The statistics, once per scan.
  if (stats) {
    if (auto held = stats->lock()) {
      auto& s = **held;
      // A scan that was stopped or lost its drive does not count as completed, but what it found
      // is still added to the totals.
      if (outcome.done == outcome.listed && !removed) ++s.scans_completed;
      s.threats_blocked += outcome.quarantined;
      s.malware_detected += outcome.new_malware;
      if (database) (void)db::sqlite::save_app_stats(*database, s);
    }
  }

  // The history.
  outcome.status = removed ? "drive_removed" : outcome.done < outcome.listed ? "stopped" : "completed";
  if (database) {
    scanner::ScanHistoryEntry entry;
    entry.scan_type = "usb";
    entry.started_at = usb_stored_time(started_at);
    entry.completed_at = usb_stored_time(DateTime::now());
    entry.threats_found = static_cast<std::uint32_t>(findings.size());
    entry.files_scanned = outcome.done;
    entry.duration = seconds_since_start();
    entry.not_checked = outcome.not_checked;
    entry.skipped_folders = skipped_folders;
    entry.status = outcome.status;
    // Closes the entry opened at the start; if none could be opened, a whole new one is added.
    auto written = scan_id ? db::sqlite::finish_scan(*database, *scan_id, entry)
                           : db::sqlite::add_scan(*database, entry, outcome.status);
    if (!written)
      usb_log()->warn("USB Guard: could not record the scan in history: {}", written.error().display());
  }
  usb_log()->info("USB Guard: scan complete for {} — {} files scanned, {} new confirmed malware", drive.root,
                  outcome.done, outcome.new_malware);
  return outcome;
}

UsbGuardMonitor::UsbGuardMonitor(commands::guards::UsbGuard guard, scanner::ScanTools tools,
                                 std::shared_ptr<Guarded<scanner::AppStats>> stats, UsbSources sources)
    : PollingModule(guard.running),
      guard_(std::move(guard)),
      tools_(std::move(tools)),
      stats_(std::move(stats)),
      sources_(std::move(sources)) {}

// Joins the worker before `guard_`, `tools_` and the other members it uses are destroyed.
UsbGuardMonitor::~UsbGuardMonitor() {
  stop();
}

std::vector<UsbDrive> UsbGuardMonitor::drives_now() const {
  return sources_.volumes ? list_usb_drives(sources_.volumes()) : std::vector<UsbDrive>{};
}

std::expected<void, std::string> UsbGuardMonitor::prepare() {
  // Runs before the worker exists, so none of this guard's own scans is under way when unfinished
  // ones are closed. Both steps only log a failure: the guard starts even without its stored list.
  if (tools_.database) {
    // A list that cannot be read leaves the set as it is.
    if (auto loaded = commands::guards::load_usb_trusted_drives(guard_, *tools_.database); !loaded)
      usb_log()->warn("USB Guard: the trusted drives could not be read: {}", loaded.error());
    if (auto closed = db::sqlite::set_scan_status_where(*tools_.database); !closed)
      usb_log()->warn("USB Guard: could not close the scans left unfinished: {}", closed.error().display());
  }
  usb_log()->info("USB Guard started");
  return {};
}

void UsbGuardMonitor::stopped() {
  usb_log()->info("USB Guard stopped");
}

void UsbGuardMonitor::run() {
  const auto& running = *running_flag();
  // Drives mounted before the guard started are never scanned.
  auto previous = drives_now();
  while (wait_while_running(running, sources_.poll)) {
    auto current = drives_now();
    for (const auto& drive : current) {
      if (std::find(previous.begin(), previous.end(), drive) != previous.end()) continue;
      usb_log()->info("USB Guard: new drive detected: {} (label: {})", drive.root,
                      drive.identity.empty() ? std::string("none") : drive.identity);
      bool trusted = false;
      // A poisoned lock leaves `trusted` false, so in doubt the drive is scanned.
      if (auto held = guard_.trusted->lock()) trusted = is_trusted(**held, drive);
      if (trusted) {
        usb_log()->info("USB Guard: drive {} is trusted, skipping scan", drive.root);
        continue;
      }
      // Compares root and device together, so another device mounted at the same root does not
      // pass for this drive. The reference to `drive` holds because `scan_drive` returns before
      // the loop moves on.
      auto still_there = [this, &drive] {
        auto now = drives_now();
        return std::any_of(now.begin(), now.end(), [&](const UsbDrive& d) {
          return d.root == drive.root && d.device == drive.device;
        });
      };
      (void)scan_drive(drive, running, tools_, stats_.get(), still_there);
    }
    // Keeps the listing taken before the scans, so a drive plugged in while another was being
    // scanned still shows up as new at the next poll.
    previous = std::move(current);
  }
}

}  // namespace app_lib::engine::guards::usb
