/*
 * Loads a hive once, copies out one key with everything below it and answers lookups from that
 * copy. read_subtree gives an empty result for a bad path, an unreadable hive, an absent hive file
 * or a missing key. Pointers from value_named lie inside the caller's tree and hold only while it
 * is unchanged.
 */
#include "platform/registry/registry_snapshot.h"

#include "platform/registry/registry_text.h"

namespace app_lib::platform::registry {

std::optional<KeyTree> read_subtree(const Registry& registry, Hive hive, std::string_view path) {
  auto parts = store::split_path(path);
  if (!parts) return std::nullopt;
  auto file = store::hive_file(registry.options(), hive);
  if (!file) return std::nullopt;
  auto text = store::read_file(*file);
  if (!text || !*text) return std::nullopt;
  auto root = store::parse(**text);
  if (!root) return std::nullopt;
  const KeyTree* node = store::find(*root, *parts);
  if (!node) return std::nullopt;
  return *node;
}

const Value* value_named(const KeyTree& key, std::string_view name) {
  for (const NamedValue& v : key.values)
    if (store::same_name(v.name, name)) return &v.value;
  return nullptr;
}

std::optional<std::uint32_t> dword_named(const KeyTree& key, std::string_view name) {
  const Value* v = value_named(key, name);
  if (!v || v->type != ValueType::Dword || v->data.size() != 4) return std::nullopt;
  // The top byte is cast before its shift, since a value such as 0x80 << 24 does not fit an int.
  return v->data[0] | (v->data[1] << 8) | (v->data[2] << 16) | (static_cast<std::uint32_t>(v->data[3]) << 24);
}

std::optional<std::string> text_named(const KeyTree& key, std::string_view name, bool trimmed) {
  const Value* v = value_named(key, name);
  if (!v) return std::nullopt;
  auto text = value_text(*v);
  // Text of nothing but white space counts as absent, even when no trimming is asked for.
  if (!text || text->find_first_not_of(" \t\r\n\v\f") == std::string::npos) return std::nullopt;
  if (!trimmed) return text;
  const auto first = text->find_first_not_of(" \t\r\n\v\f");
  const auto last = text->find_last_not_of(" \t\r\n\v\f");
  return text->substr(first, last - first + 1);
}

}  // namespace app_lib::platform::registry
