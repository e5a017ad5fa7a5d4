// The computer's device readings as the device-health readers ask for them:
// the battery, the storage query rows, cameras, network interfaces, Bluetooth,
// sound endpoints, displays and USB drives. Each reading gives the raw facts
// the system would give (codes, flags and names), or the system's error text.
//
// On this host the readings come from the kernel: sysfs, /proc, its link
// list over netlink and the video devices' own answers, and from the tools
// the system ships (smartctl with a time limit for disk figures). For a device kind the
// computer lacks, a fixture file under "<platform root>/devices/" stands in
// for the system, with the same answers a real device gives:
//   battery.json      {"present": true|false|null, "batteries": [{"designed", "full_charge",
//                      "cycle_count", "relative", "system"}], "on_mains": true|false}
//                      or {"error": "text"}
//   wmi/<Class>.json  [{property: value}] or {"error": 2147749891}
//   cameras.json      [{"name", "kind": "working|turned_off|problem|unknown", "problem"}]
//   network.json      {"interfaces": [{"alias","description","type","up","turned_off"}],
//                      "internet": true|false|null}
//   bluetooth.json    {"adapters": [{"name","enumerator","state","problem"}],
//                      "radio": "on|off|disabled|unknown|none"}
//   sound.json        [{"id","name","form_factor","output","active","default"}]
//   displays.json     [{"name","path","refresh_hz","width","height","preferred_width",
//                      "preferred_height","technology","active"}]
//   usb_drives.json   [{"letter","state":"ready|not_ready|unrecognised|unreadable","label",
//                      "file_system","serial","size","free","read_only","dirty"}]
// A fixture holding {"error": "text"} makes that reading fail with the text.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "platform/net/netlink.h"
#include "platform/process/process_watch.h"

namespace app_lib::platform::device {

// The folder of the fixture files: "<platform root>/devices".
std::filesystem::path fixture_folder();

// ---- Battery ----

struct RawBattery {
  std::uint32_t designed = 0;
  std::uint32_t full_charge = 0;
  std::uint32_t cycle_count = 0;
  bool relative = false;       // capacities on a relative scale
  bool system_battery = true;  // a battery that powers the computer
};

// Whether the power status says the computer has a battery; none when it
// does not say.
std::optional<bool> battery_present();
// The batteries the battery driver lists, at most 8.
std::expected<std::vector<RawBattery>, std::string> batteries();

// Whether the computer runs on mains power: true on mains, false on battery,
// none when the system gives no reading. The fixture battery.json may say it
// with "on_mains": true|false.
std::optional<bool> on_mains_power();
// The same from a sysfs power-supply folder: a mains or USB supply that is
// online means mains; supplies of that kind all offline means battery; with
// no such supply, a system battery that discharges means battery. Exposed
// for tests.
std::optional<bool> on_mains_power_from(const std::filesystem::path& power_supply_folder);

// ---- Storage query ----

// One property value of a storage query row.
struct Property {
  enum class Type { Bool, Int, UInt, Text, IntArray, Other };
  Type type = Type::Other;
  bool flag = false;
  std::int64_t number = 0;
  std::uint64_t unsigned_number = 0;
  std::string text;
  std::vector<std::int64_t> numbers;
};
using PropertyRow = std::map<std::string, Property, std::less<>>;

// The codes a storage query fails with.
inline constexpr std::uint32_t kQueryNotFound = 0x80041002;
inline constexpr std::uint32_t kQueryAccessDenied = 0x80041003;
inline constexpr std::uint32_t kQueryNotSupported = 0x8004100C;
inline constexpr std::uint32_t kQueryInvalidNamespace = 0x8004100E;
inline constexpr std::uint32_t kQueryInvalidClass = 0x80041010;
inline constexpr std::uint32_t kQueryTimedOut = 0x00040004;

// Runs one query for the class named in `query` ("... FROM <Class>") and
// gives its rows, or the failure code. `deadline` bounds every tool run.
std::expected<std::vector<PropertyRow>, std::uint32_t> storage_query(
    std::string_view name_space, std::string_view query, std::chrono::steady_clock::time_point deadline);

// Reads the rows of the four storage classes from a sysfs block folder and
// the JSON answers of smartctl ("--json -a"), one per disk in the block
// folder's order. Exposed for tests.
struct DiskFacts {
  std::string name;  // "sda", "nvme0n1"
  std::string model;
  bool rotational = false;
  std::string transport;  // "nvme", "usb", "sata", "virtio", ...
  std::uint64_t size_bytes = 0;
  std::optional<std::string> smart_json;  // smartctl's answer, when it gave one
  bool smart_denied = false;              // smartctl could not open the disk
};
std::vector<DiskFacts> disks_from_sysfs(const std::filesystem::path& block_folder);
std::expected<std::vector<PropertyRow>, std::uint32_t> rows_for_class(std::string_view class_name,
                                                                      const std::vector<DiskFacts>& disks);

// ---- Cameras ----

struct CameraDevice {
  enum class Kind { Working, TurnedOff, Problem, Unknown };
  std::string name;
  Kind kind = Kind::Unknown;
  std::uint32_t problem = 0;
};
std::expected<std::vector<CameraDevice>, std::string> cameras();

// ---- Network ----

struct InterfaceRow {
  std::string alias;
  std::string description;
  std::uint32_t type = 0;  // IANA interface type: 6 ethernet, 71 Wi-Fi, 243/244 mobile
  bool up = false;
  bool turned_off = false;
};
// The hardware interfaces (no loopback, tunnel, virtual or filter interface).
std::expected<std::vector<InterfaceRow>, std::string> interfaces();
// Reads the hardware interfaces of a sysfs net folder. Exposed for tests.
std::vector<InterfaceRow> interfaces_from_sysfs(const std::filesystem::path& net_folder);
// A host the internet reading connects to, with its time limit.
struct ReachProbe {
  std::string host;
  std::uint16_t port = 443;
  std::chrono::milliseconds limit{3000};
  // Whether an address on this computer or its own network is left out (it
  // says nothing of the internet); only tests that listen on this computer
  // turn it off.
  bool beyond_this_network = true;
};
// Whether the computer reaches the internet: the fixture's answer when there
// is one; false with no default route; with one, whether `probe` takes a TCP
// connection within its limit (a connection refused is an answer from the
// host, so true; network or host unreachable is false). None when there is no
// probe, its name does not resolve, it is on this computer or its own network
// (that says nothing of the internet), or it did not answer in time.
std::optional<bool> internet_access(const std::optional<ReachProbe>& probe = std::nullopt);
// Whether a TCP connection to the host succeeds within the limit, as above.
// Exposed for tests.
std::optional<bool> reaches(const ReachProbe& probe);

// The hardware interfaces among the kernel's links: no loopback and no link
// the kernel made up (bridges, tunnels, virtual pairs); the kind and driver
// are read from the interface's folder in `net_folder` when there is one.
// Exposed for tests.
std::vector<InterfaceRow> interfaces_from_links(const std::vector<netlink::Link>& links,
                                                const std::filesystem::path& net_folder);

// ---- Memory ----

struct MemoryReadings {
  std::optional<std::uint64_t> total_bytes;  // the memory the system runs with
  // The memory controllers' error counts since the computer started; none
  // when no controller reports its counts.
  std::optional<std::uint64_t> corrected;
  std::optional<std::uint64_t> uncorrected;
  std::optional<std::int64_t> started_at;  // when the computer started, Unix seconds
};
MemoryReadings memory_readings();
// Reads the memory facts from a meminfo file, a folder of memory controllers
// ("mc0", "mc1" ... with "ce_count" and "ue_count") and a stat file. Exposed
// for tests.
MemoryReadings memory_from(const std::filesystem::path& meminfo, const std::filesystem::path& controllers,
                           const std::filesystem::path& stat);

// ---- Drivers ----

struct DeviceDriver {
  std::string name;          // the device's name, from the hardware database when it names it
  std::string driver;        // the bound driver; empty when none is bound
  std::string version;       // the driver's module version, else the kernel's release
  std::uint32_t code = 0;    // 0 works, 28 has no driver although it needs one
  std::string device_class;  // "NET", "DISPLAY", "MEDIA", "USB", "HDC", "SYSTEM" ...; empty for others
};
// The devices on the PCI, USB, HID and virtual-device buses, at most 4096.
std::vector<DeviceDriver> device_drivers();
// The same from a sysfs tree and a folder of the device manager's database.
// Exposed for tests.
std::vector<DeviceDriver> drivers_from_sysfs(const std::filesystem::path& sysfs,
                                             const std::filesystem::path& udev_folder,
                                             const std::string& kernel_release);

// ---- Bluetooth ----

struct BluetoothAdapter {
  enum class State { Working, NotStarted, Disabled, Problem, Unknown };
  std::string name;
  std::string enumerator;  // the bus that lists the device ("USB", "BTHENUM" ...)
  State state = State::Unknown;
  std::uint32_t problem = 0;
};
enum class Radio { On, Off, Disabled, Unknown, None };
std::expected<std::vector<BluetoothAdapter>, std::string> bluetooth_adapters();
// The first Bluetooth radio's state (On when any radio is on).
std::expected<Radio, std::string> bluetooth_radio();

// ---- Sound ----

struct SoundEndpoint {
  std::string id;
  std::string name;
  std::optional<std::uint32_t> form_factor;  // 1 speakers ... 9 display
  bool output = true;
  bool active = false;
  std::optional<bool> is_default;
};
// Playback endpoints first, then recording ones, at most 16 of each.
std::expected<std::vector<SoundEndpoint>, std::string> sound_endpoints();

// ---- Displays ----

struct DisplayTarget {
  std::string name;
  std::string device_path;
  std::optional<std::uint32_t> refresh_hz;
  std::optional<std::uint32_t> width, height;
  std::optional<std::uint32_t> preferred_width, preferred_height;
  std::uint32_t technology = 0xFFFFFFFF;  // the output technology code; other values name no connection
  bool active = false;
};
std::expected<std::vector<DisplayTarget>, std::string> display_targets();
// Reads the connectors of a sysfs drm folder. Exposed for tests.
// A connected display is named as its identification block ("edid") names
// it, else after its connector.
std::vector<DisplayTarget> displays_from_sysfs(const std::filesystem::path& drm_folder);

// ---- USB drives ----

struct RawVolume {
  enum class State { Ready, NotReady, Unrecognised, Unreadable };
  State state = State::Unreadable;
  std::string label;
  std::string file_system;
  std::uint32_t serial = 0;
  std::optional<std::uint64_t> size_bytes;
  std::optional<std::uint64_t> free_bytes;
  bool read_only = false;
  std::optional<bool> dirty;
};
// The USB drive letters ("E") in alphabetical order.
std::vector<char> usb_drive_letters();
RawVolume read_volume(char letter);
std::optional<bool> volume_is_dirty(char letter);

// A USB drive by the name it is shown with: "E:" for a drive letter, else the
// folder it is mounted on.
struct UsbVolume {
  std::string name;
  RawVolume volume;
};
// The USB drives, at most 16: the fixture's letters when there is one, else
// the removable disks on the USB bus mounted on this computer, by mount point,
// with the size and free space their file system gives.
std::vector<UsbVolume> usb_volumes();
// The removable USB volumes mounted in `tree` (never a part of the system's
// own disk). Exposed for tests.
std::vector<UsbVolume> usb_volumes_of(const SystemTree& tree);

}  // namespace app_lib::platform::device

namespace app_lib::platform::device {

// The stand-in ledger of attributed network use, "network_usage.json": per
// network its name, adapter id, whether it is connected, and the bytes each
// app moved at a moment. None when there is no such file.
struct LedgerItem {
  std::string app;
  std::uint64_t received = 0;
  std::uint64_t sent = 0;
  std::int64_t at = 0;  // Unix seconds
};
struct LedgerNetwork {
  std::string name;
  std::string adapter;
  bool connected = false;
  std::vector<LedgerItem> items;
};
std::optional<std::vector<LedgerNetwork>> ledger_fixture();
}  // namespace app_lib::platform::device
