/*
 * Drives the path from a raw kernel announcement to a delivered device check with hand-made input.
 * Bytes go through parse_uevent, message_of turns the result into an ArrivalMessage or drops it,
 * checks_for compares the current drives and sound devices with what is already known, and
 * DeviceArrivalWatch hands the outcome on as a notice, an event and an entry in the recent list.
 * ArrivalWorld supplies the hooks and records what they receive. Its lists are shared with the
 * watch's worker, so a test that starts one must stop it before reading them without the lock.
 */
#include "engine/guards/device_arrival.h"

#include <gtest/gtest.h>

#include <thread>

namespace app_lib::engine::guards::device_arrival {
namespace device_arrival_test {

namespace dh = ::app_lib::device_health;
using Kind = ArrivalMessage::Kind;

// Ends each item with a zero byte, the last one too, as the kernel separates its fields: {"a",
// "b"} becomes the four bytes a, 0, b, 0. The zero is pushed as a character because appending the
// literal "\0" would add nothing.
std::string uevent_bytes(std::initializer_list<std::string> items) {
  std::string out;
  for (const auto& i : items) {
    out += i;
    out.push_back('\0');
  }
  return out;
}

TEST(KernelAnnouncements, ParseTheKernelsFormOnly) {
  const auto event = platform::device_events::parse_uevent(
      uevent_bytes({"add@/devices/pci/usb2/2-1/block/sdb/sdb1", "ACTION=add",
                    "DEVPATH=/devices/pci/usb2/2-1/block/sdb/sdb1", "SUBSYSTEM=block", "DEVNAME=sdb1",
                    "DEVTYPE=partition", "SEQNUM=4021"}));
  ASSERT_TRUE(event);
  EXPECT_EQ(event->action, "add");
  EXPECT_EQ(event->subsystem, "block");
  EXPECT_EQ(event->devtype, "partition");
  EXPECT_EQ(event->devname, "sdb1");
  EXPECT_EQ(event->properties.at("SEQNUM"), "4021");
  // The device manager's re-sent form, text without a head, no action.
  EXPECT_FALSE(platform::device_events::parse_uevent(std::string("libudev\0\xfe\xed", 10)));
  EXPECT_FALSE(platform::device_events::parse_uevent("ACTION=add"));
  EXPECT_FALSE(platform::device_events::parse_uevent(uevent_bytes({"add@/x", "SUBSYSTEM=block"})));
}

TEST(KernelAnnouncements, BecomeArrivalMessages) {
  auto event = [](std::string action, std::string subsystem, std::string devtype, std::string devname,
                  std::string devpath, bool hotplug = false) {
    platform::device_events::Uevent e{action, subsystem, devtype, devname, devpath, {}};
    // A change on a display card counts as a plug when this property is set; the row without it
    // expects no message.
    if (hotplug) e.properties["HOTPLUG"] = "1";
    return e;
  };
  struct Case {
    const char* what;
    platform::device_events::Uevent event;
    std::optional<ArrivalMessage> message;
  };
  // A sound name is taken apart into direction, card and device: pcmC1D0c ends in c for capture
  // and becomes in:01-00, pcmC0D3p ends in p for playback and becomes out:00-03, both numbers
  // padded to two digits. The connector row has no device name, so its name comes from the last
  // part of its path.
  const Case cases[] = {
      {"a partition", event("add", "block", "partition", "sdb1", "/d/sdb1"),
       ArrivalMessage{Kind::VolumeArrival, ""}},
      {"a disk going", event("remove", "block", "disk", "sdb", "/d/sdb"),
       ArrivalMessage{Kind::VolumeRemoval, ""}},
      {"a disk changing", event("change", "block", "disk", "sdb", "/d/sdb"), std::nullopt},
      {"a microphone", event("add", "sound", "", "snd/pcmC1D0c", "/d/pcmC1D0c"),
       ArrivalMessage{Kind::AudioArrival, "in:01-00"}},
      {"speakers", event("add", "sound", "", "snd/pcmC0D3p", "/d/pcmC0D3p"),
       ArrivalMessage{Kind::AudioArrival, "out:00-03"}},
      {"a sound control node", event("add", "sound", "", "snd/controlC1", "/d/controlC1"), std::nullopt},
      {"a display plugged", event("change", "drm", "", "dri/card0", "/devices/pci/drm/card0", true),
       ArrivalMessage{Kind::DisplayArrival, "card0"}},
      {"a connector", event("add", "drm", "drm_connector", "", "/devices/drm/card0/card0-HDMI-A-1"),
       ArrivalMessage{Kind::DisplayArrival, "card0-HDMI-A-1"}},
      {"a card change without a plug", event("change", "drm", "", "dri/card0", "/devices/drm/card0"),
       std::nullopt},
      {"a network device", event("add", "net", "", "", "/devices/net/eth1"), std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(message_of(c.event), c.message) << c.what;
}

dh::DriveItem drive(std::string letter, std::string identity,
                    dh::HealthStatus status = dh::HealthStatus::Ok) {
  dh::DriveItem d;
  d.letter = std::move(letter);
  d.identity = std::move(identity);
  d.file_system = "FAT32";
  d.status = status;
  d.note = "fine";
  return d;
}

// The readers and tellers of one worker, with what they were given.
struct ArrivalWorld {
  std::vector<dh::DriveItem> drives;
  std::vector<std::pair<std::string, std::string>> notified;
  std::vector<dh::DeviceArrival> emitted;
  // Held by the hooks that touch the lists and by the two helpers below, since a started watch
  // calls the hooks from its own thread while the test changes or counts them.
  std::mutex mutex;

  // The hooks capture this object by address, so it has to outlive the watch that holds them; the
  // tests declare the world before the watch for that reason.
  ArrivalHooks hooks() {
    ArrivalHooks h;
    h.read_usb_drives = [this] {
      std::lock_guard lock(mutex);
      dh::DisksReport r;
      r.drives = drives;
      return r;
    };
    h.read_sound_devices = [] {
      dh::AudioReport r;
      dh::SoundDeviceItem mic;
      mic.name = "USB microphone";
      mic.direction = "input";
      mic.state = "on";
      mic.endpoint_id = "in:01-00";
      // The second device shares name, direction and state and differs in its endpoint alone, so a
      // match by anything else would return two devices.
      dh::SoundDeviceItem other = mic;
      other.endpoint_id = "out:00-00";
      r.devices = {mic, other};
      return r;
    };
    h.usb_guard_running = [] { return std::optional<bool>(true); };
    h.notify = [this](const std::string& title, const std::string& body) {
      std::lock_guard lock(mutex);
      notified.emplace_back(title, body);
    };
    h.emit = [this](const dh::DeviceArrival& check) {
      std::lock_guard lock(mutex);
      emitted.push_back(check);
    };
    // Longer than the 20 ms between the two announcements of the worker test, and well below its
    // 200 ms wait.
    h.burst = std::chrono::milliseconds(60);
    h.display_burst = std::chrono::milliseconds(60);
    return h;
  }
  void set_drives(std::vector<dh::DriveItem> list) {
    std::lock_guard lock(mutex);
    drives = std::move(list);
  }
  std::size_t emitted_count() {
    std::lock_guard lock(mutex);
    return emitted.size();
  }
};

TEST(ArrivalChecks, NewDrivesOnlyAndSoundDevicesByTheirEndpoint) {
  ArrivalWorld world;
  const auto hooks = world.hooks();
  std::set<std::pair<std::string, std::string>> snapshot{{"E:", "id-e"}};
  world.set_drives({drive("E:", "id-e"), drive("F:", "id-f")});
  auto checks = checks_for({{Kind::VolumeArrival, ""}, {Kind::AudioArrival, "in:01-00"}}, snapshot, hooks);
  ASSERT_EQ(checks.size(), 2u);
  EXPECT_EQ(checks[0].kind, "usb_drive");
  ASSERT_TRUE(checks[0].usb_drives);
  ASSERT_EQ(checks[0].usb_drives->drives.size(), 1u);
  EXPECT_EQ(checks[0].usb_drives->drives[0].letter, "F:");
  EXPECT_EQ(checks[0].usb_drives->usb_guard, std::optional<bool>(true));
  EXPECT_EQ(checks[1].kind, "audio");
  ASSERT_TRUE(checks[1].audio);
  ASSERT_EQ(checks[1].audio->devices.size(), 1u);
  EXPECT_EQ(checks[1].audio->devices[0].name, "USB microphone");

  // A removal gives no check; the stick plugged in again does.
  world.set_drives({drive("E:", "id-e")});
  EXPECT_TRUE(checks_for({{Kind::VolumeRemoval, ""}}, snapshot, hooks).empty());
  world.set_drives({drive("E:", "id-e"), drive("F:", "id-f")});
  EXPECT_EQ(checks_for({{Kind::VolumeArrival, ""}}, snapshot, hooks).size(), 1u);
  // A sound announcement that matches no device gives nothing.
  EXPECT_TRUE(checks_for({{Kind::AudioArrival, "in:09-00"}}, snapshot, hooks).empty());
}

TEST(ArrivalDelivery, TellsOnceKeepsTheTwelveNewestAndHandsEachOn) {
  ArrivalWorld world;
  auto state = std::make_shared<ArrivalState>();
  // The watch is never started: deliver() runs on the test's own thread, which is why the world's
  // lists can be read below without the mutex.
  DeviceArrivalWatch watch(state, world.hooks());
  dh::DeviceArrival warning;
  warning.kind = "usb_drive";
  warning.status = dh::HealthStatus::Warning;
  warning.summary = "E: needs a check";
  watch.deliver(warning);
  watch.deliver(warning);
  dh::DeviceArrival fine = warning;
  fine.status = dh::HealthStatus::Ok;
  // Twelve fine checks are just enough to push both warnings out of the recent list. Their status
  // is Ok, so none raises a notice, but each is emitted: 2 + 12 = 14.
  for (int i = 0; i < 12; ++i) {
    fine.summary = "fine " + std::to_string(i);
    watch.deliver(fine);
  }
  ASSERT_EQ(world.notified.size(), 1u);
  EXPECT_EQ(world.notified[0],
            (std::pair<std::string, std::string>{"USB drive: needs a look", "E: needs a check"}));
  EXPECT_EQ(world.emitted.size(), 14u);
  const auto recent = recent_checks(*state);
  ASSERT_EQ(recent.size(), 12u);
  EXPECT_EQ(recent.front().summary, "fine 11");
  EXPECT_EQ(recent.back().summary, "fine 0");
  EXPECT_EQ(needs_a_look_title("audio"), "Sound device: needs a look");
  EXPECT_EQ(needs_a_look_title("display"), "Display: needs a look");
}

TEST(ArrivalWorker, GathersABurstIntoOneCheckAndIgnoresDrivesPresentAtTheStart) {
  ArrivalWorld world;
  world.set_drives({drive("E:", "id-e")});
  auto state = std::make_shared<ArrivalState>();
  DeviceArrivalWatch watch(state, world.hooks());
  ASSERT_TRUE(watch.start());
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  // The stick that was there is announced again: nothing new.
  watch.channel().send({Kind::VolumeArrival, ""});
  // More than three times the 60 ms burst, so a wrongly made check would have been emitted before
  // the count is read.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_EQ(world.emitted_count(), 0u);
  // Two sticks within one burst: one check covering both.
  world.set_drives({drive("E:", "id-e"), drive("F:", "id-f"), drive("G:", "id-g")});
  // The new list has to be in place before the announcement, because the message names no drive
  // and the worker reads the list itself.
  watch.channel().send({Kind::VolumeArrival, ""});
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  watch.channel().send({Kind::VolumeArrival, ""});
  for (int i = 0; i < 100 && world.emitted_count() == 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  watch.stop();
  // The emitted list is read without its mutex from here on, which relies on stop() having ended
  // the worker.
  ASSERT_EQ(world.emitted.size(), 1u);
  ASSERT_TRUE(world.emitted[0].usb_drives);
  EXPECT_EQ(world.emitted[0].usb_drives->drives.size(), 2u);
  EXPECT_FALSE(watch.running());
}

}  // namespace device_arrival_test
}  // namespace app_lib::engine::guards::device_arrival
