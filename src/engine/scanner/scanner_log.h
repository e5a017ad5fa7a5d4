// The scanner's log writer, shared by the files of the scanner.
#pragma once

#include "base/log.h"

namespace app_lib::engine::scanner {

inline auto scanner_log() {
  return log::logger("app_lib::engine::scanner");
}

}  // namespace app_lib::engine::scanner
