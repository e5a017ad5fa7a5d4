// Feeds arbitrary bytes to the readers of the system's device tables: the
// kernel's device announcement, the arrival message made of it, a sound
// node's endpoint id and a field of the mount table. Each read ends with a
// value or none; a message names only the kinds it may name.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "engine/guards/device_arrival.h"
#include "platform/devices/device_events.h"
#include "platform/devices/usb_drives.h"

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
  if (app_lib::platform::usb::unescape_mount_field(bytes).size() > bytes.size()) std::abort();
  return 0;
}
