// The outer walk over a zip archive on disk: every member's decompressed bytes
// go to the byte scan, which judges them and walks archives nested in them.
// The walk's one record bounds the whole walk, nested archives included, in
// entries, bytes, member size and time. A member's name is only ever text
// handed to the byte scan; nothing is written to the disk.
#include <chrono>

#include "engine/bytescan/zip.h"
#include "engine/scanner/file_check.h"
#include "platform/fs.h"

namespace app_lib::engine::scanner {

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

  yara::walk_zip_members(record, *archive, context, 1);
  return record;
}

}  // namespace app_lib::engine::scanner
