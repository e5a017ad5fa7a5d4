// The twenty features of executable images built by the test, and the files
// that give none.
#include "engine/pe/features.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <limits>

#include "engine/pe/pe_maker.h"
#include "engine/pe/reader.h"
#include "engine/temp_folder.h"

namespace app_lib::engine::pe_features {
namespace {

using testing::make_pe;
using testing::PeLayout;
using testing::SectionLayout;
using testing::TempFolder;

// The view borrows the string, so a temporary argument lives only to the end of the full
// expression: `extract(bytes_of(make_pe({})))` works, but a view kept in a variable needs a named
// string behind it.
std::span<const std::uint8_t> bytes_of(const std::string& s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

// The image stays in a local because extract reads it through a borrowed view.
std::optional<PeFeatures> features_of(const PeLayout& shape) {
  const std::string image = make_pe(shape);
  return extract(bytes_of(image));
}

// A linear congruential generator with a fixed seed, so every run gets the same bytes and the same
// entropies; a shorter result is a prefix of a longer one. The unsigned multiplication wraps
// modulo 2^32 by design.
std::string random_bytes(std::size_t n) {
  std::string out(n, '\0');
  std::uint32_t x = 12345;
  for (char& c : out) {
    x = x * 1664525 + 1013904223;
    // The top eight bits are taken because the low bits of such a generator repeat after very few
    // steps.
    c = static_cast<char>(x >> 24);
  }
  return out;
}

TEST(PeFeatures, FilesThatAreNoImagesGiveNothing) {
  EXPECT_FALSE(extract(bytes_of("")));
  // 2 + 61 = 63 bytes, one short of the 64-byte DOS header.
  EXPECT_FALSE(extract(bytes_of("MZ" + std::string(61, '\0'))));
  EXPECT_FALSE(extract(bytes_of(std::string(200, 'a'))));

  std::string kernel = make_pe({});
  // The bare image is 512 bytes long, so it must grow before four bytes can be replaced at offset
  // 514. The same image without the mark is accepted at the end of this test, so the refusal comes
  // from the mark.
  kernel.resize(std::max<std::size_t>(kernel.size(), 600), '\0');
  kernel.replace(514, 4, "HdrS");
  EXPECT_FALSE(extract(bytes_of(kernel)));

  std::string cut = make_pe({.sections = {{.name = ".text", .data = "x"}}});
  // 0x58 is the 0x40-byte DOS header, the 4-byte signature and the 20-byte file header; 224 is the
  // 32-bit optional header. Twenty more bytes leave half of the single 40-byte section row.
  cut.resize(0x58 + 224 + 20);  // inside the section table
  EXPECT_FALSE(extract(bytes_of(cut)));
  EXPECT_TRUE(extract(bytes_of(make_pe({}))));
}

TEST(PeFeatures, AnImageWithoutSections) {
  const auto f = features_of({});
  ASSERT_TRUE(f);
  const auto& v = f->values;
  EXPECT_EQ(v[2], 0.0f);
  // With no section to measure, the lowest entropy stays at 1 while the highest and the mean are
  // 0, so the usual order of the three does not hold here.
  EXPECT_EQ(v[3], 1.0f);
  EXPECT_EQ(v[4], 0.0f);
  EXPECT_EQ(v[5], 0.0f);
  EXPECT_EQ(v[17], 0.0f);
  EXPECT_EQ(v[18], 0.0f);
  EXPECT_EQ(v[19], 0.0f);
  EXPECT_EQ(v[12], 1.0f);
  EXPECT_EQ(v[8], 0.0f);
  EXPECT_FALSE(f->is_dotnet);
  const std::string image = make_pe({});
  EXPECT_FLOAT_EQ(v[0], std::log(static_cast<float>(image.size())) / 25.0f);
  // The image is 512 bytes and the default code size is 0x200, so this ratio is exactly 1.
  EXPECT_FLOAT_EQ(v[14], 0x200 / static_cast<float>(image.size()));
}

TEST(PeFeatures, SectionsEntropyNamesAndMarks) {
  PeLayout shape;
  shape.wide = true;
  shape.clr = true;
  shape.tls = true;
  shape.resources = true;
  shape.entry_point = 0x5000;
  // Order matters: .rsrc must be the last section whose data is appended, because its raw range is
  // cut at the end of the file and must then cover only "abcd". The .reloc row after it sets its
  // own offset and adds no bytes.
  shape.sections = {
      {.name = ".textbss", .data = random_bytes(4096), .characteristics = 0xE0000020},  // writable code
      {.name = ".data1", .data = std::string(512, 'a')},
      {.name = "UPX0", .data = "", .raw_size = 0},
      {.name = ".rsrc", .data = "abcd", .raw_size = 1u << 20},  // reaches past the end of the file
      {.name = ".reloc", .data = "", .raw_size = 16, .raw_offset = 0x7FFFFFF0},  // beyond the end
  };
  const std::string image = make_pe(shape);
  const auto f = extract(bytes_of(image));
  ASSERT_TRUE(f);
  const auto& v = f->values;
  EXPECT_EQ(v[2], 5.0f / 20.0f);
  EXPECT_EQ(v[3], 0.0f) << "empty and out-of-file sections have entropy 0";
  // The highest value comes from the 4,096 generated bytes; the 512 equal bytes of .data1 have
  // entropy 0.
  EXPECT_GT(v[4], 0.97f);
  EXPECT_FLOAT_EQ(v[5], (v[4] + 0.0f + 0.0f + 0.25f + 0.0f) / 5.0f)
      << ".rsrc holds abcd up to the end: entropy 2/8";
  EXPECT_EQ(v[8], 1.0f);
  EXPECT_EQ(v[9], 1.0f);
  EXPECT_EQ(v[10], 1.0f);
  EXPECT_EQ(v[11], 1.0f);
  EXPECT_EQ(v[15], 1.0f / 5.0f);
  EXPECT_EQ(v[17], 1.0f / 5.0f) << "only UPX0 is not a standard name";
  // The claimed size is 1,048,576 bytes, while the whole file has 5,636.
  EXPECT_EQ(v[18], 1.0f) << "the resource section's raw size exceeds the file";
  // The first section starts at 0x1000 with 4,096 bytes and so ends at 0x2000, well below the
  // entry point 0x5000.
  EXPECT_EQ(v[19], 1.0f) << "entry point past the end of the first section";
  EXPECT_TRUE(f->is_dotnet);
  for (float value : v) {
    EXPECT_GE(value, 0.0f);
    EXPECT_LE(value, 1.0f);
  }
}

TEST(PeFeatures, OverlappingSectionsAreMeasuredExactly) {
  // Sections over ranges that overlap, nest, share ends and reach past the
  // file: each entropy equals the one counted over its own bytes.
  PeLayout shape;
  // A mixed part followed by a uniform part makes a range's entropy depend on where it lies, so a
  // range measured at the wrong place shows up.
  shape.sections.push_back({.name = ".text", .data = random_bytes(150000) + std::string(50000, 'z')});
  std::uint32_t x = 99;
  for (int i = 0; i < 300; ++i) {
    x = x * 1664525 + 1013904223;
    // The file is 212,800 bytes long, so each offset below 210,000 starts inside it, while a size
    // of up to 79,999 can carry the end past it.
    const std::uint32_t offset = (x >> 8) % 210000;
    x = x * 1664525 + 1013904223;
    // Every seventh section is a single byte, whose entropy is 0; this pins the lowest value and
    // tries the smallest range.
    const std::uint32_t size = i % 7 == 0 ? 1 : (x >> 8) % 80000;
    shape.sections.push_back({.name = ".data", .data = "", .raw_size = size, .raw_offset = offset});
  }
  const std::string image = make_pe(shape);
  const auto bytes = bytes_of(image);
  const auto f = extract(bytes);
  ASSERT_TRUE(f);

  float lowest = std::numeric_limits<float>::infinity(), highest = 0.0f, sum = 0.0f;
  const auto parsed = pe::parse(bytes);
  ASSERT_TRUE(parsed);
  // The slow reference: each section is counted on its own, in table order. The mean is compared
  // exactly, and float rounding depends on the order of the additions, so this order and the float
  // type matter.
  for (const pe::Section& s : parsed->sections) {
    float e = 0.0f;
    if (s.raw_offset < bytes.size() && s.raw_size != 0) {
      // Widened before adding, so that a large offset plus size does not wrap at 32 bits.
      const std::size_t end = std::min<std::size_t>(bytes.size(), std::size_t{s.raw_offset} + s.raw_size);
      e = normalized_entropy(bytes.subspan(s.raw_offset, end - s.raw_offset));
    }
    lowest = std::min(lowest, e);
    highest = std::max(highest, e);
    sum += e;
  }
  EXPECT_EQ(f->values[1], normalized_entropy(bytes));
  EXPECT_EQ(f->values[3], lowest);
  EXPECT_EQ(f->values[4], highest);
  EXPECT_EQ(f->values[5], sum / static_cast<float>(parsed->sections.size()));
}

TEST(PeFeatures, AHostileSectionTableCostsTheFileLength) {
  // 65,535 sections whose raw ranges all overlap, and 20,000 imports that only
  // the last section maps: measuring every range byte by byte, or searching
  // the table for every import, would take hours. The ceiling only catches
  // such a hang.
  PeLayout shape;
  // This makes 65,534 rows; .idata below is the 65,535th, the most the header's 16-bit section
  // count can hold. Their virtual address lies far above the import tables, so none of them maps
  // an import.
  for (std::uint32_t i = 0; i + 1 < 65535; ++i) {
    shape.sections.push_back({.name = "x",
                              .data = "",
                              .virtual_size = 0x1000,
                              .virtual_address = 0x40000000,
                              .raw_size = 0x7FFFFFFF,
                              .raw_offset = i * 40});
  }
  // Address and raw offset are both 0x200, so addresses in this section still equal file offsets,
  // as make_pe assumes when it writes the import tables.
  shape.sections.push_back({.name = ".idata",
                            .data = "",
                            .virtual_size = 0x01000000,
                            .virtual_address = 0x200,
                            .raw_size = 0x01000000,
                            .raw_offset = 0x200});
  shape.imports.assign(20000, "VirtualAlloc");
  std::string image = make_pe(shape);
  // Headers end early, so every import address goes through the section table.
  image[0x58 + 60] = '\x00';
  // Together the four bytes are 0x200 in little-endian order, replacing the full header length
  // that make_pe wrote. The import tables lie behind the section table of 2.6 million bytes, so
  // they are no longer header addresses.
  image[0x58 + 61] = '\x02';
  image[0x58 + 62] = image[0x58 + 63] = '\0';
  ASSERT_GT(image.size(), 3000000u);

  const auto start = std::chrono::steady_clock::now();
  const auto parsed = pe::parse(bytes_of(image));
  const auto f = extract(bytes_of(image));
  const auto seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  EXPECT_LT(seconds, 60.0);

  ASSERT_TRUE(parsed);
  ASSERT_EQ(parsed->imports.size(), 20000u);
  EXPECT_EQ(parsed->imports.back(), "VirtualAlloc");
  ASSERT_TRUE(f);
  const auto& v = f->values;
  // The counts are capped at 1: 65,535 / 20 sections, and below 20,000 / 500 imports and 20,000 /
  // 10 marked imports.
  EXPECT_EQ(v[2], 1.0f);
  EXPECT_EQ(v[6], 1.0f);
  EXPECT_EQ(v[16], 1.0f);
  EXPECT_LE(v[3], v[5]);
  EXPECT_LE(v[5], v[4]);
  EXPECT_GT(v[3], 0.0f);
}

TEST(PeFeatures, EntryPointAgainstTheFirstSection) {
  struct Case {
    std::uint32_t entry;
    float expected;
  };
  // The section covers 0x1000 up to but not including 0x2000: 0x1FFF is its last address and
  // 0x2000 the first one past it. An entry point below the section, 0x10, is not marked.
  for (const Case& c : {Case{0x1000, 0.0f}, Case{0x1FFF, 0.0f}, Case{0x2000, 1.0f}, Case{0x10, 0.0f}}) {
    const auto f = features_of(
        {.sections = {{.name = ".text", .data = "x", .virtual_size = 0x1000}}, .entry_point = c.entry});
    ASSERT_TRUE(f);
    EXPECT_EQ(f->values[19], c.expected) << c.entry;
  }
}

TEST(PeFeatures, ImportsAndExports) {
  PeLayout shape;
  shape.sections = {{.name = ".text", .data = "x"}};
  for (int i = 0; i < 600; ++i) shape.imports.push_back("Plain" + std::to_string(i));
  shape.exports = 150;
  auto f = features_of(shape);
  ASSERT_TRUE(f);
  // 600 / 500 and 150 / 100 both exceed 1 and are capped.
  EXPECT_EQ(f->values[6], 1.0f);
  EXPECT_EQ(f->values[7], 1.0f);
  EXPECT_EQ(f->values[16], 0.0f);

  shape.imports = {"VirtualAllocEx", "CreateServiceW", "virtualalloc", "#7", "GetTickCount64", "Sleep"};
  shape.exports = 3;
  // Both widths must agree although the lookup entries are 4 or 8 bytes and the ordinal flag is
  // bit 31 or bit 63. The import by ordinal counts among the six.
  for (bool wide : {false, true}) {
    shape.wide = wide;
    f = features_of(shape);
    ASSERT_TRUE(f);
    EXPECT_FLOAT_EQ(f->values[6], 6.0f / 500.0f);
    EXPECT_FLOAT_EQ(f->values[7], 3.0f / 100.0f);
    EXPECT_FLOAT_EQ(f->values[16], 3.0f / 10.0f);
  }

  shape.imports.clear();
  // Repeated names count each time: 11 / 10 is capped at 1.
  for (int i = 0; i < 11; ++i) shape.imports.push_back("WriteProcessMemory");
  f = features_of(shape);
  ASSERT_TRUE(f);
  EXPECT_EQ(f->values[16], 1.0f);
}

TEST(PeFeatures, TheReaderStaysInsideTheFile) {
  // Import tables whose addresses point far outside the file are ignored.
  std::string image = make_pe({.sections = {{.name = ".text", .data = "x"}}, .imports = {"A", "B"}});
  auto parsed = pe::parse(bytes_of(image));
  ASSERT_TRUE(parsed);
  EXPECT_EQ(parsed->imports, (std::vector<std::string>{"A", "B"}));
  // Point the descriptor's lookup table outside the file.
  const std::uint32_t descriptors = 0x58 + 224 + 40;
  // The import descriptor starts after the one section row, at the next multiple of 16, as in
  // make_pe: 88 + 224 + 40 = 352, which is already aligned.
  const std::size_t at = (descriptors + 15) & ~15u;
  image[at] = '\xF0';
  image[at + 1] = '\xFF';
  image[at + 2] = '\xFF';
  image[at + 3] = '\x7F';
  // make_pe stores the lookup address a second time at offset 16. Clearing it leaves no valid
  // table to fall back on; the image must still parse, only without imports.
  image[at + 16] = image[at + 17] = image[at + 18] = image[at + 19] = '\0';
  parsed = pe::parse(bytes_of(image));
  ASSERT_TRUE(parsed);
  EXPECT_TRUE(parsed->imports.empty());
}

TEST(PeFeatures, ImportNamesHoldNoMoreThanTheFile) {
  // 60,000 thunks that all point at one name of 1,000 bytes.
  PeLayout shape;
  shape.imports.assign(60000, "B");
  shape.imports[0] = std::string(1000, 'V');
  std::string image = make_pe(shape);
  // The image has no sections, so the descriptor lies at 320 and the lookup table follows its 40
  // bytes at 360.
  const std::size_t lookup = ((0x58 + 224 + 15) & ~std::size_t{15}) + 40;
  // Copies the first 4-byte entry over all the others. The narrow layout is needed for this step
  // of 4.
  for (std::size_t i = 1; i < shape.imports.size(); ++i) image.replace(lookup + i * 4, 4, image, lookup, 4);

  const auto parsed = pe::parse(bytes_of(image));
  ASSERT_TRUE(parsed);
  ASSERT_EQ(parsed->imports.size(), 60000u);
  EXPECT_EQ(parsed->imports[0], shape.imports[0]);
  std::size_t held = 0;
  for (const std::string& name : parsed->imports) held += name.size();
  // Whole copies would take 60,000 × 1,000 = 60 million bytes from a file of about 480,000. All
  // entries are still reported, but their text together is bounded by the file's length.
  EXPECT_LE(held, image.size());
}

}  // namespace
}  // namespace app_lib::engine::pe_features
