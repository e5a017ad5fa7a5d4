// Feeds arbitrary bytes to the byte scan as a zip archive's contents, with the
// built-in rules loaded, so member reading, name decoding, nesting and the
// walk's limits all see hostile archives.
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <span>

#include "engine/bytescan/byte_scan.h"
#include "engine/hasher.h"
#include "engine/rules/builtin.h"
#include "engine/rules/engine.h"

namespace {

const app_lib::engine::yara::YaraEngine& engine() {
  static const auto made = [] {
    const auto folder = std::filesystem::temp_directory_path() / "corvantis-zip-members-fuzz";
    return app_lib::engine::yara::YaraEngine::create(folder);
  }();
  return *made;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  app_lib::engine::yara::ByteScanContext context;
  context.known_hashes = {app_lib::engine::hasher::sha256_hex(app_lib::engine::yara::kEicarText)};
  context.engine = &engine();
  app_lib::engine::yara::ArchiveScan record;
  app_lib::engine::yara::scan_zip_members(record, std::span<const std::uint8_t>(data, size), context, 1);
  if (record.entries_seen > app_lib::engine::yara::kMaxEntries + 1) std::abort();
  if (record.bytes_read > app_lib::engine::yara::kMaxBytesRead + 1) std::abort();
  return 0;
}
