#include "engine/web_protection/name_set.h"

namespace app_lib::web_protection {

namespace name_set_detail {

std::uint64_t hash_bytes(std::string_view s) {
  std::uint64_t h = 1469598103934665603ull;
  for (const char c : s) {
    h ^= static_cast<unsigned char>(c);
    h *= 1099511628211ull;
  }
  return h;
}

std::uint64_t hash_pair(std::uint32_t a, std::uint32_t b) {
  std::uint64_t x = (static_cast<std::uint64_t>(a) << 32) | b;
  x ^= x >> 33;
  x *= 0xff51afd7ed558ccdull;
  x ^= x >> 33;
  x *= 0xc4ceb9fe1a85ec53ull;
  x ^= x >> 33;
  return x;
}

// Calls `each(label)` for the labels of `name` from the last to the first;
// stops when it answers false.
template <class Each>
void labels_from_right(std::string_view name, Each&& each) {
  std::size_t end = name.size();
  while (true) {
    const std::size_t dot = end == 0 ? std::string_view::npos : name.rfind('.', end - 1);
    const std::size_t start = dot == std::string_view::npos ? 0 : dot + 1;
    if (!each(name.substr(start, end - start), start == 0)) return;
    if (dot == std::string_view::npos) return;
    end = dot;
  }
}

// The tables are kept at most three quarters full: short probe runs at a
// quarter of the slots left free.
bool over_load(std::size_t count, std::size_t slots) { return count * 4 > slots * 3; }

}  // namespace name_set_detail

std::optional<std::uint32_t> NameSet::find_label(std::string_view label) const {
  if (label_slots_.empty()) return std::nullopt;
  const std::size_t mask = label_slots_.size() - 1;
  for (std::size_t i = name_set_detail::hash_bytes(label) & mask;; i = (i + 1) & mask) {
    const std::uint32_t slot = label_slots_[i];
    if (slot == 0) return std::nullopt;
    const std::uint32_t id = slot - 1;
    if (label_size_[id] == label.size() &&
        std::string_view(pool_).substr(label_start_[id], label_size_[id]) == label)
      return id;
  }
}

void NameSet::grow_labels() {
  std::vector<std::uint32_t> slots(label_slots_.empty() ? 1024 : label_slots_.size() * 2, 0);
  const std::size_t mask = slots.size() - 1;
  for (std::uint32_t id = 0; id < label_start_.size(); ++id) {
    const std::string_view label = std::string_view(pool_).substr(label_start_[id], label_size_[id]);
    std::size_t i = name_set_detail::hash_bytes(label) & mask;
    while (slots[i] != 0) i = (i + 1) & mask;
    slots[i] = id + 1;
  }
  label_slots_ = std::move(slots);
}

std::uint32_t NameSet::intern_label(std::string_view label) {
  if (auto found = find_label(label)) return *found;
  if (name_set_detail::over_load(label_start_.size() + 1, label_slots_.size())) grow_labels();
  const auto id = static_cast<std::uint32_t>(label_start_.size());
  label_start_.push_back(static_cast<std::uint32_t>(pool_.size()));
  label_size_.push_back(static_cast<std::uint16_t>(label.size()));
  pool_.append(label);
  const std::size_t mask = label_slots_.size() - 1;
  std::size_t i = name_set_detail::hash_bytes(label) & mask;
  while (label_slots_[i] != 0) i = (i + 1) & mask;
  label_slots_[i] = id + 1;
  return id;
}

std::optional<std::uint32_t> NameSet::find_node(std::uint32_t parent, std::uint32_t label) const {
  if (node_slots_.empty()) return std::nullopt;
  const std::size_t mask = node_slots_.size() - 1;
  for (std::size_t i = name_set_detail::hash_pair(parent, label) & mask;; i = (i + 1) & mask) {
    const std::uint32_t id = node_slots_[i];
    if (id == 0) return std::nullopt;
    if (nodes_[id].parent == parent && nodes_[id].label() == label) return id;
  }
}

void NameSet::grow_nodes() {
  std::vector<std::uint32_t> slots(node_slots_.empty() ? 1024 : node_slots_.size() * 2, 0);
  const std::size_t mask = slots.size() - 1;
  for (std::uint32_t id = 1; id < nodes_.size(); ++id) {
    std::size_t i = name_set_detail::hash_pair(nodes_[id].parent, nodes_[id].label()) & mask;
    while (slots[i] != 0) i = (i + 1) & mask;
    slots[i] = id;
  }
  node_slots_ = std::move(slots);
}

std::uint32_t NameSet::add_node(std::uint32_t parent, std::uint32_t label) {
  if (auto found = find_node(parent, label)) return *found;
  if (name_set_detail::over_load(nodes_.size() + 1, node_slots_.size())) grow_nodes();
  const auto id = static_cast<std::uint32_t>(nodes_.size());
  nodes_.push_back(Node{parent, label, kNoValue});
  const std::size_t mask = node_slots_.size() - 1;
  std::size_t i = name_set_detail::hash_pair(parent, label) & mask;
  while (node_slots_[i] != 0) i = (i + 1) & mask;
  node_slots_[i] = id;
  return id;
}

void NameSet::insert(std::string_view name, std::uint32_t value) {
  if (name.empty() || name.size() > 253) return;
  std::uint32_t node = 0;
  bool too_long = false;
  name_set_detail::labels_from_right(name, [&](std::string_view label, bool) {
    if (label.size() > 0xFFFF) return too_long = true, false;
    node = add_node(node, intern_label(label));
    return true;
  });
  if (too_long || node == 0) return;
  if (!nodes_[node].terminal()) ++names_;
  nodes_[node].label_and_end |= Node::kEnd;
  nodes_[node].value = value;
}

NameSet NameSet::build(std::span<const std::pair<std::string, std::uint32_t>> names) {
  NameSet set;
  for (const auto& [name, value] : names) set.insert(name, value);
  set.finish();
  return set;
}

NameSet NameSet::build_plain(std::span<const std::string> names) {
  NameSet set;
  for (const auto& name : names) set.insert(name, kNoValue);
  set.finish();
  return set;
}

std::optional<std::uint32_t> NameSet::most_specific(std::string_view host) const {
  if (names_ == 0) return std::nullopt;
  std::optional<std::uint32_t> found;
  std::uint32_t node = 0;
  bool top = true;
  name_set_detail::labels_from_right(host, [&](std::string_view label, bool) {
    const auto id = find_label(label);
    if (!id) return false;
    const auto next = find_node(node, *id);
    if (!next) return false;
    node = *next;
    // The bare top-level label is never an entry of its own.
    if (!top && nodes_[node].terminal()) found = nodes_[node].value;
    top = false;
    return true;
  });
  return found;
}

bool NameSet::contains(std::string_view host) const {
  if (names_ == 0) return false;
  std::uint32_t node = 0;
  bool ok = true;
  name_set_detail::labels_from_right(host, [&](std::string_view label, bool) {
    const auto id = find_label(label);
    const auto next = id ? find_node(node, *id) : std::nullopt;
    if (!next) return ok = false, false;
    node = *next;
    return true;
  });
  return ok && node != 0 && nodes_[node].terminal();
}

void NameSet::finish() {
  pool_.shrink_to_fit();
  label_start_.shrink_to_fit();
  label_size_.shrink_to_fit();
  nodes_.shrink_to_fit();
}

std::size_t NameSet::bytes() const {
  return pool_.capacity() + label_start_.capacity() * sizeof(std::uint32_t) +
         label_size_.capacity() * sizeof(std::uint16_t) + label_slots_.capacity() * sizeof(std::uint32_t) +
         nodes_.capacity() * sizeof(Node) + node_slots_.capacity() * sizeof(std::uint32_t);
}

}  // namespace app_lib::web_protection
