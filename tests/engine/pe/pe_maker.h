// Builds small Windows executable images in memory for tests: headers, a
// section table, imports of one library, exports and the data directories the
// features look at. Import and export tables lie in the header area, where an
// address equals its file offset.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace app_lib::engine::testing {

// One row of the section table and the bytes behind it. Zero means "default" for the virtual
// fields, while the raw fields are optional so that a test can ask for a real 0.
struct SectionLayout {
  std::string name;  // at most 8 bytes
  // Written to the file only when raw_offset is not set; its length still serves as the default
  // for both sizes.
  std::string data;
  std::uint32_t characteristics = 0x60000020;  // code, execute, read
  std::uint32_t virtual_size = 0;              // 0: the data's size
  std::uint32_t virtual_address = 0;           // 0: placed after the previous one
  std::optional<std::uint32_t> raw_size;       // default: the data's size
  std::optional<std::uint32_t> raw_offset;     // default: where the data is put
};

// What make_pe is to build. The defaults give a 32-bit image with no sections, imports or exports.
struct PeLayout {
  bool wide = false;
  // When false, no data directories are written either, so nothing points to the tables that are
  // still laid down.
  bool optional_header = true;
  std::vector<SectionLayout> sections;
  std::vector<std::string> imports;  // "#n" is an import by ordinal
  std::size_t exports = 0;
  bool tls = false;
  bool resources = false;
  // A resource directory of one's own (a section that holds the tree).
  std::optional<std::uint32_t> resource_rva;
  // Used only together with resource_rva, which wins over the resources flag.
  std::uint32_t resource_size = 0;
  bool clr = false;
  std::uint32_t entry_point = 0x1000;
  std::uint32_t size_of_code = 0x200;
};

// Appends to one buffer in file order: headers, section table, import and export tables, then
// section data. Section data must come last, because a section's default offset is the buffer's
// length at that moment. Sizes and offsets are not checked, so tests can describe broken images.
inline std::string make_pe(const PeLayout& shape) {
  std::string b(0x40, '\0');
  // Writes little-endian and grows the buffer when needed, so a field may lie past the current
  // end.
  auto put16 = [&](std::size_t at, std::uint16_t v) {
    if (b.size() < at + 2) b.resize(at + 2, '\0');
    b[at] = static_cast<char>(v & 0xFF);
    b[at + 1] = static_cast<char>(v >> 8);
  };
  auto put32 = [&](std::size_t at, std::uint32_t v) {
    put16(at, static_cast<std::uint16_t>(v & 0xFFFF));
    put16(at + 2, static_cast<std::uint16_t>(v >> 16));
  };
  auto put64 = [&](std::size_t at, std::uint64_t v) {
    put32(at, static_cast<std::uint32_t>(v));
    put32(at + 4, static_cast<std::uint32_t>(v >> 32));
  };
  b[0] = 'M';
  b[1] = 'Z';
  put32(0x3C, 0x40);
  b.resize(0x44, '\0');
  b[0x40] = 'P';
  b[0x41] = 'E';
  const std::size_t coff = 0x44;
  // The optional header has 96 or 112 fixed bytes followed by 16 directories of 8 bytes: 224 or
  // 240.
  const std::uint16_t optional_size = shape.optional_header ? (shape.wide ? 240 : 224) : 0;
  put16(coff, shape.wide ? 0x8664 : 0x14c);
  // The count field has 16 bits, so at most 65,535 sections can be described.
  put16(coff + 2, static_cast<std::uint16_t>(shape.sections.size()));
  put16(coff + 16, optional_size);
  put16(coff + 18, 0x0102);
  const std::size_t opt = coff + 20;
  const std::size_t table = opt + optional_size;
  b.resize(table + shape.sections.size() * 40, '\0');

  // Tables in the header area.
  std::size_t at = (b.size() + 15) & ~std::size_t{15};
  b.resize(at, '\0');
  std::uint32_t import_rva = 0, export_rva = 0;
  if (!shape.imports.empty()) {
    const std::size_t thunk = shape.wide ? 8 : 4;
    import_rva = static_cast<std::uint32_t>(at);
    const std::size_t lookup = at + 40;  // one descriptor and the closing one
    // The extra entry stays zero and ends the lookup table.
    const std::size_t names = lookup + (shape.imports.size() + 1) * thunk;
    b.resize(names, '\0');
    std::size_t name_at = names;
    put32(at, static_cast<std::uint32_t>(lookup));
    // Both address fields of the descriptor name the same table, so a reader may use either one.
    put32(at + 16, static_cast<std::uint32_t>(lookup));
    for (std::size_t i = 0; i < shape.imports.size(); ++i) {
      const std::string& imp = shape.imports[i];
      std::uint64_t value;
      if (imp.starts_with("#")) {
        // The top bit of the entry marks an ordinal: "#7" becomes 0x80000007 in a 32-bit image.
        // The text after "#" must be a number, or stoul throws.
        value =
            (shape.wide ? (std::uint64_t{1} << 63) : (std::uint64_t{1} << 31)) | std::stoul(imp.substr(1));
      } else {
        value = name_at;
        // Two zero bytes of hint come before each name; the entry points at the hint, not at the
        // text.
        b.resize(name_at + 2, '\0');
        b += imp;
        b += '\0';
        name_at = b.size();
      }
      if (shape.wide) {
        put64(lookup + i * thunk, value);
      } else {
        put32(lookup + i * thunk, static_cast<std::uint32_t>(value));
      }
    }
    const std::size_t dll = b.size();
    b += "kernel32.dll";
    b += '\0';
    put32(at + 12, static_cast<std::uint32_t>(dll));
    at = (b.size() + 15) & ~std::size_t{15};
    b.resize(at, '\0');
  }
  if (shape.exports > 0) {
    export_rva = static_cast<std::uint32_t>(at);
    b.resize(at + 40 + shape.exports * 4, '\0');
    // Only the function count and the address table are filled in; the exports have no names.
    put32(at + 20, static_cast<std::uint32_t>(shape.exports));
    put32(at + 28, static_cast<std::uint32_t>(at + 40));
    for (std::size_t i = 0; i < shape.exports; ++i)
      put32(at + 40 + i * 4, 0x1000 + static_cast<std::uint32_t>(i));
    at = b.size();
  }
  const std::uint32_t misc_rva = static_cast<std::uint32_t>(at);  // TLS, resources and CLR point here
  // The directories share this zeroed block, whose 128 bytes cover the largest size claimed below,
  // 72.
  b.resize(at + 128, '\0');
  // Rounds up to a multiple of 512: the default layout ends at 448 and becomes 512.
  const std::size_t headers = (b.size() + 0x1FF) & ~std::size_t{0x1FF};
  b.resize(headers, '\0');

  if (shape.optional_header) {
    put16(opt, shape.wide ? 0x20b : 0x10b);
    put32(opt + 4, shape.size_of_code);
    put32(opt + 16, shape.entry_point);
    // The header size covers every table above, which is what lets their addresses equal their
    // file offsets.
    put32(opt + 60, static_cast<std::uint32_t>(headers));
    // The directory count sits 16 bytes later in the wide header, and the directories follow it
    // directly.
    const std::size_t count = opt + (shape.wide ? 108 : 92);
    const std::size_t dirs = count + 4;
    put32(count, 16);
    auto dir = [&](int index, std::uint32_t rva, std::uint32_t size) {
      put32(dirs + index * 8, rva);
      put32(dirs + index * 8 + 4, size);
    };
    if (export_rva) dir(0, export_rva, 40);
    if (import_rva) dir(1, import_rva, 40);
    if (shape.resource_rva) {
      dir(2, *shape.resource_rva, shape.resource_size);
    } else if (shape.resources) {
      dir(2, misc_rva, 16);
    }
    if (shape.tls) dir(9, misc_rva, 24);
    if (shape.clr) dir(14, misc_rva, 72);
  }

  std::uint32_t next_va = 0x1000;
  for (std::size_t i = 0; i < shape.sections.size(); ++i) {
    const SectionLayout& s = shape.sections[i];
    const std::size_t row = table + i * 40;
    for (std::size_t k = 0; k < 8 && k < s.name.size(); ++k) b[row + k] = s.name[k];
    // The offset is taken before the data is appended. With an offset of its own the section adds
    // no bytes and may overlap others or lie outside the file.
    const std::uint32_t offset = s.raw_offset.value_or(static_cast<std::uint32_t>(b.size()));
    if (!s.raw_offset) b += s.data;
    const std::uint32_t va = s.virtual_address ? s.virtual_address : next_va;
    const std::uint32_t vsize = s.virtual_size ? s.virtual_size : static_cast<std::uint32_t>(s.data.size());
    put32(row + 8, vsize);
    put32(row + 12, va);
    put32(row + 16, s.raw_size.value_or(static_cast<std::uint32_t>(s.data.size())));
    put32(row + 20, offset);
    put32(row + 36, s.characteristics);
    // Moves to the next 4,096-byte page: a 1-byte section at 0x1000 puts the next at 0x2000. A
    // section of virtual size 0 takes no room, so the next gets the same address.
    next_va = va + ((vsize + 0xFFF) & ~0xFFFu);
  }
  return b;
}

}  // namespace app_lib::engine::testing
