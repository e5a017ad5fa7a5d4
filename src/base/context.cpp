/*
 * Makes the context from its member defaults, build values included.
 */
#include "base/context.h"

namespace app_lib {

AppContext build_context() {
  return AppContext{};
}

}  // namespace app_lib
