#include "engine/web_protection/name_set.h"

#include <algorithm>
#include <memory>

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

// Where the label of `name` that ends at `end` starts: just past the dot
// before it, or 0 for the first label.
inline std::size_t label_start(std::string_view name, std::size_t end) {
  const std::size_t dot = end == 0 ? std::string_view::npos : name.rfind('.', end - 1);
  return dot == std::string_view::npos ? 0 : dot + 1;
}

// Calls `each(label)` for the labels of `name` from the last to the first;
// stops when it answers false.
template <class Each>
void labels_from_right(std::string_view name, Each&& each) {
  std::size_t end = name.size();
  while (true) {
    const std::size_t start = label_start(name, end);
    if (!each(name.substr(start, end - start), start == 0)) return;
    if (start == 0) return;
    end = start - 1;
  }
}

// The tables are kept at most three quarters full: short probe runs at a
// quarter of the slots left free.
bool over_load(std::size_t count, std::size_t slots) { return count * 4 > slots * 3; }

// Items kept in blocks of 2^kShift, added one by one: growing never copies
// what is held, and at most one block's room is held beyond it.
template <class T, unsigned kShift>
class Blocks {
 public:
  static constexpr std::size_t kBlock = std::size_t{1} << kShift;
  T& operator[](std::size_t i) { return blocks_[i >> kShift][i & (kBlock - 1)]; }
  const T& operator[](std::size_t i) const { return blocks_[i >> kShift][i & (kBlock - 1)]; }
  std::size_t size() const { return size_; }
  // Room for `count` items one after the other in one block (count at most
  // a block): the first one's index.
  std::size_t add(std::size_t count) {
    if ((size_ & (kBlock - 1)) + count > kBlock || size_ == blocks_.size() * kBlock) {
      // A run that would cross into the next block starts there instead.
      if (size_ != blocks_.size() * kBlock) size_ = blocks_.size() * kBlock;
      blocks_.push_back(std::make_unique_for_overwrite<T[]>(kBlock));
    }
    const std::size_t first = size_;
    size_ += count;
    return first;
  }

 private:
  std::vector<std::unique_ptr<T[]>> blocks_;
  std::size_t size_ = 0;
};

}  // namespace name_set_detail

// Each name is a chain of (parent node, label) pairs kept in an open-addressed
// hash table keyed by the parent and the label's own bytes (in one character
// pool): per label a look-up reads one slot, the node it names and the
// label's bytes.
struct NameSetStorage {
  // A name's last label below its parent, with the label's place in the
  // pool; the top bit of `size_and_end` marks a node that is an entry itself.
  struct Node {
    static constexpr std::uint32_t kEnd = 0x80000000u;
    std::uint32_t parent = 0;
    std::uint32_t start = 0;
    std::uint32_t size_and_end = 0;
    std::uint32_t value = NameSet::kNoValue;
    std::uint32_t size() const { return size_and_end & ~kEnd; }
    bool terminal() const { return (size_and_end & kEnd) != 0; }
  };

  // The node of `label` under `parent`, `hash` being `node_hash(parent, label)`.
  std::optional<std::uint32_t> find_node(std::uint32_t parent, std::string_view label, std::uint64_t hash) const {
    return find_node_from(parent, label, hash, hash);
  }
  // The same, probing from slot `from` (within the table's size) on.
  std::optional<std::uint32_t> find_node_from(std::uint32_t parent, std::string_view label, std::uint64_t hash,
                                              std::size_t from) const;
  std::uint32_t add_node(std::uint32_t parent, std::string_view label);
  void grow_nodes(std::size_t slots);
  void insert(std::string_view name, std::uint32_t value);
  std::string_view label_of(const Node& node) const {
    return node.size() == 0 ? std::string_view() : std::string_view(&pool[node.start], node.size());
  }
  NameSetStorage() { nodes[nodes.add(1)] = Node{}; }
  // Each node's label, one after the other (a label never crosses a block).
  name_set_detail::Blocks<char, 20> pool;
  name_set_detail::Blocks<Node, 16> nodes;  // node 0 is the root
  // Per slot: the node's id in the low half and the high half of its hash
  // above it, so a slot of another node is passed over without reading the
  // node; 0 is free (the root is never stored).
  std::vector<std::uint64_t> node_slots;
  std::size_t names = 0;
};

namespace name_set_detail {

// The first power of two of slots that holds `count` entries within the load.
std::size_t slots_for(std::size_t count) {
  std::size_t slots = 1024;
  while (over_load(count, slots)) slots *= 2;
  return slots;
}

std::uint64_t node_hash(std::uint32_t parent, std::string_view label) {
  return hash_pair(parent, static_cast<std::uint32_t>(hash_bytes(label)));
}

std::uint64_t node_slot(std::uint32_t id, std::uint64_t hash) { return (hash & 0xFFFFFFFF00000000ull) | id; }

}  // namespace name_set_detail

std::optional<std::uint32_t> NameSetStorage::find_node_from(std::uint32_t parent, std::string_view label,
                                                            std::uint64_t hash, std::size_t from) const {
  if (node_slots.empty()) return std::nullopt;
  const std::size_t mask = node_slots.size() - 1;
  const std::uint64_t tag = hash & 0xFFFFFFFF00000000ull;
  for (std::size_t i = from & mask;; i = (i + 1) & mask) {
    const std::uint64_t slot = node_slots[i];
    if (slot == 0) return std::nullopt;
    if ((slot & 0xFFFFFFFF00000000ull) != tag) continue;
    const auto id = static_cast<std::uint32_t>(slot);
    const Node& node = nodes[id];
    if (node.parent == parent && label_of(node) == label) return id;
  }
}

void NameSetStorage::grow_nodes(std::size_t count) {
  std::vector<std::uint64_t> slots(count, 0);
  const std::size_t mask = slots.size() - 1;
  for (std::uint32_t id = 1; id < nodes.size(); ++id) {
    const std::uint64_t hash = name_set_detail::node_hash(nodes[id].parent, label_of(nodes[id]));
    std::size_t i = hash & mask;
    while (slots[i] != 0) i = (i + 1) & mask;
    slots[i] = name_set_detail::node_slot(id, hash);
  }
  node_slots = std::move(slots);
}

std::uint32_t NameSetStorage::add_node(std::uint32_t parent, std::string_view label) {
  const std::uint64_t hash = name_set_detail::node_hash(parent, label);
  if (auto found = find_node(parent, label, hash)) return *found;
  if (name_set_detail::over_load(nodes.size() + 1, node_slots.size()))
    grow_nodes(node_slots.empty() ? 1024 : node_slots.size() * 2);
  const auto id = static_cast<std::uint32_t>(nodes.add(1));
  const std::size_t start = label.empty() ? 0 : pool.add(label.size());
  for (std::size_t k = 0; k < label.size(); ++k) pool[start + k] = label[k];
  nodes[id] = Node{parent, static_cast<std::uint32_t>(start), static_cast<std::uint32_t>(label.size()),
                   NameSet::kNoValue};
  const std::size_t mask = node_slots.size() - 1;
  std::size_t i = hash & mask;
  while (node_slots[i] != 0) i = (i + 1) & mask;
  node_slots[i] = name_set_detail::node_slot(id, hash);
  return id;
}

void NameSetStorage::insert(std::string_view name, std::uint32_t value) {
  if (name.empty() || name.size() > 253) return;
  std::uint32_t node = 0;
  bool too_long = false;
  name_set_detail::labels_from_right(name, [&](std::string_view label, bool) {
    if (label.size() > 0xFFFF) return too_long = true, false;
    node = add_node(node, label);
    return true;
  });
  if (too_long || node == 0) return;
  if (!nodes[node].terminal()) ++names;
  nodes[node].size_and_end |= Node::kEnd;
  nodes[node].value = value;
}

NameSet::Builder::Builder(std::size_t names) : storage_(std::make_shared<NameSetStorage>()) {
  if (names == 0) return;
  // A name adds a node of its own and some parents: the slot table is made
  // for half as many more at once, so it is not grown and rehashed as the
  // names come.
  storage_->grow_nodes(name_set_detail::slots_for(names + names / 2));
}

void NameSet::Builder::insert(std::string_view name, std::uint32_t value) { storage_->insert(name, value); }

NameSet NameSet::Builder::finish() && {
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

std::optional<std::uint32_t> NameSet::most_specific(std::string_view host) const {
  if (!storage_ || storage_->names == 0) return std::nullopt;
  const NameSetStorage& s = *storage_;
  std::optional<std::uint32_t> found;
  std::uint32_t node = 0;
  bool top = true;
  name_set_detail::labels_from_right(host, [&](std::string_view label, bool) {
    const auto next = s.find_node(node, label, name_set_detail::node_hash(node, label));
    if (!next) return false;
    node = *next;
    // The bare top-level label is never an entry of its own.
    if (!top && s.nodes[node].terminal()) found = s.nodes[node].value;
    top = false;
    return true;
  });
  return found;
}

void NameSet::most_specific_all(std::span<const std::string_view> hosts,
                                std::span<std::optional<std::uint32_t>> found) const {
  const std::size_t count = std::min(hosts.size(), found.size());
  for (std::size_t k = 0; k < count; ++k) found[k].reset();
  if (!storage_ || storage_->names == 0 || storage_->node_slots.empty()) return;
  const NameSetStorage& s = *storage_;
  const std::size_t mask = s.node_slots.size() - 1;
  constexpr std::uint64_t kTag = 0xFFFFFFFF00000000ull;
  // Each host's walk from its last label to its first, as `most_specific`
  // takes it; a step goes in four rounds over the group (the label's slot,
  // the node it names, the node's label, the check), each round asking for
  // what the next one reads.
  struct Walk {
    std::size_t end = 0;    // the next label ends here
    std::size_t start = 0;  // this step's label
    bool last = false;      // this step's label is the first
    bool active = false;
    bool top = true;
    std::uint32_t node = 0;
    std::uint32_t candidate = 0;
    std::uint64_t hash = 0;
    std::size_t at = 0;  // the candidate's slot
  };
  constexpr std::size_t kGroup = 64;
  Walk walks[kGroup];
  for (std::size_t first = 0; first < count; first += kGroup) {
    const std::size_t n = std::min(kGroup, count - first);
    for (std::size_t k = 0; k < n; ++k) walks[k] = Walk{hosts[first + k].size(), 0, false, true};
    const auto label = [&](std::size_t k) {
      return hosts[first + k].substr(walks[k].start, walks[k].end - walks[k].start);
    };
    for (bool any = true; any;) {
      any = false;
      for (std::size_t k = 0; k < n; ++k) {
        Walk& w = walks[k];
        if (!w.active) continue;
        w.start = name_set_detail::label_start(hosts[first + k], w.end);
        w.last = w.start == 0;
        w.hash = name_set_detail::node_hash(w.node, label(k));
        w.at = w.hash & mask;
        __builtin_prefetch(&s.node_slots[w.at]);
      }
      for (std::size_t k = 0; k < n; ++k) {
        Walk& w = walks[k];
        if (!w.active) continue;
        for (std::size_t i = w.at;; i = (i + 1) & mask) {
          const std::uint64_t slot = s.node_slots[i];
          if (slot == 0) {
            w.active = false;
            break;
          }
          if ((slot & kTag) != (w.hash & kTag)) continue;
          w.at = i;
          w.candidate = static_cast<std::uint32_t>(slot);
          __builtin_prefetch(&s.nodes[w.candidate]);
          break;
        }
      }
      for (std::size_t k = 0; k < n; ++k) {
        const Walk& w = walks[k];
        if (!w.active) continue;
        const auto& node = s.nodes[w.candidate];
        if (node.size() > 0) __builtin_prefetch(&s.pool[node.start]);
      }
      for (std::size_t k = 0; k < n; ++k) {
        Walk& w = walks[k];
        if (!w.active) continue;
        // The probe again from the candidate's slot, now in the cache: the
        // candidate is checked, and past another node of the same tag the
        // probe goes on.
        const auto next = s.find_node_from(w.node, label(k), w.hash, w.at);
        if (!next) {
          w.active = false;
          continue;
        }
        w.node = *next;
        // The bare top-level label is never an entry of its own.
        if (!w.top && s.nodes[w.node].terminal()) found[first + k] = s.nodes[w.node].value;
        w.top = false;
        if (w.last) {
          w.active = false;
        } else {
          w.end = w.start - 1;
          any = true;
        }
      }
    }
  }
}

}  // namespace app_lib::web_protection
