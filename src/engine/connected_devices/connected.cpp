/*
 * Turns the platform's raw lists of USB volumes, sound endpoints and displays into items with a
 * status and a sentence, then folds each list into one report. Each area takes the same path: a
 * read function runs the platform call on a probe, waits until a deadline, converts the entries
 * one by one and hands them to a function that builds the report from the items alone. A drive's
 * check flag can also come later from needs_check_answers; mark_needs_check then judges the drives
 * again and rebuilds their report. read_all runs the three areas side by side.
 */
#include "engine/connected_devices/connected.h"

#include <algorithm>
#include <cctype>

#include <fmt/format.h>

#include "base/shared.h"
#include "engine/device_health/areas.h"
#include "engine/hasher.h"

namespace app_lib::engine::connected_devices {

namespace dh = engine::device_health;
using platform::device::RawVolume;

namespace {

auto connected_log() {
  return log::logger("app_lib::engine::connected_devices");
}

// An empty list would come out as Ok, so the report builders deal with "nothing connected" before
// they call this.
HealthStatus worst_of(const auto& items) {
  HealthStatus worst = HealthStatus::Ok;
  for (const auto& i : items) worst = dh::worse(worst, i.status);
  return worst;
}

// Trims before cutting, so leading blanks do not use up the n characters. Blank text becomes none
// instead of an empty string, which lets display_name and drive_verdict test for presence alone.
std::optional<std::string> text_or_none(std::string_view text, std::size_t n) {
  auto cut = text::first_chars(text::trim_ascii(text), n);
  if (cut.empty()) return std::nullopt;
  return cut;
}

// Gives "E: (BACKUP)" for a labelled drive and plain "E:" for one without a label.
std::string display_name(const DriveItem& d) {
  return d.label ? fmt::format("{} ({})", d.letter, *d.label) : d.letter;
}

}  // namespace

// ---- USB drives ----

std::optional<DriveItem> drive_named(std::string name, const RawVolume& volume) {
  DriveItem d;
  d.letter = std::move(name);
  switch (volume.state) {
    case RawVolume::State::NotReady:
      return std::nullopt;
    // Returns with its own note and with file_system unset. apply_needs_check skips drives without
    // a file system, so a later check flag does not replace this advice with drive_verdict's
    // wording.
    case RawVolume::State::Unrecognised:
      d.status = HealthStatus::Warning;
      d.note = "The system does not recognise the file system on it";
      d.advice =
          "It may be formatted for a Mac or for Linux, or damaged. Do not format it if it holds files you "
          "need: copy "
          "them off on the computer that wrote it first.";
      return d;
    case RawVolume::State::Unreadable:
      d.status = HealthStatus::NotAvailable;
      d.note = "The system did not say whether it can read it";
      return d;
    case RawVolume::State::Ready:
      break;
  }
  d.label = text_or_none(volume.label, 60);
  d.file_system = text_or_none(volume.file_system, 20);
  d.size_bytes = volume.size_bytes;
  d.free_bytes = volume.free_bytes;
  d.read_only = volume.read_only;
  d.needs_check = volume.dirty;
  // A zero serial leaves the identity empty, and mark_known_drives passes over such a drive.
  // Otherwise serial, file system and size are hashed together: serial 0x1A2B, FAT32 and 1000
  // bytes give the input "usb:00001A2B:FAT32:1000". A change in any of the three, such as a
  // reformat to another file system, makes it count as a different drive.
  if (volume.serial != 0) {
    d.identity = engine::hasher::sha256_hex(fmt::format(
        "usb:{:08X}:{}:{}", volume.serial, d.file_system.value_or(""), volume.size_bytes.value_or(0)));
  }
  return drive_verdict(std::move(d));
}

// Judges a drive from its facts, first match wins: a pending check outranks read-only, which
// outranks an unnamed file system. A check flag without an answer is not treated as a warning. The
// advice is cleared first because apply_needs_check passes in drives that were judged before, and
// the last two branches set none of their own.
DriveItem drive_verdict(DriveItem d) {
  d.advice.reset();
  if (d.needs_check == true) {
    d.status = HealthStatus::Warning;
    d.note = "The system marks its file system as needing a check";
    d.advice =
        "Before copying anything to it, let the system check it: the Disks tool checks it, or fsck while it is not "
        "mounted. Next time, eject it before unplugging it.";
  } else if (d.read_only == true) {
    d.status = HealthStatus::Warning;
    d.note = "The system can read it but not write to it";
    d.advice =
        "If the drive has a lock switch on its side, slide it to unlock. Otherwise a setting on this "
        "computer keeps "
        "USB drives read-only.";
  } else if (!d.file_system) {
    d.status = HealthStatus::NotAvailable;
    d.note = "The system did not say which file system it has";
  } else {
    d.status = HealthStatus::Ok;
    d.note = fmt::format("The system reads its {} file system", *d.file_system);
  }
  return d;
}

DisksReport usb_drives_from_list(std::vector<DriveItem> drives) {
  DisksReport r;
  // Cut before anything is counted, so drives past the sixteenth affect neither the status nor the
  // sentence.
  if (drives.size() > 16) drives.resize(16);
  r.drives = std::move(drives);
  if (r.drives.empty()) {
    r.status = HealthStatus::NotAvailable;
    r.summary = "No USB drive is plugged in";
    return r;
  }
  r.status = worst_of(r.drives);
  std::vector<std::string> names;
  // Only drives that share the report's status are named, and the advice comes from the first of
  // them that has any. With one drive in Warning and two Ok, the summary names just the one in
  // Warning.
  for (const auto& d : r.drives) {
    if (d.status == r.status) names.push_back(display_name(d));
    if (d.status == r.status && d.advice && !r.advice) r.advice = d.advice;
  }
  const auto joined = dh::join_names(names);
  switch (r.status) {
    case HealthStatus::Warning:
    case HealthStatus::Failing:
      r.summary = "The system reports a problem with " + joined;
      break;
    case HealthStatus::NotAvailable:
      r.summary = "The system did not say whether it can read " + joined;
      break;
    case HealthStatus::Ok:
      r.summary = r.drives.size() == 1 ? "The system reads " + display_name(r.drives[0])
                                       : fmt::format("The system reads all {} USB drives", r.drives.size());
      break;
  }
  r.summary = dh::person_text(r.summary);
  return r;
}

DisksReport read_usb_drives(Timeout timeout) {
  // Taken before the probe starts, so the time needed to start it counts against the time-out too.
  const auto deadline = dh::Clock::now() + timeout;
  using Volumes = std::vector<platform::device::UsbVolume>;
  auto probe = dh::start_probe<Volumes>("connected-usb", [] { return platform::device::usb_volumes(); });
  auto volumes = dh::await_probe<Volumes>(probe, deadline, "USB drives");
  if (!volumes) {
    DisksReport late;
    late.summary = dh::not_answered_sentence(static_cast<std::uint64_t>(timeout.count()));
    return late;
  }
  std::vector<DriveItem> drives;
  // Slots for which drive_named gives none drop out here. If that leaves nothing, the report says
  // no USB drive is plugged in.
  for (const auto& [name, volume] : *volumes) {
    if (auto d = drive_named(name, volume)) drives.push_back(std::move(*d));
  }
  return usb_drives_from_list(std::move(drives));
}

std::vector<NeedsCheck> needs_check_answers(const std::vector<std::string>& letters, Timeout timeout) {
  std::vector<char> asked;
  // Looks at the first 26 names and keeps those that are exactly a letter and a colon: "e:"
  // becomes 'E', while a mount folder or "E:/" is dropped.
  for (std::size_t i = 0; i < letters.size() && i < 26; ++i) {
    const auto& t = letters[i];
    if (t.size() == 2 && t[1] == ':' && std::isalpha(static_cast<unsigned char>(t[0])))
      asked.push_back(static_cast<char>(std::toupper(static_cast<unsigned char>(t[0]))));
  }
  const auto deadline = dh::Clock::now() + timeout;
  // The letters are captured by copy, so the probe does not depend on this call's locals if the
  // wait ends before it does.
  auto probe = dh::start_probe<std::vector<NeedsCheck>>("connected-needs-check", [asked] {
    const auto usb = platform::device::usb_drive_letters();
    std::vector<NeedsCheck> out;
    for (char letter : asked) {
      // The flag is read only for letters on the platform's USB list. Any other letter still gets
      // an entry, with no flag, which apply_needs_check treats as no answer.
      const bool is_usb = std::find(usb.begin(), usb.end(), letter) != usb.end();
      out.emplace_back(fmt::format("{}:", letter),
                       is_usb ? platform::device::volume_is_dirty(letter) : std::nullopt);
    }
    return out;
  });
  // A late probe yields an empty list, and applying that leaves the drives as they were.
  return dh::await_probe<std::vector<NeedsCheck>>(probe, deadline, "drives' check flag")
      .value_or(std::vector<NeedsCheck>{});
}

std::vector<DriveItem> apply_needs_check(std::vector<DriveItem> drives,
                                         const std::vector<NeedsCheck>& answers) {
  for (auto& d : drives) {
    // needs_check is tested for having an answer, not for being true: a drive already known not to
    // need a check is skipped as well.
    if (d.needs_check || !d.file_system) continue;
    for (const auto& [letter, flag] : answers) {
      if (!text::equal_ignoring_ascii_case(letter, d.letter)) continue;
      // The first entry for the letter decides, even if it carries no flag. With a flag the
      // verdict is worked out again: an Ok drive turns to Warning on true and keeps its Ok note on
      // false.
      if (flag) {
        d.needs_check = flag;
        d = drive_verdict(std::move(d));
      }
      break;
    }
  }
  return drives;
}

// One drive's new status can change the overall status, the names and the advice, so the whole
// report is rebuilt from the drives. usb_guard does not come from the drive list and has to be
// carried over by hand.
DisksReport mark_needs_check(const DisksReport& report, const std::vector<NeedsCheck>& answers) {
  auto rebuilt = usb_drives_from_list(apply_needs_check(report.drives, answers));
  rebuilt.usb_guard = report.usb_guard;
  return rebuilt;
}

// Stamps each identifiable drive with the time it was first seen and adds unknown ones to the back
// of the list. A drive seen again keeps its place and its first time, which keeps the list ordered
// by first sighting.
void mark_known_drives(std::vector<DriveItem>& drives, KnownDrives& known, const std::string& now) {
  for (auto& d : drives) {
    if (d.identity.empty()) continue;
    auto it = std::find_if(known.begin(), known.end(), [&](const auto& e) { return e.first == d.identity; });
    if (it != known.end()) {
      d.first_seen = it->second;
      d.is_new = false;
    } else {
      known.emplace_back(d.identity, now);
      d.first_seen = now;
      d.is_new = true;
    }
  }
  // Trims from the front, where the oldest entries are: 203 entries lose the first three. A drive
  // dropped this way counts as new the next time it is marked.
  if (known.size() > 200)
    known.erase(known.begin(), known.begin() + static_cast<std::ptrdiff_t>(known.size() - 200));
}

// ---- Sound ----

SoundDeviceItem sound_device_from_endpoint(const platform::device::SoundEndpoint& e) {
  SoundDeviceItem s;
  const auto name = std::string(text::trim_ascii(e.name));
  s.name = text::first_chars(name.empty() ? (e.output ? "Sound output" : "Microphone") : name, 120);
  s.direction = e.output ? "output" : "input";
  static constexpr const char* kKinds[] = {"other",   "speakers", "line",    "headphones", "microphone",
                                           "headset", "handset",  "digital", "digital",    "display"};
  // The form factor is the index into the table, so 4 gives "microphone" and both 7 and 8 give
  // "digital". A missing value or one above 9 gives "other"; the bound must move with the table's
  // length.
  s.kind = e.form_factor && *e.form_factor <= 9 ? kKinds[*e.form_factor] : "other";
  s.state = e.active ? "on" : "turned_off";
  s.is_default = e.is_default;
  s.status = e.active ? HealthStatus::Ok : HealthStatus::NotAvailable;
  s.endpoint_id = e.id;
  // is_default has three cases: no answer, true and false. Without an answer the note says only
  // that the device is on, and does not claim that another device is in use.
  if (!e.active)
    s.note =
        "Turned off in the sound settings. To use it: open the Sound settings, choose it, then switch it on";
  else if (!e.is_default)
    s.note = "The system reports it on";
  else if (*e.is_default)
    s.note = e.output ? "The system plays sound through it" : "The system records from it";
  else
    s.note = e.output
                 ? "On. The system plays sound through another device: the Sound settings choose which"
                 : "On. The system records from another microphone: the Sound settings choose which";
  return s;
}

AudioReport sound_from_devices(std::vector<SoundDeviceItem> devices) {
  AudioReport r;
  r.devices = std::move(devices);
  if (r.devices.empty()) {
    r.summary =
        "No sound device is connected: the system lists no speakers, headphones or microphone that is plugged "
        "in";
    r.advice = "If one is plugged in, the Sound settings show whether the system found it.";
    return r;
  }
  std::vector<std::string> off;
  for (const auto& d : r.devices) {
    if (d.state == "turned_off") off.push_back(d.name);
  }
  // The status is not taken from the items as it is for drives: a turned-off device is
  // NotAvailable by itself, but all of them off is a Warning. A single device that is on makes the
  // area Ok.
  if (off.size() == r.devices.size()) {
    r.status = HealthStatus::Warning;
    r.summary = fmt::format("{} {} turned off in the sound settings", dh::join_names(off),
                            r.devices.size() == 1 ? "is" : "are");
    r.advice = "Settings → System → Sound → All sound devices: choose one, then Allow.";
    return r;
  }
  r.status = HealthStatus::Ok;
  // Returns a pointer into r.devices, which must not be changed while out and in are in use.
  auto first_default = [&](std::string_view direction) -> const SoundDeviceItem* {
    for (const auto& d : r.devices) {
      if (d.direction == direction && d.is_default == true) return &d;
    }
    return nullptr;
  };
  const auto* out = first_default("output");
  const auto* in = first_default("input");
  if (out && in)
    r.summary = fmt::format("Sound plays through {}, and the system records from {}", out->name, in->name);
  else if (out)
    r.summary = "Sound plays through " + out->name;
  else if (in)
    r.summary = "The system records from " + in->name;
  else {
    // Used when no default is known in either direction: five devices with two turned off give "3
    // sound devices on".
    const auto on = r.devices.size() - off.size();
    r.summary = fmt::format("The system lists {} sound {} on", on, on == 1 ? "device" : "devices");
  }
  if (!off.empty()) r.summary += ". Turned off in the sound settings: " + dh::join_names(off);
  r.summary = dh::person_text(r.summary);
  return r;
}

// Lists one kind of device on its own probe within the time-out; a list
// that did not come or came as an error is answered as the area's report.
template <class Report, class Item, class Read>
std::expected<std::vector<Item>, Report> list_within(const char* probe_name, const char* what,
                                                     Timeout timeout, Read read, const char* not_said) {
  const auto deadline = dh::Clock::now() + timeout;
  using Listed = std::expected<std::vector<Item>, std::string>;
  auto probe = dh::start_probe<Listed>(probe_name, std::move(read));
  auto listed = dh::await_probe<Listed>(probe, deadline, what);
  Report r;
  // The outer layer is empty when the probe gave no answer in time; the inner layer holds the
  // platform's own error.
  if (!listed) {
    r.summary = dh::not_answered_sentence(static_cast<std::uint64_t>(timeout.count()));
    return std::unexpected(std::move(r));
  }
  // The error text goes to the log only; the report carries the caller's fixed sentence instead.
  if (!*listed) {
    connected_log()->warn("Connected devices: {}: {}", what, listed->error());
    r.summary = not_said;
    return std::unexpected(std::move(r));
  }
  return std::move(**listed);
}

AudioReport read_sound_devices(Timeout timeout) {
  auto listed = list_within<AudioReport, platform::device::SoundEndpoint>(
      "connected-audio", "sound devices", timeout, [] { return platform::device::sound_endpoints(); },
      "The system did not say which sound devices there are");
  if (!listed) return std::move(listed.error());
  std::vector<SoundDeviceItem> devices;
  for (const auto& e : *listed) {
    // Endpoints past the thirty-second are left out in listing order, so they do not count in the
    // all-turned-off test either.
    if (devices.size() == 32) break;
    devices.push_back(sound_device_from_endpoint(e));
  }
  return sound_from_devices(std::move(devices));
}

// ---- Displays ----

DisplayItem display_from_target(const platform::device::DisplayTarget& t) {
  DisplayItem d;
  const auto name = std::string(text::trim_ascii(t.name));
  d.name = text::first_chars(name.empty() ? "Display" : name, 120);
  // A number without a case leaves the connection at its default, so the item names no connector
  // it cannot be sure of.
  switch (t.technology) {
    case 0:
      d.connection = "VGA";
      break;
    case 1:
    case 2:
    case 3:
      d.connection = "Analogue video";
      break;
    case 4:
      d.connection = "DVI";
      break;
    case 5:
      d.connection = "HDMI";
      break;
    case 10:
      d.connection = "DisplayPort";
      break;
    case 12:
      d.connection = "UDI";
      break;
    case 15:
      d.connection = "Wireless";
      break;
    case 16:
      d.connection = "USB";
      break;
    case 18:
      d.connection = "USB-C";
      break;
    default:
      break;
  }
  d.in_use = t.active;
  d.device_path = t.device_path;
  // The current mode is copied only for an active display, while the preferred size is kept for
  // both.
  if (t.active) {
    d.width = t.width;
    d.height = t.height;
    d.refresh_hz = t.refresh_hz;
  }
  d.preferred_width = t.preferred_width;
  d.preferred_height = t.preferred_height;
  const bool has_size = d.width && d.height;
  if (!t.active) {
    d.status = HealthStatus::Warning;
    d.note = "The system detects it but shows nothing on it";
    d.advice =
        "Open the Display settings, then choose to join or mirror the displays.";
  } else if (has_size && d.preferred_width && d.preferred_height &&
             std::uint64_t{*d.width} * *d.height < std::uint64_t{*d.preferred_width} * *d.preferred_height) {
    // Compares pixel counts in 64 bits: 1920 × 1080 is 2,073,600, below the 3,686,400 of 2560 ×
    // 1440, hence a Warning. An equal count in another shape passes, and without a preferred size
    // there is no comparison.
    d.status = HealthStatus::Warning;
    d.note = fmt::format("Shows {} × {}; the display's own best is {} × {}", *d.width, *d.height,
                         *d.preferred_width, *d.preferred_height);
    d.advice =
        "Settings → System → Display → Display resolution: choose the one marked Recommended. If it is not "
        "offered, the cable, adapter or port may not carry it: try another.";
  } else if (has_size) {
    d.status = HealthStatus::Ok;
    d.note = fmt::format("Shows {} × {}{}", *d.width, *d.height,
                         d.refresh_hz ? fmt::format(" at {} Hz", *d.refresh_hz) : std::string());
  } else {
    d.status = HealthStatus::NotAvailable;
    d.note = "The system shows the desktop on it, and did not say at what resolution";
  }
  return d;
}

DisplaysReport displays_from_list(std::vector<DisplayItem> displays) {
  DisplaysReport r;
  if (displays.size() > 16) displays.resize(16);
  r.displays = std::move(displays);
  if (r.displays.empty()) {
    r.summary = "No external display connected";
    return r;
  }
  r.status = worst_of(r.displays);
  std::vector<std::string> names;
  for (const auto& d : r.displays) {
    if (d.status != r.status) continue;
    names.push_back(d.name);
    if (d.advice && !r.advice) r.advice = d.advice;
  }
  // A lone display speaks through its own note whatever its status, so the branches below deal
  // with two or more.
  if (r.displays.size() == 1) {
    r.summary = fmt::format("{}: {}", r.displays[0].name, r.displays[0].note);
  } else if (r.status == HealthStatus::NotAvailable) {
    r.summary = fmt::format("The system did not say at what resolution {} {}", dh::join_names(names),
                            names.size() == 1 ? "shows" : "show");
  } else if (r.status == HealthStatus::Ok) {
    // The worst status being Ok means that every display is Ok, so the full count is right here.
    r.summary = fmt::format("The system shows the desktop on all {} external displays", r.displays.size());
  } else {
    r.summary = fmt::format("{} {} a look", dh::join_names(names), names.size() == 1 ? "needs" : "need");
  }
  r.summary = dh::person_text(r.summary);
  return r;
}

DisplaysReport read_displays(Timeout timeout) {
  auto listed = list_within<DisplaysReport, platform::device::DisplayTarget>(
      "connected-displays", "displays", timeout, [] { return platform::device::display_targets(); },
      "The system did not say which displays are connected");
  if (!listed) return std::move(listed.error());
  std::vector<DisplayItem> displays;
  for (const auto& t : *listed) displays.push_back(display_from_target(t));
  return displays_from_list(std::move(displays));
}

// ---- The snapshot ----

ConnectedDevices read_all() {
  // Each of these probes runs a read function that waits on a probe of its own for up to 10
  // seconds.
  auto usb = dh::start_probe<DisksReport>("connected-usb-all", [] { return read_usb_drives(Timeout(10)); });
  auto audio =
      dh::start_probe<AudioReport>("connected-audio-all", [] { return read_sound_devices(Timeout(10)); });
  auto displays =
      dh::start_probe<DisplaysReport>("connected-displays-all", [] { return read_displays(Timeout(10)); });
  // One deadline serves all three waits, so together they take about 11 seconds and not 33. The
  // extra second over the inner limit gives a slow area time to hand back its own late report.
  const auto deadline = dh::Clock::now() + std::chrono::seconds(11);
  ConnectedDevices out;
  out.checked_at = dh::utc_offset_text(std::chrono::system_clock::now());
  const auto late = dh::not_answered_sentence(10);
  auto late_area = [&]<class T>(T area) {
    area.summary = late;
    return area;
  };
  out.usb_drives =
      dh::await_probe<DisksReport>(usb, deadline, "USB drives").value_or(late_area(DisksReport{}));
  out.audio =
      dh::await_probe<AudioReport>(audio, deadline, "sound devices").value_or(late_area(AudioReport{}));
  out.displays =
      dh::await_probe<DisplaysReport>(displays, deadline, "displays").value_or(late_area(DisplaysReport{}));
  return out;
}

}  // namespace app_lib::engine::connected_devices
