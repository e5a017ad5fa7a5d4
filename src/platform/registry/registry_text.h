// Reading a registry value as text, the way the watching and software checks
// read settings: REG_SZ, REG_EXPAND_SZ (not expanded) and REG_MULTI_SZ (parts
// joined by line feeds), trailing NULs dropped.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/registry/registry.h"

namespace app_lib::platform::registry {

// The value's text; nothing when it is missing, of another type, or blank
// after trimming white space. `trimmed` gives the text trimmed, else as stored.
std::optional<std::string> read_text(const Key& key, std::string_view name, bool trimmed = false);
// A value's text by the same rule, from its type and bytes.
std::optional<std::string> value_text(const Value& value);

}  // namespace app_lib::platform::registry
