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

// Labels are interned into one character pool; each name is a chain of
// (parent node, label) pairs kept in an open-addressed hash table.
struct NameSetStorage {
  // A name's last label below its parent; the top bit of `label_and_end`
  // marks a node that is an entry itself.
  struct Node {
    static constexpr std::uint32_t kEnd = 0x80000000u;
    std::uint32_t parent = 0;
    std::uint32_t label_and_end = 0;
    std::uint32_t value = NameSet::kNoValue;
    std::uint32_t label() const { return label_and_end & ~kEnd; }
    bool terminal() const { return (label_and_end & kEnd) != 0; }
  };

  std::optional<std::uint32_t> find_label(std::string_view label) const;
  std::uint32_t intern_label(std::string_view label);
  std::optional<std::uint32_t> find_node(std::uint32_t parent, std::uint32_t label) const;
  std::uint32_t add_node(std::uint32_t parent, std::uint32_t label);
  void grow_labels(std::size_t slots);
  void grow_nodes(std::size_t slots);
  void insert(std::string_view name, std::uint32_t value);
  // Gives back what the growing tables held beyond their contents.
  void finish();
  std::size_t bytes() const;

  std::string pool;
  std::vector<std::uint32_t> label_start;  // per label: offset into the pool
  std::vector<std::uint16_t> label_size;
  std::vector<std::uint32_t> label_slots;  // label id + 1, 0 free
  std::vector<Node> nodes{Node{}};         // node 0 is the root
  std::vector<std::uint32_t> node_slots;   // node id, 0 free (the root is never stored)
  std::size_t names = 0;
};

namespace name_set_detail {

// The first power of two of slots that holds `count` entries within the load.
std::size_t slots_for(std::size_t count) {
  std::size_t slots = 1024;
  while (over_load(count, slots)) slots *= 2;
  return slots;
}

}  // namespace name_set_detail

std::optional<std::uint32_t> NameSetStorage::find_label(std::string_view label) const {
  if (label_slots.empty()) return std::nullopt;
  const std::size_t mask = label_slots.size() - 1;
  for (std::size_t i = name_set_detail::hash_bytes(label) & mask;; i = (i + 1) & mask) {
    const std::uint32_t slot = label_slots[i];
    if (slot == 0) return std::nullopt;
    const std::uint32_t id = slot - 1;
    if (label_size[id] == label.size() &&
        std::string_view(pool).substr(label_start[id], label_size[id]) == label)
      return id;
  }
}

void NameSetStorage::grow_labels(std::size_t count) {
  std::vector<std::uint32_t> slots(count, 0);
  const std::size_t mask = slots.size() - 1;
  for (std::uint32_t id = 0; id < label_start.size(); ++id) {
    const std::string_view label = std::string_view(pool).substr(label_start[id], label_size[id]);
    std::size_t i = name_set_detail::hash_bytes(label) & mask;
    while (slots[i] != 0) i = (i + 1) & mask;
    slots[i] = id + 1;
  }
  label_slots = std::move(slots);
}

std::uint32_t NameSetStorage::intern_label(std::string_view label) {
  if (auto found = find_label(label)) return *found;
  if (name_set_detail::over_load(label_start.size() + 1, label_slots.size()))
    grow_labels(label_slots.empty() ? 1024 : label_slots.size() * 2);
  const auto id = static_cast<std::uint32_t>(label_start.size());
  label_start.push_back(static_cast<std::uint32_t>(pool.size()));
  label_size.push_back(static_cast<std::uint16_t>(label.size()));
  pool.append(label);
  const std::size_t mask = label_slots.size() - 1;
  std::size_t i = name_set_detail::hash_bytes(label) & mask;
  while (label_slots[i] != 0) i = (i + 1) & mask;
  label_slots[i] = id + 1;
  return id;
}

std::optional<std::uint32_t> NameSetStorage::find_node(std::uint32_t parent, std::uint32_t label) const {
  if (node_slots.empty()) return std::nullopt;
  const std::size_t mask = node_slots.size() - 1;
  for (std::size_t i = name_set_detail::hash_pair(parent, label) & mask;; i = (i + 1) & mask) {
    const std::uint32_t id = node_slots[i];
    if (id == 0) return std::nullopt;
    if (nodes[id].parent == parent && nodes[id].label() == label) return id;
  }
}

void NameSetStorage::grow_nodes(std::size_t count) {
  std::vector<std::uint32_t> slots(count, 0);
  const std::size_t mask = slots.size() - 1;
  for (std::uint32_t id = 1; id < nodes.size(); ++id) {
    std::size_t i = name_set_detail::hash_pair(nodes[id].parent, nodes[id].label()) & mask;
    while (slots[i] != 0) i = (i + 1) & mask;
    slots[i] = id;
  }
  node_slots = std::move(slots);
}

std::uint32_t NameSetStorage::add_node(std::uint32_t parent, std::uint32_t label) {
  if (auto found = find_node(parent, label)) return *found;
  if (name_set_detail::over_load(nodes.size() + 1, node_slots.size()))
    grow_nodes(node_slots.empty() ? 1024 : node_slots.size() * 2);
  const auto id = static_cast<std::uint32_t>(nodes.size());
  nodes.push_back(Node{parent, label, NameSet::kNoValue});
  const std::size_t mask = node_slots.size() - 1;
  std::size_t i = name_set_detail::hash_pair(parent, label) & mask;
  while (node_slots[i] != 0) i = (i + 1) & mask;
  node_slots[i] = id;
  return id;
}

void NameSetStorage::insert(std::string_view name, std::uint32_t value) {
  if (name.empty() || name.size() > 253) return;
  std::uint32_t node = 0;
  bool too_long = false;
  name_set_detail::labels_from_right(name, [&](std::string_view label, bool) {
    if (label.size() > 0xFFFF) return too_long = true, false;
    node = add_node(node, intern_label(label));
    return true;
  });
  if (too_long || node == 0) return;
  if (!nodes[node].terminal()) ++names;
  nodes[node].label_and_end |= Node::kEnd;
  nodes[node].value = value;
}

NameSet::Builder::Builder(std::size_t names) : storage_(std::make_shared<NameSetStorage>()) {
  if (names == 0) return;
  // Most names add one node and one label of their own; the tables are made
  // for a quarter more at once, so they are not grown and rehashed as the
  // names come.
  const std::size_t expected = names + names / 4;
  storage_->nodes.reserve(expected + 1);
  storage_->label_start.reserve(expected);
  storage_->label_size.reserve(expected);
  storage_->grow_nodes(name_set_detail::slots_for(expected));
  storage_->grow_labels(name_set_detail::slots_for(expected));
}

void NameSet::Builder::insert(std::string_view name, std::uint32_t value) { storage_->insert(name, value); }

NameSet NameSet::Builder::finish() && {
  storage_->finish();
  return NameSet(std::move(storage_));
}

NameSet NameSet::build(std::span<const std::pair<std::string, std::uint32_t>> names) {
  Builder builder(names.size());
  for (const auto& [name, value] : names) builder.insert(name, value);
  return std::move(builder).finish();
}

NameSet NameSet::build_plain(std::span<const std::string> names) {
  Builder builder(names.size());
  for (const auto& name : names) builder.insert(name, kNoValue);
  return std::move(builder).finish();
}

std::size_t NameSet::size() const { return storage_ ? storage_->names : 0; }

std::size_t NameSet::bytes() const { return storage_ ? storage_->bytes() : 0; }

std::optional<std::uint32_t> NameSet::most_specific(std::string_view host) const {
  if (!storage_ || storage_->names == 0) return std::nullopt;
  const NameSetStorage& s = *storage_;
  std::optional<std::uint32_t> found;
  std::uint32_t node = 0;
  bool top = true;
  name_set_detail::labels_from_right(host, [&](std::string_view label, bool) {
    const auto id = s.find_label(label);
    if (!id) return false;
    const auto next = s.find_node(node, *id);
    if (!next) return false;
    node = *next;
    // The bare top-level label is never an entry of its own.
    if (!top && s.nodes[node].terminal()) found = s.nodes[node].value;
    top = false;
    return true;
  });
  return found;
}

bool NameSet::contains(std::string_view host) const {
  if (!storage_ || storage_->names == 0) return false;
  const NameSetStorage& s = *storage_;
  std::uint32_t node = 0;
  bool ok = true;
  name_set_detail::labels_from_right(host, [&](std::string_view label, bool) {
    const auto id = s.find_label(label);
    const auto next = id ? s.find_node(node, *id) : std::nullopt;
    if (!next) return ok = false, false;
    node = *next;
    return true;
  });
  return ok && node != 0 && s.nodes[node].terminal();
}

namespace name_set_detail {

// Gives back the room beyond a table's contents when it is a fair share of
// it; a table sized well at the start is not copied again for a few slots.
template <class Table>
void trim(Table& table) {
  if (table.capacity() - table.size() > table.capacity() / 8) table.shrink_to_fit();
}

}  // namespace name_set_detail

void NameSetStorage::finish() {
  name_set_detail::trim(pool);
  name_set_detail::trim(label_start);
  name_set_detail::trim(label_size);
  name_set_detail::trim(nodes);
}

std::size_t NameSetStorage::bytes() const {
  return pool.capacity() + label_start.capacity() * sizeof(std::uint32_t) +
         label_size.capacity() * sizeof(std::uint16_t) + label_slots.capacity() * sizeof(std::uint32_t) +
         nodes.capacity() * sizeof(Node) + node_slots.capacity() * sizeof(std::uint32_t);
}

}  // namespace app_lib::web_protection
