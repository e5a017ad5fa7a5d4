// Writes arbitrary bytes to a file named like a zip archive and walks it as the
// per-file check does, so the archive reader over a file on disk (its seeks,
// short reads and the end-of-file search) sees hostile archives too.
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include "engine/hasher.h"
#include "engine/rules/builtin.h"
#include "engine/rules/engine.h"
#include "engine/scanner/file_check.h"

namespace {

const std::filesystem::path& work_folder() {
  static const auto made = [] {
    std::random_device seed;
    auto folder = std::filesystem::temp_directory_path() /
                  ("corvantis-zip-entries-fuzz-" + std::to_string(seed()) + std::to_string(seed()));
    std::filesystem::create_directories(folder);
    return folder;
  }();
  return made;
}

const app_lib::engine::yara::YaraEngine& engine() {
  static const auto made = app_lib::engine::yara::YaraEngine::create(work_folder() / "rules");
  return *made;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto archive = work_folder() / "input.zip";
  {
    std::ofstream out(archive, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  }
  app_lib::engine::yara::ByteScanContext context;
  context.known_hashes = {app_lib::engine::hasher::sha256_hex(app_lib::engine::yara::kEicarText)};
  context.engine = &engine();
  // Opened as a scan opens a file: a regular file only, read from that handle.
  const auto file = app_lib::engine::scanner::FileRef::by_path(archive).open();
  if (!file) std::abort();
  const auto record = app_lib::engine::scanner::scan_zip_entries(*file, context);
  if (record.entries_seen > app_lib::engine::yara::kMaxEntries + 1) std::abort();
  if (record.bytes_read > app_lib::engine::yara::kMaxBytesRead + 1) std::abort();
  // Nothing inside the archive may appear beside it.
  for (const auto& entry : std::filesystem::directory_iterator(work_folder())) {
    const auto name = entry.path().filename().string();
    if (name != "input.zip" && name != "rules") std::abort();
  }
  return 0;
}
