/*
 * Asks Windows tools about drivers, missing updates, the memory test and restore points, and turns
 * their printed text into records. Scripts print one marked or separated line per item, hidden
 * processes run them under a time limit, and parsers that take plain text read the result, so they
 * work without the tools. The memory test functions take the boot tool as a parameter and look
 * again after each change instead of relying on its exit status alone. Update searches share one
 * static slot, so callers that overlap wait for a single run.
 */
#include "engine/optimizer/checks.h"

#include <algorithm>
#include <map>
#include <memory>
#include <mutex>
#include <set>

#include <fmt/format.h>

#include "base/log.h"
#include "base/records/datetime.h"
#include "base/shared.h"
#include "engine/optimizer/cmdline.h"
#include "platform/fs/file_care.h"
#include "platform/system/places.h"

namespace app_lib::optimizer {

namespace stdfs = std::filesystem;

namespace {

// The output's lines: cut at line feeds, a carriage return before one dropped.
std::vector<std::string_view> lines_of(std::string_view text) {
  // The pieces are views into the given text, which must outlive them. Text ending in a line feed
  // gives a last empty line: `a\r\nb\n` becomes `a`, `b` and an empty one, so callers must put up
  // with empty lines.
  std::vector<std::string_view> out;
  std::size_t start = 0;
  while (start <= text.size()) {
    auto end = text.find('\n', start);
    std::string_view line =
        text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    out.push_back(line);
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return out;
}

// Empty fields are kept so that later ones hold their position: `a||b` gives three pieces, the
// middle one empty. There is always at least one piece, even for empty text.
std::vector<std::string_view> split_on(std::string_view text, char sep) {
  std::vector<std::string_view> out;
  std::size_t start = 0;
  while (true) {
    auto at = text.find(sep, start);
    out.push_back(text.substr(start, at == std::string_view::npos ? std::string_view::npos : at - start));
    if (at == std::string_view::npos) break;
    start = at + 1;
  }
  return out;
}

std::string output_text(const hidden::Output& out) {
  return text::lossy_utf8(
      std::string_view(reinterpret_cast<const char*>(out.stdout_bytes.data()), out.stdout_bytes.size()));
}

// The exit status is not looked at; the text alone tells how the script fared. No value means the
// run gave no output object at all, which differs from a run that printed nothing.
std::optional<std::string> powershell_text(std::string_view script, std::chrono::seconds limit) {
  auto out = run_powershell(script, limit);
  if (!out) return std::nullopt;
  return output_text(*out);
}

// Prints name, provider, version, date, problem code and class, parted by bars. The codes are
// gathered first by device ID so each driver row can carry its own. The last loop adds devices
// that have a problem code but no driver row; otherwise a device lacking a driver would not be
// listed.
constexpr std::string_view kDriverScript =
    "$codes = @{}; $entities = Get-CimInstance Win32_PnPEntity; "
    "foreach ($e in $entities) { if ($e.DeviceID) { $codes[$e.DeviceID] = [int]$e.ConfigManagerErrorCode } "
    "}; "
    "$seen = @{}; "
    "foreach ($d in (Get-CimInstance Win32_PnPSignedDriver | Where-Object { $_.DeviceName -ne $null })) { "
    "if ($d.DeviceID) { $seen[$d.DeviceID] = $true }; "
    "$code = 0; if ($d.DeviceID -and $codes.ContainsKey($d.DeviceID)) { $code = $codes[$d.DeviceID] }; "
    "$date = 'Unknown'; if ($d.DriverDate) { $date = $d.DriverDate.ToString('yyyy-MM-dd') }; "
    "Write-Output ($d.DeviceName + '|' + $d.DriverProviderName + '|' + $d.DriverVersion + '|' + $date + '|' "
    "+ $code + "
    "'|' + $d.DeviceClass) }; "
    "foreach ($e in $entities) { if ($e.Name -and $e.DeviceID -and $e.ConfigManagerErrorCode -ne 0 -and "
    "-not $seen.ContainsKey($e.DeviceID)) { Write-Output ($e.Name + '|' + $e.Manufacturer + '||Unknown|' + "
    "[int]$e.ConfigManagerErrorCode + '|' + $e.PNPClass) } }";

// The last search date has its own `try`, so failing to read it does not stop the search.
// `STATUS:OK` is printed only after the loop over all updates has ended; an error halfway leaves
// the lines already printed, followed by `STATUS:ERROR`. Fields are parted by tabs, and driver
// updates the person has hidden are left out.
constexpr std::string_view kWindowsUpdateScript =
    "try { [Console]::OutputEncoding = [Text.Encoding]::UTF8 } catch {}; "
    "try { $d = (New-Object -ComObject Microsoft.Update.AutoUpdate).Results.LastSearchSuccessDate; "
    "if ($d -and $d.Year -gt 1601) { Write-Output ('LAST:' + $d.ToString('yyyy-MM-dd HH:mm:ss')) } } catch "
    "{}; "
    "try { $s = New-Object -ComObject Microsoft.Update.Session; "
    "$r = $s.CreateUpdateSearcher().Search('IsInstalled=0'); "
    "foreach ($u in $r.Updates) { if ($u.Type -eq 2) { if (-not $u.IsHidden) { $dd = ''; "
    "if ($u.DriverVerDate) { $dd = ([datetime]$u.DriverVerDate).ToString('yyyy-MM-dd') }; "
    "Write-Output ('DRV:' + $u.Title + \"`t\" + $u.DriverClass + \"`t\" + $u.DriverModel + \"`t\" + "
    "$u.DriverManufacturer + \"`t\" + $dd) } } else { $kb = ''; "
    "if ($u.KBArticleIDs.Count -gt 0) { $kb = 'KB' + $u.KBArticleIDs[0] }; $sev = $u.MsrcSeverity; "
    "if (-not $sev) { $sev = 'Optional' }; Write-Output ('SW:' + $u.Title + \"`t\" + $kb + \"`t\" + $sev) } "
    "}; "
    "Write-Output 'STATUS:OK' } catch { Write-Output 'STATUS:ERROR' }";

// `-ErrorAction Stop` turns a failed listing into an exception, so the `catch` blocks can tell a
// refusal from other failures. The `@()` makes an empty result an array, so a computer without
// restore points still prints `LISTED`. A creation time that cannot be converted is printed as an
// empty field, and the point is kept.
constexpr std::string_view kRestorePointScript =
    "try { $points = @(Get-ComputerRestorePoint -ErrorAction Stop); Write-Output 'LISTED'; "
    "foreach ($rp in ($points | Sort-Object SequenceNumber -Descending)) { $t = ''; "
    "try { $t = [Management.ManagementDateTimeConverter]::ToDateTime($rp.CreationTime).ToUniversalTime()"
    ".ToString('o') } catch {}; "
    "Write-Output ('RP:' + $rp.SequenceNumber + '|' + $t + '|' + $rp.Description) } } "
    "catch [System.UnauthorizedAccessException] { Write-Output 'ADMIN_ONLY' } "
    "catch { if ($_.Exception.Message -match 'denied') { Write-Output 'ADMIN_ONLY' } else { Write-Output "
    "'FAILED' } }";

std::string trimmed(std::string_view s) {
  return std::string(trim_white(s));
}

}  // namespace

std::optional<hidden::Output> run_powershell(std::string_view script, std::chrono::seconds limit) {
  hidden::Command command;
  command.program = hidden::tool_path("powershell");
  // Without the profile, the person's own start-up script cannot add lines to the output that is
  // parsed. Non-interactive mode makes a prompt fail, as nobody could answer it in a hidden
  // window.
  command.args = {"-NoProfile", "-NonInteractive", "-Command", std::string(script)};
  command.creation_flags = hidden::kCreateNoWindow;
  return hidden::run_with_timeout(std::move(command), limit);
}

// ---- Drivers ----

std::string driver_category(std::string_view device_class) {
  // Only ASCII letters are raised, which is enough for the table's names: ` Net ` becomes `NET`
  // and gives "Network". An empty or unlisted class gives "Other devices".
  std::string c(trim_white(device_class));
  for (char& ch : c) {
    if (ch >= 'a' && ch <= 'z') ch = static_cast<char>(ch - 'a' + 'A');
  }
  // Built once, on the first call; later calls only read it, so several threads may look up at the
  // same time. New class names must be written in capitals, or the lookup will not find them.
  static const std::map<std::string, std::string, std::less<>> table = [] {
    std::map<std::string, std::string, std::less<>> t;
    const std::pair<std::string_view, std::vector<std::string_view>> rows[] = {
        {"Network", {"NET", "NETTRANS", "NETCLIENT", "NETSERVICE"}},
        {"Storage", {"HDC", "CDROM", "VOLUME", "DISKDRIVE", "SCSIADAPTER", "VOLUMESNAPSHOT"}},
        {"USB", {"USB", "UCM", "USBDEVICE", "UCMCLIENT"}},
        {"Phones and portable devices", {"WPD"}},
        {"Mice and touchpads", {"MOUSE"}},
        {"Sound", {"MEDIA", "AUDIOENDPOINT", "AUDIOPROCESSINGOBJECT"}},
        {"Cameras", {"IMAGE", "CAMERA"}},
        {"Ports", {"PORTS"}},
        {"Sensors", {"SENSOR"}},
        {"System devices", {"SYSTEM", "COMPUTER"}},
        {"Display adapters", {"DISPLAY"}},
        {"Monitors", {"MONITOR"}},
        {"Printers", {"PRINTER", "PRINTERS", "PRINTQUEUE", "WSDPRINTDEVICE"}},
        {"Batteries and power", {"BATTERY"}},
        {"Keyboards", {"KEYBOARD"}},
        {"Input devices", {"HIDCLASS"}},
        {"Firmware", {"FIRMWARE"}},
        {"Processors", {"PROCESSOR"}},
        {"Bluetooth", {"BLUETOOTH"}},
        {"Security devices", {"BIOMETRIC", "SECURITYDEVICES", "SMARTCARDREADER"}},
        {"Software devices", {"EXTENSION", "LEGACYDRIVER", "SOFTWAREDEVICE", "SOFTWARECOMPONENT"}},
    };
    for (const auto& [label, classes] : rows) {
      for (auto cls : classes) t.emplace(std::string(cls), std::string(label));
    }
    return t;
  }();
  auto it = table.find(c);
  return it == table.end() ? std::string("Other devices") : it->second;
}

// An empty code counts as no problem. Codes without a sentence of their own keep their number, so
// `43` becomes "Problem (code 43)".
std::string device_status(std::string_view code) {
  const std::string c = trimmed(code);
  if (c.empty() || c == "0") return "OK";
  if (c == "10") return "Cannot start";
  if (c == "22") return "Disabled";
  if (c == "28") return "No driver";
  return fmt::format("Problem (code {})", c);
}

std::vector<DriverInfo> parse_drivers(std::string_view output) {
  std::vector<DriverInfo> out;
  for (auto raw : lines_of(output)) {
    const std::string line = trimmed(raw);
    if (line.empty()) continue;
    auto parts = split_on(line, '|');
    // The code is the fifth field, so a shorter line cannot be read and is skipped. The class may
    // be absent: `Card|Maker||Unknown|28` gives an empty version, "No driver" and "Other devices".
    if (parts.size() < 5) continue;
    out.push_back(DriverInfo{std::string(parts[0]), std::string(parts[1]), std::string(parts[2]),
                             std::string(parts[3]), device_status(parts[4]),
                             driver_category(parts.size() >= 6 ? parts[5] : std::string_view())});
  }
  return out;
}

std::vector<DriverInfo> list_drivers() {
  auto text = powershell_text(kDriverScript, kDriverScriptLimit);
  // A run without output gives the same empty list as a computer without drivers; callers cannot
  // tell the two apart.
  if (!text) return {};
  return parse_drivers(*text);
}

// ---- Windows Update ----

WindowsUpdateScan parse_windows_update(const std::optional<std::string>& output) {
  WindowsUpdateScan scan;
  if (!output) return scan;
  // Once there is output, the status is an error until the script's closing line says otherwise,
  // so output that was cut short is not taken for a finished search. With no output, the record's
  // initial status stands.
  scan.status = "error";
  for (auto line : lines_of(*output)) {
    while (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    auto pieces = [&](std::string_view rest, std::size_t n) {
      auto all = split_on(rest, '\t');
      std::vector<std::string> out;
      // Pads with empty texts up to `n`, so the fixed indexes below exist even when a line has
      // fewer tabs. Surplus fields are dropped.
      for (std::size_t i = 0; i < n; ++i) out.push_back(i < all.size() ? trimmed(all[i]) : std::string());
      return out;
    };
    if (line.starts_with("DRV:")) {
      auto p = pieces(line.substr(4), 5);
      scan.drivers.push_back(DriverUpdate{p[0], driver_category(p[1]), p[2], p[3], p[4]});
    } else if (line.starts_with("SW:")) {
      auto p = pieces(line.substr(3), 3);
      scan.software.push_back(MissingUpdate{p[0], p[1], p[2]});
    } else if (trim_white(line) == "STATUS:OK") {
      scan.status = "ok";
    } else if (line.starts_with("LAST:")) {
      if (auto rest = trimmed(line.substr(5)); !rest.empty()) scan.last_check = rest;
    }
  }
  return scan;
}

WindowsUpdateScan windows_update_status() {
  return parse_windows_update(powershell_text(kWindowsUpdateScript, kWindowsUpdateLimit));
}

// Callers that arrive while a search is under way get its result, and their own `run` is not
// called. The slot is emptied afterwards, so a later call searches anew; this shares a run and is
// not a lasting cache.
WindowsUpdateScan windows_update_search(const std::function<WindowsUpdateScan()>& run) {
  struct Search {
    std::once_flag once;
    WindowsUpdateScan result;
  };
  static std::mutex slot_lock;
  static std::shared_ptr<Search> slot;
  std::shared_ptr<Search> search;
  {
    // Held only while the pointer is taken. Holding it during the search would keep later callers
    // from even reaching the shared entry.
    std::lock_guard lock(slot_lock);
    if (!slot) slot = std::make_shared<Search>();
    search = slot;
  }
  // The first caller runs the search and the others block here until the result is written, so
  // reading it below needs no lock. If `run` throws, the exception reaches that caller and the
  // flag stays unset, so the next caller with this entry tries again.
  std::call_once(search->once, [&] { search->result = run(); });
  WindowsUpdateScan copy = search->result;
  {
    std::lock_guard lock(slot_lock);
    // The comparison matters for a caller that wakes late: by then the slot may hold a newer
    // search, which must stay there for its own callers.
    if (slot == search) slot.reset();
  }
  return copy;
}

WindowsUpdateStatus update_status_of(const WindowsUpdateScan& scan) {
  WindowsUpdateStatus status{scan.last_check, scan.software, {}};
  // A search that did not answer and one that failed get different sentences. Any status other
  // than the two named here falls to the last branch, and the list of updates is passed on in
  // every case.
  if (scan.status == "timeout") {
    status.status = "The update search did not answer";
  } else if (scan.status == "ok") {
    const auto n = scan.software.size();
    status.status = n == 0   ? "Up to date"
                    : n == 1 ? "1 update available"
                             : fmt::format("{} updates available", n);
  } else {
    status.status = "Could not check updates";
  }
  return status;
}

WindowsUpdateStatus check_windows_updates() {
  return update_status_of(windows_update_search());
}

DriverUpdates driver_updates() {
  // Goes through the same shared search as `check_windows_updates`, so asking for both at once
  // runs the script once.
  auto scan = windows_update_search();
  return DriverUpdates{scan.status, scan.drivers};
}

// ---- Memory test ----

BootListing parse_bcdedit(std::string_view output) {
  if (output.empty()) return BootListing::NotAListing;
  const std::string lower = text::ascii_lower(output);
  // Both searched names must be in lower case, as the listing is lowered first. Text that does not
  // name the boot manager, such as an error message, is no listing, which is kept apart from "not
  // scheduled".
  if (lower.find(kBootManager) == std::string::npos) return BootListing::NotAListing;
  bool open = false;
  for (auto line : lines_of(lower)) {
    if (line.starts_with("bootsequence")) {
      // The tester counts only inside the `bootsequence` value, whose further entries stand on
      // indented lines below it. An empty line or a new key at the left edge closes the list, so a
      // tester named under another key is not taken as scheduled. The emptiness test comes first
      // because `front()` needs a character.
      open = true;
    } else if (open && !trim_white(line).empty() && (line.front() == ' ' || line.front() == '\t')) {
      // continues the list
    } else {
      open = false;
    }
    if (open && line.find(kMemoryTester) != std::string_view::npos) return BootListing::Scheduled;
  }
  return BootListing::NotScheduled;
}

std::optional<ToolRun> run_bcdedit(std::string_view a, std::string_view b, std::string_view c) {
  hidden::Command command;
  command.program = hidden::tool_path("bcdedit.exe");
  command.args = {std::string(a), std::string(b), std::string(c)};
  command.creation_flags = hidden::kCreateNoWindow;
  auto out = hidden::run_with_timeout(std::move(command), std::chrono::seconds(15));
  // No value means the tool gave no result; a run that ended with a non-zero status still returns
  // its text, with `ok` false.
  if (!out) return std::nullopt;
  return ToolRun{out->status == 0, output_text(*out)};
}

namespace {

// The sentences about the memory tester, in the words of the boot loader
// whose listing answered: Windows' boot manager, or GRUB with memtest86+.
struct TesterWords {
  std::string_view missing;
  std::string_view scheduled;
  std::string_view not_scheduled;
  std::string_view not_taken_off;
};

constexpr TesterWords kWindowsTester{
    "This computer does not have Windows Memory Diagnostic.",
    "Windows Memory Diagnostic will test this computer's memory the next time it restarts. It takes about 15 "
    "to 20 minutes, then Windows starts as usual, and the result shows here under Memory. Corvantis does not "
    "restart the computer.",
    "Windows did not schedule the memory test. Nothing was changed.",
    "Windows did not take the memory test off the next restart.",
};

constexpr TesterWords kGrubTester{
    "This computer's boot menu has no memory test: the memtest86+ package puts one in GRUB's menu.",
    "memtest86+ will test this computer's memory the next time it restarts, before Linux starts. A full pass "
    "takes from several minutes to some hours; press Esc to end it, and the computer then starts as usual. "
    "Corvantis does not restart the computer.",
    "GRUB did not take the memory test for the next restart. Nothing was changed.",
    "GRUB did not take the memory test off the next restart.",
};

// GRUB's listing names it as the boot manager's description (with a note
// when this computer does not start through it).
const TesterWords& words_of(std::string_view listing) {
  // The first description line decides: `description    GRUB` selects the GRUB sentences, and any
  // other text, or no such line, selects those for Windows.
  const std::string lower = text::ascii_lower(listing);
  for (auto line : lines_of(lower)) {
    if (!line.starts_with("description")) continue;
    return trim_white(line.substr(std::string_view("description").size())).starts_with("grub") ? kGrubTester
                                                                                               : kWindowsTester;
  }
  return kWindowsTester;
}

device_health::MemoryTest look_with_words(bool can_schedule, const Bcdedit& bcdedit, const TesterWords*& words) {
  device_health::MemoryTest test;
  test.can_schedule = can_schedule;
  // Set before the first return, because callers read the sentences through this pointer whatever
  // the look finds.
  words = &kWindowsTester;
  auto listing = bcdedit("/enum", kBootManager, "/v");
  const BootListing read = listing && listing->ok ? parse_bcdedit(listing->output) : BootListing::NotAListing;
  if (read == BootListing::NotAListing) {
    test.message = fmt::format(
        "{} did not say whether a memory test is scheduled: only an administrator may read its boot "
        "settings.",
        platform::places().system);
    return test;
  }
  words = &words_of(listing->output);
  // Filled in before the tester itself is looked up, so a test can be reported as scheduled even
  // when the tester turns out to be missing. If the listing could not be read, the function has
  // returned above and this stays unset.
  test.scheduled = read == BootListing::Scheduled;
  auto tester = bcdedit("/enum", kMemoryTester, "/v");
  if (!tester || !tester->ok || tester->output.empty() ||
      text::ascii_lower(tester->output).find(kMemoryTester) == std::string::npos) {
    test.available = false;
    test.message = std::string(words->missing);
    return test;
  }
  test.available = true;
  test.message = *test.scheduled ? std::string(words->scheduled) : std::string("No memory test is scheduled.");
  return test;
}

}  // namespace

device_health::MemoryTest memory_test_look(bool can_schedule, const Bcdedit& bcdedit) {
  const TesterWords* words = nullptr;
  return look_with_words(can_schedule, bcdedit, words);
}

device_health::MemoryTest memory_test_schedule(bool can_schedule, const Bcdedit& bcdedit) {
  auto look = memory_test_look(can_schedule, bcdedit);
  // Goes on only when the tester is known to be there and no test is scheduled yet; an unknown
  // answer stops here too. A second request thus leaves the boot settings alone and returns the
  // present state.
  if (look.available != true || look.scheduled == true) return look;
  auto run = bcdedit("/bootsequence", kMemoryTester, "/addfirst");
  const bool answered = run && run->ok;
  const TesterWords* words = nullptr;
  auto after = look_with_words(can_schedule, bcdedit, words);
  // Success needs both the command's good status and a fresh listing that shows the test.
  // Otherwise only the message is replaced, and the other fields keep what the second look found.
  if (answered && after.scheduled == true) return after;
  log::logger("app_lib::engine::memory_diagnostic::windows_side")
      ->warn("Windows Memory Diagnostic could not be scheduled (bcdedit {}, then {})",
             answered ? "answered" : "refused or did not answer",
             after.scheduled ? fmt::format("Some({})", *after.scheduled) : std::string("None"));
  after.message = std::string(words->not_scheduled);
  return after;
}

device_health::MemoryTest memory_test_take_off(bool can_schedule, const Bcdedit& bcdedit) {
  auto look = memory_test_look(can_schedule, bcdedit);
  // Availability is not asked for here, so an entry for a tester that has since gone missing can
  // still be taken off.
  if (look.scheduled != true) return look;
  auto run = bcdedit("/bootsequence", kMemoryTester, "/remove");
  const TesterWords* words = nullptr;
  auto after = look_with_words(can_schedule, bcdedit, words);
  // An unset state does not equal false, so a second listing that could not be read counts as not
  // taken off.
  if (run && run->ok && after.scheduled == false) return after;
  after.message = std::string(words->not_taken_off);
  return after;
}

// ---- Restore points ----

RestorePoints parse_restore_points(const std::optional<std::string>& output) {
  RestorePoints rp;
  if (!output) return rp;
  for (auto raw : lines_of(*output)) {
    const std::string line = trimmed(raw);
    if (line == "LISTED") {
      rp.status = "listed";
    } else if (line == "FAILED") {
      rp.status = "failed";
    } else if (line == "ADMIN_ONLY") {
      rp.status = "admin_only";
    } else if (line.starts_with("RP:")) {
      std::string_view rest = std::string_view(line).substr(3);
      const auto first = rest.find('|');
      // Only the first two bars part the fields, so the description may contain more:
      // `RP:12|T|A|B` gives number 12, time `T` and description `A|B`. A line with fewer than two
      // bars is skipped.
      if (first == std::string_view::npos) continue;
      const auto second = rest.find('|', first + 1);
      if (second == std::string_view::npos) continue;
      std::string_view number = rest.substr(0, first);
      if (number.starts_with('+')) number.remove_prefix(1);
      std::uint64_t n = 0;
      bool ok = !number.empty();
      for (char c : number) {
        // The limit is checked before multiplying, so `n` cannot wrap: 18446744073709551615 is
        // still accepted, while the same number ending in 6 is refused. A number that cannot be
        // read becomes 0, and the point itself is kept.
        if (c < '0' || c > '9' || n > (UINT64_MAX - static_cast<std::uint64_t>(c - '0')) / 10) {
          ok = false;
          break;
        }
        n = n * 10 + static_cast<std::uint64_t>(c - '0');
      }
      rp.points.push_back(backup::RestorePoint{std::string(rest.substr(second + 1)),
                                               std::string(rest.substr(first + 1, second - first - 1)),
                                               ok ? n : 0});
    }
  }
  // The script can fail after printing `LISTED` and some points. The later marker then replaces
  // the status, and the partial list is dropped here so that points appear only with a complete
  // listing.
  if (rp.status != "listed") rp.points.clear();
  return rp;
}

backup::BackupStatus backup_folder_figures(const stdfs::path& folder, std::chrono::milliseconds budget) {
  backup::BackupStatus status;
  status.complete = true;
  auto own = platform::care::facts(folder, true);
  // A missing backup folder is a complete answer with zero figures, not an unfinished count.
  if (!own || own->kind != platform::fs::FileKind::folder) return status;
  const auto deadline = std::chrono::steady_clock::now() + budget;
  std::set<std::string> files;
  std::optional<platform::fs::FileTime> newest;
  struct Pending {
    stdfs::path path;
    std::string first;  // the first-level sub-folder it lies in ("" for the folder itself)
  };
  // An explicit stack replaces recursion, so deep folders do not use up the call stack. Each entry
  // is moved out before its children are pushed, as a push may move the stack's contents.
  std::vector<Pending> stack{{folder, {}}};
  while (!stack.empty()) {
    Pending current = std::move(stack.back());
    stack.pop_back();
    auto entries = platform::care::list(current.path);
    if (!entries) {
      status.complete = false;
      continue;
    }
    for (const auto& e : *entries) {
      // Checked for each entry, so one very large folder cannot overrun the budget by its whole
      // length. Clearing the stack ends the outer loop as well, and the figures gathered so far
      // are returned, marked incomplete.
      if (std::chrono::steady_clock::now() >= deadline) {
        status.complete = false;
        stack.clear();
        break;
      }
      if (e.link) continue;
      if (e.kind == platform::fs::FileKind::folder) {
        stack.push_back({current.path / e.name, current.first.empty() ? e.name : current.first});
        continue;
      }
      if (e.kind != platform::fs::FileKind::file) continue;
      status.total_size_bytes += e.size;
      // Files lying directly in the backup folder add to the size only. With `z`, `a/x` and
      // `a/b/y`, the size covers all three, there are two versions, and one backed-up file, since
      // both versions lie under `a`.
      if (current.first.empty()) continue;
      status.versions += 1;
      files.insert(current.first);
      // The creation time is preferred, and the modification time stands in where the file system
      // gives none.
      const auto made = e.created.value_or(e.modified);
      if (!newest || made > *newest) newest = made;
    }
  }
  status.files_backed_up = files.size();
  if (newest) status.latest_backup_at = DateTime::from_sys(*newest).to_rfc3339_offset();
  return status;
}

backup::BackupStatus restore_points(const stdfs::path& folder) {
  // The two sources are independent: when PowerShell gives nothing, the folder's figures are still
  // returned beside the restore point status.
  backup::BackupStatus status = backup_folder_figures(folder);
  auto points = parse_restore_points(powershell_text(kRestorePointScript, kRestorePointLimit));
  status.restore_points_status = points.status;
  status.restore_points = std::move(points.points);
  return status;
}

}  // namespace app_lib::optimizer
