#include "engine/pe/features.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

#include "engine/pe/reader.h"
#include "lib/shared.h"
#include "platform/fs.h"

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

float section_entropy(const pe::Section& s, std::span<const std::uint8_t> bytes) {
  const std::uint64_t length = bytes.size();
  if (s.raw_offset >= length || s.raw_size == 0) return 0.0f;
  const std::uint64_t end = std::min<std::uint64_t>(length, std::uint64_t{s.raw_offset} + s.raw_size);
  return normalized_entropy(bytes.subspan(s.raw_offset, end - s.raw_offset));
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
  if (bytes.empty()) return 0.0f;
  std::array<std::uint64_t, 256> counts{};
  for (std::uint8_t b : bytes) ++counts[b];
  double entropy = 0.0;
  const double total = static_cast<double>(bytes.size());
  for (std::uint64_t c : counts) {
    if (c == 0) continue;
    const double p = static_cast<double>(c) / total;
    entropy -= p * std::log2(p);
  }
  return static_cast<float>(entropy / 8.0);
}

std::optional<PeFeatures> extract_from_bytes(std::span<const std::uint8_t> bytes) {
  if (bytes.size() < 64 || is_kernel_image(bytes)) return std::nullopt;
  auto parsed = pe::parse(bytes);
  if (!parsed) return std::nullopt;
  const pe::Image& image = *parsed;
  const float length = static_cast<float>(bytes.size());

  PeFeatures f;
  auto& v = f.values;
  v[0] = at_most_one(std::log(length) / 25.0f);
  v[1] = normalized_entropy(bytes);

  std::vector<float> entropies;
  entropies.reserve(image.sections.size());
  for (const pe::Section& s : image.sections) entropies.push_back(section_entropy(s, bytes));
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

std::optional<PeFeatures> extract(const std::filesystem::path& path) {
  auto file = platform::fs::ReadFile::open(path);
  if (!file) return std::nullopt;
  if (file->facts().size > kMaxFileBytes) return std::nullopt;
  std::vector<std::uint8_t> bytes;
  bytes.reserve(static_cast<std::size_t>(file->facts().size));
  std::array<std::uint8_t, 65536> buffer;
  for (;;) {
    auto got = file->read(buffer);
    if (!got) return std::nullopt;
    if (*got == 0) break;
    if (bytes.size() + *got > kMaxFileBytes) return std::nullopt;
    bytes.insert(bytes.end(), buffer.begin(), buffer.begin() + *got);
  }
  return extract_from_bytes(bytes);
}

}  // namespace app_lib::engine::pe_features
