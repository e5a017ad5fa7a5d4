// The outer walk over a zip archive on disk, read from the handle the per-file
// check opened and checked: every member's decompressed bytes
// go to the byte scan, which judges them and walks archives nested in them.
// The walk's one record bounds the whole walk, nested archives included, in
// entries, bytes, member size and time. A member's name is only ever text
// handed to the byte scan; nothing is written to the disk.
#include <chrono>

#include "engine/bytescan/zip.h"
#include "engine/scanner/file_check.h"
#include "platform/fs/fs.h"

namespace app_lib::engine::scanner {

yara::ArchiveScan scan_zip_entries(const platform::fs::ReadFile& file, const yara::ByteScanContext& context) {
  yara::ArchiveScan record;
  record.started = std::chrono::steady_clock::now();
  // The archive is the file as big as it was when it was opened and checked.
  auto archive = bytescan::ZipArchive::open_file(file, file.facts().size, yara::kMaxListedEntries);
  if (!archive) {
    record.complete = false;
    return record;
  }
  yara::walk_zip_members(record, *archive, context, 1);
  return record;
}

}  // namespace app_lib::engine::scanner
