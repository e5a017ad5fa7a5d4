// Every test starts with the host's package sources off, so that what a test
// lists is its own fixture's alone; the readers' tests point the sources at
// fixtures themselves.
#include "support/temp_root.h"

namespace app_lib::test_support {
namespace {

[[maybe_unused]] const bool kHostPackagesOff = (turn_host_packages_off(), true);

}  // namespace
}  // namespace app_lib::test_support
