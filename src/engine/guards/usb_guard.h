// The USB guard: notices USB sticks and USB hard disks as they are mounted,
// every 3 seconds, and scans each new one on its own thread, file by file,
// unless the person trusts it. A drive is trusted by a lasting identity of its
// volume (the file system's UUID, else the device's serial and partition),
// never by where it is mounted or by a name anyone can give it. Known threats
// on the drive go to quarantine; everything else flagged is reported. Each
// scan is one row of the scan history with the scan type "usb".
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "engine/guards/guard_state.h"
#include "engine/guards/module.h"
#include "engine/scanner/driver.h"
#include "platform/devices/usb_drives.h"

namespace app_lib::engine::guards::usb {

inline constexpr std::string_view kUsbTarget = "app_lib::monitor::usb";
// Files deeper than this below the drive's root are not listed.
inline constexpr std::size_t kUsbWalkDepth = 6;

// One drive the guard watches.
struct UsbDrive {
  std::string root;      // where it is mounted
  std::string identity;  // what the trusted list holds for it; empty when it has none
  std::string name;      // the volume's own name, for the person; may be empty
  std::string device;    // the kernel's name of the volume
  bool fixed = false;    // a USB hard disk: only risky extensions are read
  bool operator==(const UsbDrive&) const = default;
};

// The identity the trusted list keeps for a volume: "uuid:" and the file
// system's UUID in lower case, else "serial:" with the device's serial, "#"
// and the partition's number; empty when the volume has neither.
std::string drive_identity(const platform::usb::MountedVolume& volume);

// The USB drives among the mounted volumes: removable drives, and fixed
// drives on the USB bus that are not the system's; each kept only when its
// root can be read.
std::vector<UsbDrive> list_usb_drives(const std::vector<platform::usb::MountedVolume>& volumes);

// Whether the trusted set holds the drive's identity (exactly). A drive
// without an identity is never trusted.
bool is_trusted(const std::set<std::string>& trusted, const UsbDrive& drive);

// What the guard reads and works with; tests replace the readers.
struct UsbSources {
  // The mounted volumes.
  std::function<std::vector<platform::usb::MountedVolume>()> volumes;
  std::chrono::milliseconds poll{std::chrono::seconds(3)};
};
UsbSources host_usb_sources();

// The scan of one drive and what it came to.
struct UsbScanOutcome {
  std::string status;  // "completed", "stopped" or "drive_removed"
  std::uint64_t listed = 0;
  std::uint64_t done = 0;
  std::uint64_t not_checked = 0;
  std::uint64_t quarantined = 0;
  std::uint64_t new_malware = 0;
  std::uint64_t findings = 0;
  bool stopped_while_listing = false;
};

// Scans one drive: lists its files (risky extensions only on a fixed drive,
// at most six levels deep, pruning the folders a scan never enters), checks
// them one by one while `running` holds, quarantines malicious files
// outside the Windows folder, reports the rest, and records the scan and the
// statistics. `still_there` says whether the drive is still mounted.
UsbScanOutcome scan_drive(const UsbDrive& drive, const std::atomic<bool>& running,
                          const scanner::ScanTools& tools, Guarded<scanner::AppStats>* stats,
                          const std::function<bool()>& still_there);

class UsbGuardMonitor : public PollingModule {
 public:
  // `guard` is the state the trust commands share (the trusted set and the
  // running flag); `stats` the process's statistics.
  UsbGuardMonitor(commands::guards::UsbGuard guard, scanner::ScanTools tools,
                  std::shared_ptr<Guarded<scanner::AppStats>> stats, UsbSources sources = host_usb_sources());
  ~UsbGuardMonitor() override;

  std::string_view id() const override { return commands::guards::kUsbModuleId; }
  // The USB drives mounted now.
  std::vector<UsbDrive> drives_now() const;

 protected:
  std::expected<void, std::string> prepare() override;
  void run() override;
  void stopped() override;

 private:
  commands::guards::UsbGuard guard_;
  scanner::ScanTools tools_;
  std::shared_ptr<Guarded<scanner::AppStats>> stats_;
  UsbSources sources_;
};

}  // namespace app_lib::engine::guards::usb
