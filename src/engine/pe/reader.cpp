/*
 * Turns the bytes of a Windows executable into an Image: headers first, then the section table,
 * then what the data directories lead to. Bytes does the checked reads, SectionLookup tells which
 * section owns an address, and Locator joins the two to turn an image address into a file offset.
 * parse drives it all in a fixed order, because Locator is built from the finished section list
 * and the directory readers need Locator. A damaged header or section table ends the parse with an
 * error, while a damaged directory only leaves its part of the Image empty or short.
 */
#include "engine/pe/reader.h"

#include <algorithm>
#include <optional>
#include <set>

namespace app_lib::engine::pe {
namespace {

// Little-endian reads that never pass the end of the bytes.
class Bytes {
 public:
  explicit Bytes(std::span<const std::uint8_t> bytes) : b_(bytes) {}
  std::size_t size() const { return b_.size(); }
  // The length is compared with what is left after the offset, since adding the two could wrap
  // round in 64 bits and pass. With 100 bytes, offset 98 and length 4, only 2 are left, so the
  // read is refused.
  bool fits(std::uint64_t offset, std::uint64_t length) const {
    return offset <= b_.size() && length <= b_.size() - offset;
  }
  std::optional<std::uint16_t> u16(std::uint64_t at) const {
    if (!fits(at, 2)) return std::nullopt;
    return static_cast<std::uint16_t>(b_[at] | (b_[at + 1] << 8));
  }
  std::optional<std::uint32_t> u32(std::uint64_t at) const {
    if (!fits(at, 4)) return std::nullopt;
    return static_cast<std::uint32_t>(b_[at]) | (static_cast<std::uint32_t>(b_[at + 1]) << 8) |
           (static_cast<std::uint32_t>(b_[at + 2]) << 16) | (static_cast<std::uint32_t>(b_[at + 3]) << 24);
  }
  std::optional<std::uint64_t> u64(std::uint64_t at) const {
    auto lo = u32(at), hi = u32(at + 4);
    if (!lo || !hi) return std::nullopt;
    return *lo | (static_cast<std::uint64_t>(*hi) << 32);
  }
  // A NUL-terminated text of at most `limit` bytes; nothing without its NUL.
  std::optional<std::string> text(std::uint64_t at, std::size_t limit) const {
    std::string out;
    // The "<=" gives one more turn after `limit` bytes, to find the NUL there. With a limit of 3,
    // "abc" and its NUL are returned, while "abcd" grows past the limit and gives nothing.
    for (std::uint64_t i = at; i < b_.size() && out.size() <= limit; ++i) {
      if (b_[i] == 0) return out;
      out += static_cast<char>(b_[i]);
    }
    return std::nullopt;
  }

 private:
  std::span<const std::uint8_t> b_;
};

struct Directory {
  std::uint32_t rva = 0;
  std::uint32_t size = 0;
  bool present() const { return rva != 0 && size != 0; }
};

// Finds the section that holds an address: the first in table order whose
// span, from its virtual address over the larger of its virtual and raw sizes,
// holds it. The table can list 65,535 sections, so the spans are cut once into
// pieces that each know their first owner, and a look-up is a binary search.
class SectionLookup {
 public:
  explicit SectionLookup(const std::vector<Section>& sections) {
    struct Edge {
      std::uint64_t at;
      std::uint32_t index;
      bool opens;
    };
    std::vector<Edge> edges;
    edges.reserve(sections.size() * 2);
    for (std::uint32_t i = 0; i < sections.size(); ++i) {
      const Section& s = sections[i];
      const std::uint64_t span = std::max(s.virtual_size, s.raw_size);
      // An empty span holds no address. Its two edges would also share one address, where a close
      // handled before its open would leave the section open for good.
      if (span == 0) continue;
      edges.push_back({s.virtual_address, i, true});
      edges.push_back({std::uint64_t{s.virtual_address} + span, i, false});
    }
    std::sort(edges.begin(), edges.end(), [](const Edge& a, const Edge& b) { return a.at < b.at; });
    std::set<std::uint32_t> open;
    // Sweeps the edges in address order, keeping the set of open sections; the lowest index in it
    // is the first owner. Sections 0 at 0x1000 to 0x3000 and 1 at 0x2000 to 0x4000 give the pieces
    // 0x1000 (owner 0), 0x3000 (owner 1) and 0x4000 (none). 0x2000 starts no piece, as its owner
    // is still 0.
    for (std::size_t k = 0; k < edges.size();) {
      const std::uint64_t at = edges[k].at;
      // Takes in every edge at this address before the owner is read, so the order in which the
      // sort leaves equal addresses does not matter.
      for (; k < edges.size() && edges[k].at == at; ++k) {
        if (edges[k].opens) {
          open.insert(edges[k].index);
        } else {
          open.erase(edges[k].index);
        }
      }
      const std::int64_t owner = open.empty() ? std::int64_t{-1} : std::int64_t{*open.begin()};
      if (!owners_.empty() && owners_.back() == owner) continue;
      starts_.push_back(at);
      owners_.push_back(owner);
    }
  }

  // The index of the section that holds the address, or nothing.
  std::optional<std::size_t> find(std::uint64_t rva) const {
    // The piece that holds the address is the one before the first start above it; an address
    // below the first start has none.
    const auto after = std::upper_bound(starts_.begin(), starts_.end(), rva);
    if (after == starts_.begin()) return std::nullopt;
    const std::int64_t owner = owners_[static_cast<std::size_t>(after - starts_.begin()) - 1];
    if (owner < 0) return std::nullopt;
    return static_cast<std::size_t>(owner);
  }

 private:
  std::vector<std::uint64_t> starts_;  // where each piece begins, ascending
  std::vector<std::int64_t> owners_;   // its first section, or -1
};

// Turns addresses inside the image into file offsets.
class Locator {
 public:
  // The look-up is cut from the sections as they stand now, and the image and bytes are kept by
  // reference. Both must outlive the Locator, and the section list must not change after this.
  Locator(const Image& image, const Bytes& bytes) : image_(image), bytes_(bytes), sections_(image.sections) {}

  // The file offset of an address, when it lies in the headers or in a
  // section's raw data within the file.
  std::optional<std::uint64_t> offset_of(std::uint32_t rva) const {
    const std::uint32_t headers = image_.optional_header ? image_.optional_header->size_of_headers : 0;
    // The headers are mapped at the start of the image exactly as they lie in the file, so there
    // the address is the offset.
    if (rva < headers && rva < bytes_.size()) return rva;
    const auto index = sections_.find(rva);
    if (!index) return std::nullopt;
    const Section& s = image_.sections[*index];
    const std::uint64_t delta = rva - s.virtual_address;
    // A section can be larger in memory than in the file, and an address in that extra part has no
    // bytes to read. With address 0x1000, raw size 0x200 and raw offset 0x400, 0x1010 gives 0x410
    // and 0x1200 gives nothing.
    if (delta >= s.raw_size) return std::nullopt;
    const std::uint64_t offset = static_cast<std::uint64_t>(s.raw_offset) + delta;
    if (offset >= bytes_.size()) return std::nullopt;
    return offset;
  }

  const Bytes& bytes() const { return bytes_; }

 private:
  const Image& image_;
  const Bytes& bytes_;
  SectionLookup sections_;
};

// Walks the 20-byte import descriptors and, for each, its list of thunks, adding one entry per
// thunk. An unreadable descriptor or one of all zeros ends the walk, while one whose thunk list
// cannot be located is passed over.
void read_imports(Image& image, const Locator& locate, Directory dir, bool wide) {
  const Bytes& bytes = locate.bytes();
  auto table = locate.offset_of(dir.rva);
  if (!table) return;
  const std::size_t thunk_size = wide ? 8 : 4;
  const std::uint64_t ordinal_flag = wide ? (std::uint64_t{1} << 63) : (std::uint64_t{1} << 31);
  // Each name of a real image is its own text in the file, so the names
  // together never hold more than the file; thunks that all point at one long
  // name would otherwise make a small file hold 64 MiB of names.
  std::uint64_t name_bytes_left = bytes.size();
  for (std::size_t d = 0; d < kMaxImportDescriptors; ++d) {
    const std::uint64_t at = *table + d * 20;
    auto lookup = bytes.u32(at), name = bytes.u32(at + 12), first = bytes.u32(at + 16);
    if (!lookup || !name || !first) return;
    if (*lookup == 0 && *name == 0 && *first == 0) return;
    // The lookup table is preferred because the loader overwrites the other one with real
    // addresses; some images carry only the second, and then it still holds the names.
    const std::uint32_t thunks_rva = *lookup != 0 ? *lookup : *first;
    auto thunks = locate.offset_of(thunks_rva);
    if (!thunks) continue;
    // Has no bound of its own: each turn either adds an import, which counts towards kMaxImports,
    // or leaves the loop.
    for (std::size_t t = 0;; ++t) {
      if (image.imports.size() >= kMaxImports) return;
      const std::uint64_t thunk_at = *thunks + t * thunk_size;
      std::optional<std::uint64_t> thunk;
      if (wide) {
        thunk = bytes.u64(thunk_at);
      } else if (auto narrow = bytes.u32(thunk_at)) {
        thunk = *narrow;
      }
      if (!thunk || *thunk == 0) break;
      if (*thunk & ordinal_flag) {
        image.imports.emplace_back();
        continue;
      }
      std::string function;
      if (auto hint = locate.offset_of(static_cast<std::uint32_t>(*thunk & 0x7FFFFFFF))) {
        // In a 3,000-byte file where three thunks share one 1,000-byte name, the first two cost
        // 1,001 bytes each and leave 998. The third then has a limit of 998, finds no NUL within
        // it and gets an empty name, but still counts as an import.
        const auto limit = static_cast<std::size_t>(std::min<std::uint64_t>(kMaxNameBytes, name_bytes_left));
        // The name follows a two-byte hint.
        function = bytes.text(*hint + 2, limit).value_or(std::string());
        name_bytes_left -= std::min<std::uint64_t>(name_bytes_left, function.size() + 1);
      }
      image.imports.push_back(std::move(function));
    }
  }
}

void read_exports(Image& image, const Locator& locate, Directory dir) {
  const Bytes& bytes = locate.bytes();
  auto table = locate.offset_of(dir.rva);
  if (!table) return;
  auto functions = bytes.u32(*table + 20), addresses = bytes.u32(*table + 28);
  if (!functions || !addresses) return;
  auto start = locate.offset_of(*addresses);
  if (!start) return;
  const std::size_t count = std::min<std::size_t>(*functions, kMaxExports);
  for (std::size_t i = 0; i < count; ++i) {
    auto address = bytes.u32(*start + i * 4);
    if (!address) break;
    // A zero slot is a gap in the ordinal numbers and exports nothing, so the count can be lower
    // than the table's length.
    if (*address != 0) ++image.export_count;
  }
}

}  // namespace

namespace {
// The resource tree: type, then name, then language. The version resource is
// type 16; its first name and first language are taken.
std::optional<std::pair<std::uint64_t, std::uint32_t>> find_version_resource(const Locator& locate,
                                                                             const Directory& dir) {
  constexpr std::uint32_t kVersionType = 16;
  constexpr std::uint32_t kMaxEntries = 4096;
  const Bytes& bytes = locate.bytes();
  auto base = locate.offset_of(dir.rva);
  if (!base) return std::nullopt;
  // The entry chosen at one level: (is a sub-directory, offset from the base).
  auto pick = [&](std::uint64_t table, bool by_type) -> std::optional<std::pair<bool, std::uint32_t>> {
    auto named = bytes.u16(table + 12);
    auto ids = bytes.u16(table + 14);
    if (!named || !ids) return std::nullopt;
    const std::uint32_t count = std::min<std::uint32_t>(std::uint32_t{*named} + *ids, kMaxEntries);
    for (std::uint32_t i = 0; i < count; ++i) {
      const std::uint64_t at = table + 16 + std::uint64_t{i} * 8;
      auto name = bytes.u32(at);
      auto target = bytes.u32(at + 4);
      if (!name || !target) return std::nullopt;
      // Only the top level is searched by type. Named entries come before the numbered ones, so
      // the first `named` of them cannot be a numeric type and are skipped.
      if (by_type && (i < *named || *name != kVersionType)) continue;
      return std::pair{(*target & 0x80000000u) != 0, *target & 0x7FFFFFFFu};
    }
    return std::nullopt;
  };
  std::uint64_t table = *base;
  // The fixed three levels also end the walk in a tree whose entries point back at their own
  // table. The first two must lead to sub-directories and the third to a data entry.
  for (int level = 0; level < 3; ++level) {
    auto entry = pick(table, level == 0);
    if (!entry) return std::nullopt;
    const std::uint64_t next = *base + entry->second;
    if (level < 2) {
      if (!entry->first) return std::nullopt;
      table = next;
      continue;
    }
    if (entry->first) return std::nullopt;
    auto data_rva = bytes.u32(next);
    auto size = bytes.u32(next + 4);
    if (!data_rva || !size || *size == 0) return std::nullopt;
    // Entries in the tree are offsets from its base, but the data entry holds an image address, so
    // this one goes through the Locator.
    auto offset = locate.offset_of(*data_rva);
    if (!offset || !bytes.fits(*offset, *size)) return std::nullopt;
    return std::pair{*offset, *size};
  }
  return std::nullopt;
}
}  // namespace

std::expected<Image, std::string> parse(std::span<const std::uint8_t> data) {
  const Bytes bytes(data);
  if (bytes.size() < 64 || data[0] != 'M' || data[1] != 'Z') return std::unexpected("no DOS header");
  // The 64-byte minimum above is what lets this read be used unchecked, as 0x3C + 4 is exactly 64.
  // The 24 bytes checked next cover the signature and the file header in the same way, for the two
  // reads at 6 and 20.
  const std::uint64_t pe = *bytes.u32(0x3C);
  if (!bytes.fits(pe, 24) || data[pe] != 'P' || data[pe + 1] != 'E' || data[pe + 2] != 0 ||
      data[pe + 3] != 0) {
    return std::unexpected("no PE signature");
  }
  const std::uint16_t section_count = *bytes.u16(pe + 6);
  const std::uint16_t optional_size = *bytes.u16(pe + 20);
  const std::uint64_t optional_at = pe + 24;
  if (!bytes.fits(optional_at, optional_size))
    return std::unexpected("optional header past the end of the file");

  Image image;
  Directory exports, imports, resources, tls, clr;
  bool wide = false;
  if (optional_size > 0) {
    auto magic = bytes.u16(optional_at);
    if (!magic || optional_size < 2) return std::unexpected("optional header too short");
    if (*magic != 0x10b && *magic != 0x20b) return std::unexpected("unknown optional header magic");
    wide = *magic == 0x20b;
    const std::uint64_t count_at = optional_at + (wide ? 108 : 92);
    const std::uint64_t dirs_at = optional_at + (wide ? 112 : 96);
    // The fixed part must reach past the directory count: 96 bytes for a 32-bit header, 112 for a
    // 64-bit one. The unchecked reads below, up to offset 60 + 4, rely on this.
    if (count_at + 4 > optional_at + optional_size) return std::unexpected("optional header too short");
    OptionalHeader header;
    header.magic = *magic;
    header.size_of_code = *bytes.u32(optional_at + 4);
    header.entry_point = *bytes.u32(optional_at + 16);
    header.size_of_headers = *bytes.u32(optional_at + 60);
    image.optional_header = header;
    const std::uint32_t dir_count = *bytes.u32(count_at);
    auto directory = [&](std::uint32_t index) {
      Directory d;
      const std::uint64_t at = dirs_at + std::uint64_t{index} * 8;
      // A directory past the declared count or past the header stays zero, and so not present. A
      // 32-bit header of 104 bytes has room for index 0, which ends at 96 + 8, but not for index
      // 1, whatever the count says.
      if (index >= dir_count || at + 8 > optional_at + optional_size) return d;
      d.rva = *bytes.u32(at);
      d.size = *bytes.u32(at + 4);
      return d;
    };
    exports = directory(0);
    imports = directory(1);
    resources = directory(2);
    tls = directory(9);
    clr = directory(14);
  }

  // The section table follows the declared size of the optional header, not the directories found
  // in it. An image with no optional header still gets its sections.
  const std::uint64_t table_at = optional_at + optional_size;
  if (!bytes.fits(table_at, std::uint64_t{section_count} * 40)) {
    return std::unexpected("section table past the end of the file");
  }
  image.sections.reserve(section_count);
  for (std::uint32_t i = 0; i < section_count; ++i) {
    const std::uint64_t at = table_at + std::uint64_t{i} * 40;
    Section s;
    for (std::size_t k = 0; k < 8; ++k) s.name[k] = data[at + k];
    s.virtual_size = *bytes.u32(at + 8);
    s.virtual_address = *bytes.u32(at + 12);
    s.raw_size = *bytes.u32(at + 16);
    s.raw_offset = *bytes.u32(at + 20);
    s.characteristics = *bytes.u32(at + 36);
    image.sections.push_back(s);
  }

  const Locator locate(image, bytes);
  if (imports.present()) read_imports(image, locate, imports, wide);
  if (exports.present()) read_exports(image, locate, exports);
  image.has_resources = resources.present() && locate.offset_of(resources.rva).has_value();
  if (image.has_resources) image.version_resource = find_version_resource(locate, resources);
  image.has_tls = tls.present() && locate.offset_of(tls.rva).has_value();
  // Taken from the directory entry alone; unlike the resources and TLS marks, it does not need the
  // address to lead into the file.
  image.has_clr_header = clr.present();
  return image;
}

}  // namespace app_lib::engine::pe
