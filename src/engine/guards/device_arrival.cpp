/*
 * Turns kernel device announcements into health checks of the devices that were just connected. A
 * source thread puts messages into the channel, and the worker in run() gathers those that come
 * close together into one burst. checks_for reads the current devices for the burst and keeps the
 * ones it concerns, and deliver notifies, stores and emits each result. The drive snapshot belongs
 * to run() and is renewed by checks_for, while ArrivalState is shared with readers and locked for
 * each access. The source has to return once the running flag clears, because run() joins it
 * before ending.
 */
#include "engine/guards/device_arrival.h"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <system_error>

#include "base/log.h"
#include "engine/connected_devices/connected.h"
#include "engine/device_health/probe.h"

namespace app_lib::engine::guards::device_arrival {

namespace {

using ::app_lib::device_health::DeviceArrival;
using ::app_lib::device_health::HealthStatus;
using Kind = ArrivalMessage::Kind;

auto arrival_log() {
  return log::logger(kArrivalTarget);
}

// The whole text must be one number: "1x", "-1", an empty text and a value too large for unsigned
// all give none.
std::optional<unsigned> number_at(std::string_view text) {
  unsigned value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// A path without a slash comes back whole; one that ends in a slash gives an empty text.
std::string last_part(std::string_view path) {
  const auto cut = path.find_last_of('/');
  return std::string(cut == std::string_view::npos ? path : path.substr(cut + 1));
}

std::string arrival_now_text() {
  return device_health::utc_offset_text(std::chrono::system_clock::now());
}

// Fills what all three kinds of check share; the caller then attaches the report of its own kind.
DeviceArrival check_of(std::string kind, HealthStatus status, std::string summary,
                       std::optional<std::string> advice) {
  DeviceArrival check;
  check.kind = std::move(kind);
  check.at = arrival_now_text();
  check.status = status;
  check.summary = std::move(summary);
  check.advice = std::move(advice);
  return check;
}

}  // namespace

std::optional<std::string> audio_endpoint_id(std::string_view devname) {
  // "snd/pcmC<card>D<device><p|c>"
  constexpr std::string_view head = "snd/pcmC";
  // The shortest tail has 4 characters, as in "1D0c": card, "D", device and direction.
  if (!devname.starts_with(head) || devname.size() < head.size() + 4) return std::nullopt;
  const char way = devname.back();
  if (way != 'p' && way != 'c') return std::nullopt;
  // Cuts off the head and the direction letter, so "snd/pcmC1D0c" leaves 12 - 8 - 1 = 3
  // characters, "1D0".
  const auto body = devname.substr(head.size(), devname.size() - head.size() - 1);
  const auto d = body.find('D');
  if (d == std::string_view::npos) return std::nullopt;
  const auto card = number_at(body.substr(0, d));
  const auto device = number_at(body.substr(d + 1));
  if (!card || !device) return std::nullopt;
  // Numbers are padded to at least two digits, and the text must equal the sound reader's id
  // exactly or checks_for finds no device: "snd/pcmC0D3p" gives "out:00-03".
  return fmt::format("{}:{:02}-{:02}", way == 'p' ? "out" : "in", *card, *device);
}

std::optional<ArrivalMessage> message_of(const platform::device_events::Uevent& event) {
  if (event.subsystem == "block" && (event.devtype == "partition" || event.devtype == "disk")) {
    if (event.action == "add") return ArrivalMessage{Kind::VolumeArrival, {}};
    // A removal gives no check of its own, but it makes checks_for renew the snapshot, so the same
    // drive counts as new when it returns.
    if (event.action == "remove") return ArrivalMessage{Kind::VolumeRemoval, {}};
    return std::nullopt;
  }
  if (event.subsystem == "sound" && event.action == "add") {
    if (auto id = audio_endpoint_id(event.devname)) return ArrivalMessage{Kind::AudioArrival, *id};
    return std::nullopt;
  }
  if (event.subsystem == "drm" && (event.action == "add" || event.action == "change")) {
    const bool connector = event.devtype == "drm_connector";
    const bool hotplug = event.properties.contains("HOTPLUG");
    // Without a connector type or a HOTPLUG property, a drm event does not point to a display
    // being connected, so it is dropped.
    if (!connector && !hotplug) return std::nullopt;
    // The last part may be a connector such as "card0-HDMI-A-1" or a whole card such as "card0";
    // checks_for handles both.
    const auto link = last_part(event.devpath);
    if (link.empty()) return std::nullopt;
    return ArrivalMessage{Kind::DisplayArrival, link};
  }
  return std::nullopt;
}

void ArrivalChannel::send(ArrivalMessage message) {
  {
    std::lock_guard lock(mutex_);
    queue_.push_back(std::move(message));
  }
  // Notified after the lock is released, so the woken receiver does not run straight into a held
  // mutex.
  ready_.notify_one();
}

std::optional<ArrivalMessage> ArrivalChannel::receive_until(std::chrono::steady_clock::time_point deadline) {
  std::unique_lock lock(mutex_);
  // The predicate guards against spurious wakeups and is tested before waiting, so a queued
  // message is returned even when the deadline has already passed.
  ready_.wait_until(lock, deadline, [&] { return !queue_.empty(); });
  if (queue_.empty()) return std::nullopt;
  auto message = std::move(queue_.front());
  queue_.pop_front();
  return message;
}

// Returns a copy, so the caller can use the checks without holding the lock.
std::vector<DeviceArrival> recent_checks(ArrivalState& state) {
  auto held = state.recent.lock();
  if (!held) return {};
  return {(*held)->begin(), (*held)->end()};
}

// If the socket fails to open or to read, only this feed ends; the worker goes on with messages
// that others send.
void feed_from_kernel(ArrivalChannel& channel, const std::atomic<bool>& running) {
  auto socket = platform::device_events::UeventSocket::open();
  if (!socket) {
    arrival_log()->warn("Device Health: arrivals cannot be checked: {}", socket.error());
    return;
  }
  while (running.load()) {
    // Waits in steps of kStopStep so that a cleared running flag is noticed even when no device
    // announces anything.
    auto event = socket->receive(kStopStep);
    if (!event) {
      arrival_log()->warn("Device Health: the device announcements stopped: {}", event.error());
      return;
    }
    if (!*event) continue;
    if (auto message = message_of(**event)) channel.send(std::move(*message));
  }
}

std::string needs_a_look_title(std::string_view kind) {
  const std::string_view what = kind == "usb_drive" ? "USB drive"
                                : kind == "audio"   ? "Sound device"
                                                    : "Display";
  return fmt::format("{}: needs a look", what);
}

std::vector<DeviceArrival> checks_for(const std::vector<ArrivalMessage>& burst,
                                      std::set<std::pair<std::string, std::string>>& snapshot,
                                      const ArrivalHooks& hooks) {
  std::vector<DeviceArrival> out;
  auto any = [&](Kind kind) {
    return std::any_of(burst.begin(), burst.end(), [&](const ArrivalMessage& m) { return m.kind == kind; });
  };
  auto ids = [&](Kind kind) {
    std::set<std::string> found;
    for (const auto& m : burst)
      if (m.kind == kind) found.insert(m.id);
    return found;
  };

  // An unset reader hook skips its kind of check. For drives it also leaves the snapshot as it
  // was.
  if ((any(Kind::VolumeArrival) || any(Kind::VolumeRemoval)) && hooks.read_usb_drives) {
    auto report = hooks.read_usb_drives();
    std::set<std::pair<std::string, std::string>> now;
    std::vector<::app_lib::device_health::DriveItem> fresh;
    for (const auto& d : report.drives) {
      now.emplace(d.letter, d.identity);
      if (!snapshot.contains({d.letter, d.identity})) fresh.push_back(d);
    }
    // Renewed for removals too, and before the early way out for bursts without new drives, so it
    // always matches the latest read. With E known and F just added, only F is in fresh.
    snapshot = std::move(now);
    if (any(Kind::VolumeArrival) && !fresh.empty()) {
      auto new_report = connected_devices::usb_drives_from_list(std::move(fresh));
      if (hooks.needs_check) new_report = hooks.needs_check(std::move(new_report));
      // Works on the drives in place after needs_check has returned its report, so the marks it
      // sets are in the report attached below.
      if (hooks.remember_known) hooks.remember_known(new_report.drives);
      if (hooks.usb_guard_running) new_report.usb_guard = hooks.usb_guard_running();
      // Status, summary and advice are read before the report is moved into the check on the next
      // line.
      auto check = check_of("usb_drive", new_report.status, new_report.summary, new_report.advice);
      check.usb_drives = std::move(new_report);
      out.push_back(std::move(check));
    }
  }

  if (any(Kind::AudioArrival) && hooks.read_sound_devices) {
    const auto wanted = ids(Kind::AudioArrival);
    auto all = hooks.read_sound_devices();
    std::vector<::app_lib::device_health::SoundDeviceItem> kept;
    for (auto& d : all.devices)
      if (wanted.contains(d.endpoint_id)) kept.push_back(std::move(d));
    // An announced endpoint that the reader does not list gives no check at all, rather than an
    // empty one.
    if (!kept.empty()) {
      auto report = connected_devices::sound_from_devices(std::move(kept));
      auto check = check_of("audio", report.status, report.summary, report.advice);
      check.audio = std::move(report);
      out.push_back(std::move(check));
    }
  }

  if (any(Kind::DisplayArrival) && hooks.read_displays) {
    const auto links = ids(Kind::DisplayArrival);
    auto all = hooks.read_displays();
    std::vector<::app_lib::device_health::DisplayItem> kept;
    for (auto& d : all.displays) {
      const auto name = last_part(d.device_path);
      const bool matches = std::any_of(links.begin(), links.end(), [&](const std::string& link) {
        // A card's own announcement covers every connector of the card.
        return name == link || name.starts_with(link + "-");
      });
      if (matches) kept.push_back(std::move(d));
    }
    if (!kept.empty()) {
      auto report = connected_devices::displays_from_list(std::move(kept));
      auto check = check_of("display", report.status, report.summary, report.advice);
      check.displays = std::move(report);
      out.push_back(std::move(check));
    }
  }
  return out;
}

DeviceArrivalWatch::DeviceArrivalWatch(std::shared_ptr<ArrivalState> state, ArrivalHooks hooks)
    : PollingModule(nullptr), state_(std::move(state)), hooks_(std::move(hooks)) {}

// The worker uses the hooks, state and channel, so it is stopped before they are destroyed.
DeviceArrivalWatch::~DeviceArrivalWatch() {
  stop();
}

void DeviceArrivalWatch::deliver(const DeviceArrival& check) {
  arrival_log()->info("Device Health: {} plugged in: {}", check.kind, check.summary);
  if (check.status == HealthStatus::Warning || check.status == HealthStatus::Failing) {
    const auto title = needs_a_look_title(check.kind);
    bool fresh = false;
    // Title and summary together are the key, so the same finding notifies once however often the
    // device is plugged in. If the lock fails, nothing is shown, but the check is still emitted.
    if (auto held = state_->notified.lock()) fresh = (*held)->insert(title + "\n" + check.summary).second;
    if (fresh && hooks_.notify) hooks_.notify(title, check.summary);
  }
  // The newest goes in front and the oldest drops off the back: a 13th check pushes out the first.
  if (auto held = state_->recent.lock()) {
    (*held)->push_front(check);
    while ((*held)->size() > kRecentChecks) (*held)->pop_back();
  }
  if (hooks_.emit) hooks_.emit(check);
}

void DeviceArrivalWatch::run() {
  const auto& running = *running_flag();
  std::thread source;
  // Started before the drives are read, so announcements made during that read wait in the
  // channel.
  if (hooks_.source) source = std::thread([this, &running] { hooks_.source(*channel_, running); });

  std::set<std::pair<std::string, std::string>> snapshot;
  // Drives present at the start go into the snapshot and are not reported as arrivals.
  if (hooks_.read_usb_drives) {
    for (const auto& d : hooks_.read_usb_drives().drives) snapshot.emplace(d.letter, d.identity);
  }
  auto length_of = [&](const ArrivalMessage& m) {
    return m.kind == Kind::DisplayArrival ? hooks_.display_burst : hooks_.burst;
  };
  while (running.load()) {
    auto first = channel_->receive_until(std::chrono::steady_clock::now() + kStopStep);
    if (!first) continue;
    std::vector<ArrivalMessage> burst{*first};
    auto deadline = std::chrono::steady_clock::now() + length_of(*first);
    while (running.load()) {
      auto next = channel_->receive_until(std::min(deadline, std::chrono::steady_clock::now() + kStopStep));
      if (!next) {
        // No message may only mean that one kStopStep went by, so the burst ends only when its own
        // deadline has passed.
        if (std::chrono::steady_clock::now() >= deadline) break;
        continue;
      }
      // Each message can extend the burst but not shorten it. With the default lengths, a drive at
      // 0 s sets 3 s, a display at 2 s sets 7 s, and a drive at 3 s would give 6 s, so 7 s stays.
      deadline = std::max(deadline, std::chrono::steady_clock::now() + length_of(*next));
      burst.push_back(std::move(*next));
    }
    // Also reached when the flag clears in mid-burst, so messages already gathered are still
    // checked.
    for (const auto& check : checks_for(burst, snapshot, hooks_)) deliver(check);
  }
  // Destroying a std::thread that is still joinable ends the process, so the source is joined
  // first.
  if (source.joinable()) source.join();
}

}  // namespace app_lib::engine::guards::device_arrival
