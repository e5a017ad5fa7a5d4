// Every test's temporary folders lie in a folder of the tests' own, not in
// the computer's shared /tmp: a program watching /tmp (an installed
// Corvantis's real-time protection among them) must not act on a test's
// files, such as the test file of a scan, while the test runs. It is in the
// memory file system of /dev/shm, which no scan or watch of the program reads
// (a quick scan reads /var/tmp too). Its path is short, as /tmp's is, for the
// local sockets the tests put up below it (a socket's path holds at most 107
// bytes), and it is open to every account as /tmp is (sticky, 1777), for the
// checks run as another account. Each test program that runs takes a folder
// of its own there, so that a real-time watch a test puts on its
// temporary folder never sees the files of another test program running
// beside it (the test program run whole while ctest runs it case by case).
// Where it cannot be had as such a folder, the tests keep the default. The
// tests of the temporary folder's own rules name the folder, or none to run
// the default.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>

namespace app_lib::test_support {
namespace {

// The folder's name is short: the tests' sockets lie below it.
constexpr const char* kOwnTemp = "/dev/shm/cvt-XXXXXX";

bool use_own_temp_folder() {
  std::string own = kOwnTemp;
  if (::mkdtemp(own.data()) == nullptr) return false;
  if (::chmod(own.c_str(), 01777) != 0) return false;
  // Taken only as a real folder open as /tmp is.
  struct stat st {};
  if (::lstat(own.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || (st.st_mode & 07777) != 01777) return false;
  // Gone at the end when the tests left it empty, as they should; a child
  // process that ends through exit() leaves it to the test program.
  static const std::string made = own;
  static const pid_t maker = ::getpid();
  std::atexit([] {
    if (::getpid() == maker) ::rmdir(made.c_str());
  });
  return ::setenv("TMPDIR", own.c_str(), 1) == 0;
}

[[maybe_unused]] const bool kOwnTempFolder = use_own_temp_folder();

}  // namespace
}  // namespace app_lib::test_support
