#include "engine/pe/features.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

#include "base/shared.h"
#include "engine/pe/reader.h"

namespace app_lib::engine::pe_features {
namespace {

constexpr std::array<std::string_view, 20> kSuspiciousImports = {
    "VirtualAlloc",         "VirtualProtect",
    "WriteProcessMemory",   "CreateRemoteThread",
    "NtUnmapViewOfSection", "SetWindowsHookEx",
    "GetAsyncKeyState",     "InternetOpen",
    "URLDownloadToFile",    "WinExec",
    "ShellExecute",         "RegSetValueEx",
    "CryptEncrypt",         "IsDebuggerPresent",
    "GetTickCount",         "OpenProcess",
    "ReadProcessMemory",    "AdjustTokenPrivileges",
    "LookupPrivilegeValue", "CreateService"};

constexpr std::array<std::string_view, 9> kStandardSections = {".text",  ".data",  ".rdata", ".bss",  ".rsrc",
                                                               ".reloc", ".idata", ".edata", ".pdata"};

constexpr std::uint32_t kMemExecute = 0x20000000;
constexpr std::uint32_t kMemWrite = 0x80000000;

float at_most_one(float v) {
  return std::min(v, 1.0f);
}
float clamp01(float v) {
  return std::clamp(v, 0.0f, 1.0f);
}

// The 8 raw name bytes as text, NULs kept.
std::string raw_name(const pe::Section& s) {
  return text::lossy_utf8(std::string_view(reinterpret_cast<const char*>(s.name.data()), s.name.size()));
}

// The raw name with trailing NULs removed, lower-cased.
std::string clean_name(const pe::Section& s) {
  std::string name = raw_name(s);
  while (!name.empty() && name.back() == '\0') name.pop_back();
  return text::lower_case(name);
}

using Counts = std::array<std::int64_t, 256>;
using KeptCounts = std::array<std::uint32_t, 256>;  // files are under 4 GiB

float entropy_of_counts(const Counts& counts, std::uint64_t total) {
  if (total == 0) return 0.0f;
  double entropy = 0.0;
  const double length = static_cast<double>(total);
  for (std::int64_t c : counts) {
    if (c == 0) continue;
    const double p = static_cast<double>(c) / length;
    entropy -= p * std::log2(p);
  }
  return static_cast<float>(entropy / 8.0);
}

void add_counts(Counts& counts, std::span<const std::uint8_t> bytes, std::int64_t sign) {
  for (std::uint8_t b : bytes) counts[b] += sign;
}

// The byte range a section's entropy is measured over: from its raw offset up
// to the end of its raw data or of the file; empty when it has no bytes there.
struct Range {
  std::uint64_t begin = 0;
  std::uint64_t end = 0;
};

Range range_of(const pe::Section& s, std::uint64_t length) {
  if (s.raw_offset >= length || s.raw_size == 0) return {};
  return {s.raw_offset, std::min<std::uint64_t>(length, std::uint64_t{s.raw_offset} + s.raw_size)};
}

// The whole file's entropy and every section's, from exact byte counts. The
// section ranges may overlap without limit (a hostile table lists 65,535
// sections over the whole file), so no range is counted byte by byte: one
// pass over the file takes the running counts at the block edges the ranges
// need, and a range's counts are the difference of the counts at the edges
// nearest its ends, mended by the bytes between each end and its edge (at
// most half a block). The work is the file's length plus, per section, one
// block and 256 subtractions.
struct Entropies {
  float whole = 0.0f;
  std::vector<float> sections;
};

Entropies entropies_of(const std::vector<pe::Section>& sections, std::span<const std::uint8_t> bytes) {
  const std::uint64_t length = bytes.size();
  // Blocks grow with the file so that at most about 8,192 edges are kept.
  const std::uint64_t block = std::max<std::uint64_t>(512, (length + 8191) / 8192);
  auto nearest_edge = [&](std::uint64_t at) {
    const std::uint64_t below = at / block * block;
    const std::uint64_t above = std::min(below + block, length);
    return at - below <= above - at ? below : above;
  };

  std::vector<Range> ranges;
  ranges.reserve(sections.size());
  std::vector<std::uint64_t> edges{length};
  for (const pe::Section& s : sections) {
    const Range r = range_of(s, length);
    ranges.push_back(r);
    if (r.begin == r.end) continue;
    edges.push_back(nearest_edge(r.begin));
    edges.push_back(nearest_edge(r.end));
  }
  std::sort(edges.begin(), edges.end());
  edges.erase(std::unique(edges.begin(), edges.end()), edges.end());

  // Running counts at each edge, in one pass.
  std::vector<KeptCounts> at_edge(edges.size());
  Counts running{};
  std::uint64_t done = 0;
  for (std::size_t k = 0; k < edges.size(); ++k) {
    add_counts(running, bytes.subspan(done, edges[k] - done), 1);
    done = edges[k];
    for (std::size_t v = 0; v < 256; ++v) at_edge[k][v] = static_cast<std::uint32_t>(running[v]);
  }
  auto counts_at = [&](std::uint64_t at) -> const KeptCounts& {
    const auto k = std::lower_bound(edges.begin(), edges.end(), nearest_edge(at)) - edges.begin();
    return at_edge[static_cast<std::size_t>(k)];
  };
  // Moves counts taken at the edge nearest `at` to `at` itself.
  auto mend = [&](Counts& counts, std::uint64_t at, std::int64_t sign) {
    const std::uint64_t edge = nearest_edge(at);
    if (edge <= at) {
      add_counts(counts, bytes.subspan(edge, at - edge), sign);
    } else {
      add_counts(counts, bytes.subspan(at, edge - at), -sign);
    }
  };

  Entropies out;
  out.whole = entropy_of_counts(running, length);
  out.sections.reserve(ranges.size());
  for (const Range& r : ranges) {
    if (r.begin == r.end) {
      out.sections.push_back(0.0f);
      continue;
    }
    const KeptCounts& after = counts_at(r.end);
    const KeptCounts& before = counts_at(r.begin);
    Counts counts;
    for (std::size_t v = 0; v < 256; ++v) counts[v] = std::int64_t{after[v]} - before[v];
    mend(counts, r.end, 1);
    mend(counts, r.begin, -1);
    out.sections.push_back(entropy_of_counts(counts, r.end - r.begin));
  }
  return out;
}

// Linux kernel images carry a PE header of their own; they are no programs.
bool is_kernel_image(std::span<const std::uint8_t> b) {
  auto mark = [&](std::size_t at, std::string_view text) {
    return at + text.size() <= b.size() && std::equal(text.begin(), text.end(), b.begin() + at);
  };
  return (b.size() > 517 && mark(514, "HdrS")) || mark(56, "ARMd");
}

}  // namespace

float normalized_entropy(std::span<const std::uint8_t> bytes) {
  Counts counts{};
  add_counts(counts, bytes, 1);
  return entropy_of_counts(counts, bytes.size());
}

std::optional<PeFeatures> extract(std::span<const std::uint8_t> bytes) {
  if (bytes.size() < 64 || bytes.size() > kMaxFileBytes || is_kernel_image(bytes)) return std::nullopt;
  auto parsed = pe::parse(bytes);
  if (!parsed) return std::nullopt;
  const pe::Image& image = *parsed;
  const float length = static_cast<float>(bytes.size());

  PeFeatures f;
  auto& v = f.values;
  v[0] = at_most_one(std::log(length) / 25.0f);
  const Entropies measured = entropies_of(image.sections, bytes);
  v[1] = measured.whole;
  const std::vector<float>& entropies = measured.sections;
  float lowest = std::numeric_limits<float>::infinity();
  float highest = -std::numeric_limits<float>::infinity();
  float sum = 0.0f;
  for (float e : entropies) {
    lowest = std::min(lowest, e);
    highest = std::max(highest, e);
    sum += e;
  }
  const float sections = static_cast<float>(image.sections.size());
  v[2] = at_most_one(sections / 20.0f);
  v[3] = clamp01(lowest);
  v[4] = clamp01(highest);
  v[5] = entropies.empty() ? 0.0f : sum / sections;
  v[6] = at_most_one(static_cast<float>(image.imports.size()) / 500.0f);
  v[7] = at_most_one(static_cast<float>(image.export_count) / 100.0f);
  v[8] = image.optional_header && image.optional_header->magic == 0x20b ? 1.0f : 0.0f;
  v[9] = image.has_resources ? 1.0f : 0.0f;
  v[10] = image.has_tls ? 1.0f : 0.0f;
  v[11] = 0.0f;
  for (const pe::Section& s : image.sections) {
    if (raw_name(s).find(".reloc") != std::string::npos) {
      v[11] = 1.0f;
      break;
    }
  }
  if (image.optional_header) {
    v[12] = 1.0f;
    v[13] = at_most_one(static_cast<float>(image.optional_header->size_of_headers) / length);
    v[14] = at_most_one(static_cast<float>(image.optional_header->size_of_code) / length);
  }
  std::size_t writable_code = 0;
  for (const pe::Section& s : image.sections) {
    if ((s.characteristics & kMemExecute) && (s.characteristics & kMemWrite)) ++writable_code;
  }
  v[15] = at_most_one(static_cast<float>(writable_code) / 5.0f);
  std::size_t suspicious = 0;
  for (const std::string& name : image.imports) {
    for (std::string_view s : kSuspiciousImports) {
      if (name.find(s) != std::string::npos) {
        ++suspicious;
        break;
      }
    }
  }
  v[16] = at_most_one(static_cast<float>(suspicious) / 10.0f);
  std::size_t odd_names = 0;
  for (const pe::Section& s : image.sections) {
    const std::string name = clean_name(s);
    const bool standard = std::any_of(kStandardSections.begin(), kStandardSections.end(),
                                      [&](std::string_view prefix) { return name.starts_with(prefix); });
    if (!standard) ++odd_names;
  }
  v[17] = at_most_one(static_cast<float>(odd_names) / std::max(sections, 1.0f));
  std::uint32_t resource_bytes = 0;  // wraps past 2^32 - 1, as the sum of 32-bit sizes does
  for (const pe::Section& s : image.sections) {
    if (raw_name(s).find(".rsrc") != std::string::npos) resource_bytes += s.raw_size;
  }
  v[18] = at_most_one(static_cast<float>(resource_bytes) / length);
  if (image.optional_header && !image.sections.empty()) {
    const pe::Section& first = image.sections.front();
    const std::uint64_t first_end = std::uint64_t{first.virtual_address} + first.virtual_size;
    v[19] = image.optional_header->entry_point >= first_end ? 1.0f : 0.0f;
  }
  f.is_dotnet = image.optional_header && image.has_clr_header;
  return f;
}

}  // namespace app_lib::engine::pe_features
