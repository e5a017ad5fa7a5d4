/*
 * One open and one capability query decide the answer; a failure of either is turned into a kind
 * from its errno, and the descriptor is closed before the result is looked at.
 */
#include "platform/devices/v4l2.h"

#include <fcntl.h>
#include <linux/videodev2.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace app_lib::platform::v4l2 {

Answer query(const std::filesystem::path& node) {
  Answer a;
  // Opening a node starts nothing: pictures flow only once asked for.
  const int fd = ::open(node.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) {
    a.kind = errno == EACCES || errno == EPERM ? Answer::Kind::NoAccess
             : errno == EBUSY                  ? Answer::Kind::Busy
             : errno == ENOENT || errno == ENODEV || errno == ENXIO ? Answer::Kind::Missing
                                                                    : Answer::Kind::Failed;
    return a;
  }
  v4l2_capability cap{};
  int rc = 0;
  do {
    rc = ::ioctl(fd, VIDIOC_QUERYCAP, &cap);
  } while (rc != 0 && errno == EINTR);
  // Kept here because close may change errno.
  const int error = errno;
  ::close(fd);
  if (rc != 0) {
    a.kind = error == EBUSY ? Answer::Kind::Busy : Answer::Kind::Failed;
    return a;
  }
  const auto card = reinterpret_cast<const char*>(cap.card);
  // The name sits in a fixed-size array, so the length is bounded by the array as well as by a
  // NUL.
  a.card.assign(card, ::strnlen(card, sizeof cap.card));
  // `capabilities` describes the whole physical device and `device_caps` this node alone, so a
  // camera's metadata node comes out as Other.
  const auto caps = (cap.capabilities & V4L2_CAP_DEVICE_CAPS) ? cap.device_caps : cap.capabilities;
  a.kind = (caps & (V4L2_CAP_VIDEO_CAPTURE | V4L2_CAP_VIDEO_CAPTURE_MPLANE)) ? Answer::Kind::Capture
                                                                           : Answer::Kind::Other;
  return a;
}

}  // namespace app_lib::platform::v4l2
