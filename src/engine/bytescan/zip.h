// A zip archive read from bytes in memory or from a file on disk. Entries are
// opened by index and read to a cap, so a member that claims a small size but
// inflates without end is never held beyond the cap. Nothing here writes to the
// disk: an entry's name is only text.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace app_lib::engine::bytescan {

// A zip entry's raw name as text: the bytes themselves when they are valid
// UTF-8, otherwise read as code page 437 (the zip format's own).
std::expected<std::string, std::string> zip_entry_name(std::string_view raw);

class ZipEntry;

class ZipArchive {
 public:
  // Opens the archive over `bytes`, which must outlive it.
  static std::expected<ZipArchive, std::string> open(std::span<const std::uint8_t> bytes);
  // Opens the archive in the file at `path`, read in small buffered pieces as
  // the reader needs them (the file is never loaded whole).
  static std::expected<ZipArchive, std::string> open_file(const std::filesystem::path& path);

  ZipArchive(ZipArchive&&) noexcept;
  ZipArchive& operator=(ZipArchive&&) noexcept;
  ~ZipArchive();

  std::uint64_t entry_count() const;
  // Fails for encrypted entries, unsupported compression methods and damaged
  // headers.
  std::expected<ZipEntry, std::string> open_entry(std::uint64_t index) const;

 private:
  struct State;
  explicit ZipArchive(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

class ZipEntry {
 public:
  ZipEntry(ZipEntry&&) noexcept;
  ZipEntry& operator=(ZipEntry&&) noexcept;
  ~ZipEntry();

  // The name as stored, bytes unchanged.
  const std::string& raw_name() const { return raw_name_; }

  // Reads the decompressed bytes into `out`, at most `limit` of them. Fails
  // when the data is damaged (its checksum included); `out` then holds what
  // was read before the failure.
  std::expected<void, std::string> read(std::size_t limit, std::vector<std::uint8_t>& out);

 private:
  friend class ZipArchive;
  struct Handle;
  ZipEntry(std::unique_ptr<Handle> handle, std::string raw_name);
  std::unique_ptr<Handle> handle_;
  std::string raw_name_;
};

}  // namespace app_lib::engine::bytescan
