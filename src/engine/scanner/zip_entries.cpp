// The outer walk over a zip archive on disk: every member's decompressed bytes
// go to the byte scan, which judges them and walks archives nested in them.
// The walk's one record bounds the whole walk, nested archives included, in
// entries, bytes, member size and time. A member's name is only ever text
// handed to the byte scan; nothing is written to the disk.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <vector>

#include "engine/bytescan/zip.h"
#include "engine/scanner/file_check.h"
#include "lib/shared.h"
#include "platform/fs.h"

namespace app_lib::engine::scanner {
namespace {

bool out_of_time(const yara::ArchiveScan& record) {
  return std::chrono::steady_clock::now() - record.started > yara::kWalkBudget;
}

}  // namespace

yara::ArchiveScan scan_zip_entries(const std::filesystem::path& path, const yara::ByteScanContext& context) {
  // Only a regular file is opened (never through a link, never a fifo or a
  // device that would block the reader).
  if (!platform::fs::ReadFile::open(path)) {
    yara::ArchiveScan failed;
    failed.complete = false;
    return failed;
  }

  yara::ArchiveScan record;
  record.started = std::chrono::steady_clock::now();
  auto archive = bytescan::ZipArchive::open_file(path);
  if (!archive) {
    record.complete = false;
    return record;
  }

  const std::uint64_t count = archive->entry_count();
  std::vector<std::uint8_t> member;
  for (std::uint64_t index = 0; index < count; ++index) {
    if (record.detection) break;
    if (++record.entries_seen > yara::kMaxEntries) {
      record.complete = false;
      break;
    }
    if (record.bytes_read > yara::kMaxBytesRead - 1) {
      record.complete = false;
      break;
    }
    if (out_of_time(record)) {
      record.complete = false;
      break;
    }
    auto entry = archive->open_entry(index);
    if (!entry) {
      record.complete = false;
      continue;
    }
    const std::string& raw = entry->raw_name();
    if (!raw.empty() && (raw.back() == '/' || raw.back() == '\\')) continue;
    const std::string name = bytescan::zip_entry_name(raw).value_or(std::string());

    const std::uint64_t cap = std::min(yara::kMaxMemberBytes, yara::kMaxBytesRead - record.bytes_read);
    auto read = entry->read(static_cast<std::size_t>(cap + 1), member);
    record.bytes_read += member.size();
    if (!read || member.size() > cap) {
      record.complete = false;
      continue;
    }
    yara::scan_bytes(record, name, member, context, 1);
  }
  return record;
}

}  // namespace app_lib::engine::scanner
