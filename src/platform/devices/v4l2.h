// Asks a video device node what it is: whether it captures pictures (a
// camera) or carries something else (the metadata node a camera brings
// beside its picture node, an output, a codec), and the name its driver
// gives the device.
#pragma once

#include <filesystem>
#include <string>

namespace app_lib::platform::v4l2 {

struct Answer {
  enum class Kind { Capture, Other, NoAccess, Busy, Missing, Failed };
  Kind kind = Kind::Failed;
  std::string card;  // the driver's name for the device, when it answered
};

Answer query(const std::filesystem::path& node);

}  // namespace app_lib::platform::v4l2
