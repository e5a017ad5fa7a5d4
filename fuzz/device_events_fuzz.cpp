// Feeds arbitrary bytes to the readers of the system's device tables: the
// kernel's device announcement, the arrival message made of it, a sound
// node's endpoint id, and the mount table with the disks chosen from it. Each
// read ends with a value or none; a message names only the kinds it may name.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "engine/guards/device_arrival.h"
#include "platform/devices/device_events.h"
#include "platform/fs/drives.h"
#include "platform/fs/mount_table.h"

namespace da = app_lib::engine::guards::device_arrival;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  if (auto event = app_lib::platform::device_events::parse_uevent(bytes)) {
    if (event->action.empty() || event->subsystem.empty()) std::abort();
    if (auto message = da::message_of(*event)) {
      const bool with_id = message->kind == da::ArrivalMessage::Kind::AudioArrival ||
                           message->kind == da::ArrivalMessage::Kind::DisplayArrival;
      if (with_id == message->id.empty()) std::abort();
    }
  }
  if (auto id = da::audio_endpoint_id(bytes)) {
    if (!id->starts_with("in:") && !id->starts_with("out:")) std::abort();
  }
  namespace mounts = app_lib::platform::mounts;
  if (mounts::unescape_field(bytes).size() > bytes.size()) std::abort();
  const auto table = mounts::parse(bytes);
  // Every mount comes from a line of its own, and the disks are never more
  // than the mounts and the root.
  if (table.size() > static_cast<std::size_t>(std::count(bytes.begin(), bytes.end(), '\n')) + 1) std::abort();
  const auto disks = app_lib::platform::disks_of(table);
  if (disks.empty() || disks.front().mount != "/" || disks.size() > table.size() + 1) std::abort();
  return 0;
}
