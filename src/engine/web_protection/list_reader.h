// Reading a block list text without holding its million entries: the text is
// read twice, first skipping the domains (their count, the version, the
// allowed names and the entity tag), then with each domain read by the same
// record reader as a whole list's (so defaults, unknown and repeated keys and
// every error text are the same) and handed on one at a time, to the tables'
// builder and, when the list is to be kept, to the writer of the stored
// list.json, which comes out byte for byte as the whole list written at once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/records/web_filter.h"
#include "engine/web_protection/list_files.h"
#include "engine/web_protection/name_set.h"

namespace app_lib::web_protection {

// What a list holds besides its domains.
struct ListHead {
  std::string version;
  std::size_t domains = 0;
  std::vector<std::string> allowed;
  std::optional<std::string> etag;
};

namespace list_reader {

using EachDomain = std::function<void(const ListedDomain&)>;

// The stored list (list.json's form), each domain handed to `each`; the
// error is the one reading the whole list would give.
std::expected<ListHead, std::string> read_stored(std::string_view text, const EachDomain& each);
// The same without the domains (they are only checked to be JSON).
std::expected<ListHead, std::string> read_stored_head(std::string_view text);

// The server's answer (the list as its `data`, which may be missing or
// null: then none), each domain handed to `each`.
std::expected<std::optional<ListHead>, std::string> read_answer(std::string_view text, const EachDomain& each);
std::expected<std::optional<ListHead>, std::string> read_answer_head(std::string_view text);

}  // namespace list_reader

// Writes the stored form of a list as its domains come: `begin` with the
// version, each domain in order, then `finish` with the rest. The text is
// the list's compact JSON with a domain's category and source left out where
// they are the defaults (a missing key reads as them), so it reads back as
// the same list and is no longer than the server's answer that held it.
class ListWriter {
 public:
  // Where the text goes piece by piece, in order, instead of being held whole.
  using Spill = std::function<void(std::string_view piece)>;
  static constexpr std::size_t kPiece = std::size_t{1} << 20;

  ListWriter(std::string_view version, std::size_t room);
  // The text handed to `spill` in pieces of about `kPiece` bytes as it grows;
  // `finish` hands on the rest and gives back nothing.
  ListWriter(std::string_view version, Spill spill);
  void add(const ListedDomain& domain);
  std::string finish(const std::vector<std::string>& allowed, const std::optional<std::string>& etag) &&;

 private:
  std::string version_;
  std::string out_;
  Spill spill_;
  bool first_ = true;
};

}  // namespace app_lib::web_protection
