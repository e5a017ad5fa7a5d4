// A set of host names built once for fast look-ups of a name and its parent
// domains. Each name is a chain of (parent node, label) pairs kept in an
// open-addressed hash table, the labels in one character pool, so a look-up
// walks the asked name's labels from the right, probing the table once per
// label, without allocating. A name may carry a number (the index of its
// listing).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace app_lib::web_protection {

// The tables of a set; see name_set.cpp.
struct NameSetStorage;

class NameSet {
 public:
  static constexpr std::uint32_t kNoValue = 0xFFFFFFFFu;

  // Makes a set name by name, its tables sized once for the names it is told
  // to expect (they still grow past that).
  class Builder {
   public:
    explicit Builder(std::size_t names = 0);
    // A later equal name replaces the earlier's number.
    void insert(std::string_view name, std::uint32_t value = kNoValue);
    NameSet finish() &&;

   private:
    std::shared_ptr<NameSetStorage> storage_;
  };

  NameSet() = default;
  // Names with their numbers; a later equal name replaces the earlier's number.
  static NameSet build(std::span<const std::pair<std::string, std::uint32_t>> names);
  static NameSet build_plain(std::span<const std::string> names);

  // The number of the most specific entry equal to `host` or a parent domain
  // of it (the bare top-level label is never matched).
  std::optional<std::uint32_t> most_specific(std::string_view host) const;
  // Whether `host` equals an entry or lies under one.
  bool covers(std::string_view host) const { return most_specific(host).has_value(); }
  // `most_specific` for several hosts at once, each answer at its host's
  // place in `found`: the tables' rows for every host of a step are asked of
  // memory before any is read, so their fetches overlap instead of each
  // waiting for the one before.
  void most_specific_all(std::span<const std::string_view> hosts, std::span<std::optional<std::uint32_t>> found) const;

  std::size_t size() const;
  bool empty() const { return size() == 0; }
  // Whether the two share their tables (a copy does: it costs a pointer).
  bool shares_with(const NameSet& other) const { return storage_ && storage_ == other.storage_; }

 private:
  explicit NameSet(std::shared_ptr<const NameSetStorage> storage) : storage_(std::move(storage)) {}
  // Read only once built; every copy of the set points at the same tables.
  std::shared_ptr<const NameSetStorage> storage_;
};

// Whether the allowed names let `host` through: it is one of them or lies
// below one (ends with "." and the name), so a name allows its whole subtree
// whatever the order of the names. Probed label by label rather than
// compared with each name: the same answer at any size of the set.
inline bool allowed_covers(const NameSet& allowed, std::string_view host) {
  return allowed.covers(host);
}

}  // namespace app_lib::web_protection
