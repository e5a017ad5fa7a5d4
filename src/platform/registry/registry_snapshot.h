// A key with everything below it, read from one load of its hive: for checks
// that walk thousands of sub-keys (services, installed programs), where opening
// each key on its own would read the hive file again every time.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/registry/registry.h"
#include "platform/registry/registry_store.h"

namespace app_lib::platform::registry {

using KeyTree = store::KeyNode;

// The key's tree as the hive holds it now; none when the key is missing or the
// hive cannot be read.
std::optional<KeyTree> read_subtree(const Registry& registry, Hive hive, std::string_view path);

const Value* value_named(const KeyTree& key, std::string_view name);
// A REG_DWORD of 4 bytes; none otherwise.
std::optional<std::uint32_t> dword_named(const KeyTree& key, std::string_view name);
// The value's text by the rule of read_text.
std::optional<std::string> text_named(const KeyTree& key, std::string_view name, bool trimmed = false);

}  // namespace app_lib::platform::registry
