// The three questions the web filter asks of its lists about a looked-up name
// (is it allowed, is it on the block list, is it in the feed of phishing
// sites). The record a stop becomes for the company's console is the filter's
// own (`web_protection::web_block_of`).
//
// They are plain functions over data that the caller holds under its own
// locks. The filter's tables meet them through small shapes rather than one
// fixed type: any set of host texts for the allowed names, any map from host
// text to a listing for the block list, and any sequence of groups that carry
// an ascending `values` list of 64-bit feed keys for the feed. The filter's
// `ListTables` and `Feed` answer `listed_for`, `feed_group_for` and `find` by
// calling these with their own members.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace app_lib::engine::site_check::lists {

// The host, then each parent while what is left still holds a dot: for
// a.b.example.co.in that is a.b.example.co.in, b.example.co.in,
// example.co.in and co.in.
std::vector<std::string_view> parent_walk(std::string_view host);

// True when the host is an entry of the set or lies below one (ends with "."
// and the entry). Every entry is compared.
template <class Set>
bool allowed_covers(const Set& allowed, std::string_view host) {
  for (const auto& entry : allowed) {
    const std::string_view name(entry);
    if (host == name) return true;
    if (host.size() > name.size() && host.ends_with(name) && host[host.size() - name.size() - 1] == '.')
      return true;
  }
  return false;
}

// The listing of the most specific listed name of the walk, or none.
template <class Map>
auto listed_for(const Map& listed, std::string_view host) -> const typename Map::mapped_type* {
  for (auto name : parent_walk(host)) {
    auto found = listed.find(std::string(name));
    if (found != listed.end()) return &found->second;
  }
  return nullptr;
}

// The first 8 bytes of the SHA-256 of the name, read big-endian.
std::uint64_t feed_key(std::string_view name);

// The index of the first group whose ascending `values` hold the name's key.
template <class Groups>
std::optional<std::size_t> feed_find(const Groups& groups, std::string_view name) {
  if (std::empty(groups)) return std::nullopt;
  const std::uint64_t key = feed_key(name);
  std::size_t index = 0;
  for (const auto& group : groups) {
    if (!std::empty(group.values) &&
        std::binary_search(std::begin(group.values), std::end(group.values), key))
      return index;
    ++index;
  }
  return std::nullopt;
}

// What the feed look-up needs of the look-alike test: whether a host is at or
// below an official suffix or a brand's own domain, and whether a name is one
// of the shared-host suffixes under which many unrelated sites live.
struct FeedRules {
  std::function<bool(std::string_view host)> is_official;
  std::function<bool(std::string_view name)> is_shared_suffix;
};

// The index of the group that lists the host or one of its parents; an
// official host and the shared suffixes themselves are never looked up.
template <class Groups>
std::optional<std::size_t> feed_group_for(const Groups& groups, std::string_view host,
                                          const FeedRules& rules) {
  if (rules.is_official && rules.is_official(host)) return std::nullopt;
  for (auto name : parent_walk(host)) {
    if (name.find('.') == std::string_view::npos) continue;
    if (rules.is_shared_suffix && rules.is_shared_suffix(name)) continue;
    if (auto found = feed_find(groups, name)) return found;
  }
  return std::nullopt;
}

// A stop's record for the company console is `web_protection::web_block_of`.

}  // namespace app_lib::engine::site_check::lists
