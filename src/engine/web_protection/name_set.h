// A set of host names built once for fast look-ups of a name and its parent
// domains. Labels are interned into one character pool; each name is a chain
// of (parent node, label) pairs kept in an open-addressed hash table, so a
// look-up walks the asked name's labels from the right, probing the table
// once per label, without allocating. A name may carry a number (the index of
// its listing).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace app_lib::web_protection {

class NameSet {
 public:
  static constexpr std::uint32_t kNoValue = 0xFFFFFFFFu;

  NameSet() = default;
  // Names with their numbers; a later equal name replaces the earlier's number.
  static NameSet build(std::span<const std::pair<std::string, std::uint32_t>> names);
  static NameSet build_plain(std::span<const std::string> names);

  // The number of the most specific entry equal to `host` or a parent domain
  // of it (the bare top-level label is never matched).
  std::optional<std::uint32_t> most_specific(std::string_view host) const;
  // Whether `host` equals an entry or lies under one.
  bool covers(std::string_view host) const { return most_specific(host).has_value(); }
  // Whether `host` is an entry itself.
  bool contains(std::string_view host) const;

  std::size_t size() const { return names_; }
  bool empty() const { return names_ == 0; }
  // The memory the set holds, in bytes.
  std::size_t bytes() const;

 private:
  // A name's last label below its parent; the top bit of `label_and_end`
  // marks a node that is an entry itself.
  struct Node {
    static constexpr std::uint32_t kEnd = 0x80000000u;
    std::uint32_t parent = 0;
    std::uint32_t label_and_end = 0;
    std::uint32_t value = kNoValue;
    std::uint32_t label() const { return label_and_end & ~kEnd; }
    bool terminal() const { return (label_and_end & kEnd) != 0; }
  };

  std::optional<std::uint32_t> find_label(std::string_view label) const;
  std::uint32_t intern_label(std::string_view label);
  std::optional<std::uint32_t> find_node(std::uint32_t parent, std::uint32_t label) const;
  std::uint32_t add_node(std::uint32_t parent, std::uint32_t label);
  void grow_labels();
  void grow_nodes();
  void insert(std::string_view name, std::uint32_t value);
  // Gives back what the growing tables held beyond their contents.
  void finish();

  std::string pool_;
  std::vector<std::uint32_t> label_start_;  // per label: offset into the pool
  std::vector<std::uint16_t> label_size_;
  std::vector<std::uint32_t> label_slots_;  // label id + 1, 0 free
  std::vector<Node> nodes_{Node{}};         // node 0 is the root
  std::vector<std::uint32_t> node_slots_;   // node id, 0 free (the root is never stored)
  std::size_t names_ = 0;
};

}  // namespace app_lib::web_protection
