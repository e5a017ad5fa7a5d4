// The block list (list.json) and the feed of known phishing sites (feed.bin)
// in the web-protection data folder: reading them, writing them whole through
// a ".new" sibling, checking the feed's layout, and building the look-up
// tables the filter decides with.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/records/web_filter.h"
#include "engine/web_protection/name_set.h"

namespace app_lib::web_protection {

// One group of the feed: its values are the first 8 bytes of the SHA-256 of
// the listed names, ascending.
struct FeedGroup {
  std::string category;
  std::string source;
  std::vector<std::uint64_t> hashes;
  bool operator==(const FeedGroup&) const = default;
};

struct Feed {
  std::string version;
  std::vector<FeedGroup> groups;
  std::optional<std::string> etag;
  std::size_t entries() const;
  // The first group that holds the name's key.
  const FeedGroup* find(std::string_view name) const;
  bool operator==(const Feed&) const = default;
};

// The feed key of a name: the first 8 bytes of its SHA-256, big-endian.
std::uint64_t feed_key(std::string_view name);

namespace feed {
struct Parsed {
  std::string version;
  std::vector<FeedGroup> groups;
};
// The feed body, or why it is not one ("it is not a list", "it has no
// beginning", "it did not come whole", "its beginning could not be read: {}",
// "it is not in order").
std::expected<Parsed, std::string> parse(std::span<const std::uint8_t> body);
// feed.bin of the folder; the empty feed when it is missing or damaged.
Feed load(const std::filesystem::path& folder);
// Writes feed.bin: the entity tag (left out when it holds CR or LF), LF, the body.
std::expected<void, std::string> save(const std::filesystem::path& folder, const std::optional<std::string>& etag,
                                      std::span<const std::uint8_t> body);
}  // namespace feed

struct ListTables;
struct LoadedList;

namespace blocklist {
// list.json of the folder; the empty list when it is missing or damaged.
ListFile load(const std::filesystem::path& folder);
std::expected<void, std::string> save(const std::filesystem::path& folder, const ListFile& list);
// Writes list.json from its text (the stored form).
std::expected<void, std::string> save_text(const std::filesystem::path& folder, std::string_view text);
// The tables and allowed names of list.json, read domain by domain without
// holding the whole list; empty when it is missing or damaged, as `load`.
LoadedList load_tables(const std::filesystem::path& folder);
// Only the allowed names of list.json (none when it is missing or damaged).
std::vector<std::string> read_allowed(const std::filesystem::path& folder);

// list.json written as its domains come, never held whole: the text goes to
// "list.json.new" piece by piece, and `commit` flushes it to disk and puts it
// in list.json's place (the text `save` writes for the same list). One never
// committed is removed and list.json is left as it was. A failure on the way
// is what `commit` answers.
class ListFileWriter {
 public:
  ListFileWriter(const std::filesystem::path& folder, std::string_view version);
  ~ListFileWriter();
  ListFileWriter(const ListFileWriter&) = delete;
  ListFileWriter& operator=(const ListFileWriter&) = delete;
  void add(const ListedDomain& domain);
  std::expected<void, std::string> commit(const std::vector<std::string>& allowed,
                                          const std::optional<std::string>& etag) &&;

 private:
  struct Open;
  std::unique_ptr<Open> open_;
};
}  // namespace blocklist

// The allowed names normalised, shared suffixes and non-public names left
// out, duplicates collapsed.
std::vector<std::string> allowed_host_set(std::span<const std::string> names);


// The tables of a list made domain by domain, in the list's order: hosts
// normalised, non-public names and shared suffixes left out, a later equal
// host replacing the earlier's listing, each different listing numbered on
// first sight. Sized once for the domains it is told to expect.
class ListTablesBuilder {
 public:
  explicit ListTablesBuilder(std::size_t domains);
  void add(const ListedDomain& domain);
  ListTables finish(std::string version, std::optional<std::string> etag) &&;

 private:
  // Listings by category, then source; looked up by views of an entry's.
  struct ByListing {
    using is_transparent = void;
    template <class A, class B>
    bool operator()(const A& a, const B& b) const {
      const std::string_view a_first = a.first, b_first = b.first;
      if (a_first != b_first) return a_first < b_first;
      return std::string_view(a.second) < std::string_view(b.second);
    }
  };
  NameSet::Builder listed_;
  std::map<std::pair<std::string, std::string>, std::uint32_t, ByListing> numbers_;
  std::vector<Listing> listings_;
};

struct ListTables {
  std::string version;
  std::optional<std::string> etag;
  NameSet listed;
  std::vector<Listing> listings;  // each different listing once, by the listed set's numbers
  std::shared_ptr<const Feed> feed = std::make_shared<Feed>();

  static ListTables build(const ListFile& list);
  const Listing* listed_for(std::string_view host) const { return listing_of(listed.most_specific(host)); }
  // The listing of a number the listed set answered (none for none).
  const Listing* listing_of(std::optional<std::uint32_t> number) const;
  // The feed's group for the host or a parent (official names and shared
  // suffixes are never looked up).
  const FeedGroup* feed_group_for(std::string_view host) const;
  std::size_t size() const { return listed.size() + (feed ? feed->entries() : 0); }
};

struct LoadedList {
  ListTables tables;
  std::vector<std::string> allowed;
};

}  // namespace app_lib::web_protection
