// Building problems: the rules behind `Problem::create` and its adders
// (declared with the record in records/problem.h).
#pragma once

#include <string>
#include <string_view>

#include "base/records/problem.h"

namespace app_lib::error_report {

// The version text this program writes into the problems it records.
std::string_view running_version();

// The kind with every character but ASCII letters, digits and "_" removed
// (letter case kept), cut to 40.
std::string clean_kind(std::string_view kind);

// A context key: 1 to 40 bytes, each "a"-"z", "0"-"9" or "_".
bool is_context_key(std::string_view key);

}  // namespace app_lib::error_report
