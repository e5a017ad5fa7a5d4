// The engine tests' name for the shared temporary folder of the tests.
#pragma once

#include "support/temp_folder.h"

namespace app_lib::engine::testing {
using TempFolder = app_lib::test_support::TempFolder;
}  // namespace app_lib::engine::testing
