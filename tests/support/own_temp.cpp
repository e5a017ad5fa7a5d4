// Every test's temporary folders lie in a folder of the tests' own, not in
// the computer's shared /tmp: a program watching /tmp (an installed
// Corvantis's real-time protection among them) must not act on a test's
// files, such as the test file of a scan, while the test runs. It is in the
// memory file system of /dev/shm, which no scan or watch of the program reads
// (a quick scan reads /var/tmp too). Its path is short, as /tmp's is, for the
// local sockets the tests put up below it (a socket's path holds at most 107
// bytes), and it is open to every account as /tmp is (sticky, 1777), for the
// checks run as another account. Where it cannot be had as such a folder, the
// tests keep the default. The tests of the temporary folder's own rules name
// the folder, or none to run the default.
#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>

namespace app_lib::test_support {
namespace {

constexpr const char* kOwnTemp = "/dev/shm/corvantis-tests";

bool use_own_temp_folder() {
  if (::mkdir(kOwnTemp, 0700) == 0) {
    if (::chmod(kOwnTemp, 01777) != 0) return false;
  } else if (errno != EEXIST) {
    return false;
  }
  // Taken only as a real folder open as /tmp is, never through a link or as
  // a folder another account keeps closed.
  struct stat st {};
  if (::lstat(kOwnTemp, &st) != 0 || !S_ISDIR(st.st_mode) || (st.st_mode & 07777) != 01777) return false;
  return ::setenv("TMPDIR", kOwnTemp, 1) == 0;
}

[[maybe_unused]] const bool kOwnTempFolder = use_own_temp_folder();

}  // namespace
}  // namespace app_lib::test_support
