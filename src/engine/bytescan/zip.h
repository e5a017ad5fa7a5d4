// A zip archive read from bytes in memory or from a file already open. Entries
// are opened by index and read to a cap, so a member that claims a small size
// but inflates without end is never held beyond the cap. Before the reader
// reads the central directory, the end records (the classic one and the zip64
// one) are read for the number of entries and the directory's size they claim,
// and an archive that claims more than the caller will take up is refused, so
// an archive of a million empty entries costs no more than reading its end.
// Nothing here writes to the disk: an entry's name is only text.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace app_lib::platform::fs {
class ReadFile;
}

namespace app_lib::engine::bytescan {

// The central directory bytes allowed for each entry an archive may list: well
// above what names of ordinary length take.
inline constexpr std::uint64_t kCentralBytesPerEntry = 512;

// What the end records of an archive of `size` bytes claim; `read_at` fills
// a buffer from an offset of the archive (short only at its end). Fails when
// some end record claims more than `max_entries` entries or a central
// directory over `max_entries` x kCentralBytesPerEntry bytes.
std::expected<void, std::string> check_end_records(
    std::uint64_t size, const std::function<std::size_t(std::uint64_t, std::span<std::uint8_t>)>& read_at,
    std::uint64_t max_entries);

// A zip entry's raw name as text: the bytes themselves when they are valid
// UTF-8, otherwise read as code page 437 (the zip format's own).
std::expected<std::string, std::string> zip_entry_name(std::string_view raw);

class ZipEntry;

class ZipArchive {
 public:
  // Opens the archive over `bytes`, which must outlive it, when its end
  // records claim at most `max_entries` entries.
  static std::expected<ZipArchive, std::string> open(std::span<const std::uint8_t> bytes,
                                                     std::uint64_t max_entries);
  // Opens the archive in the open file, which must outlive it, as `open`
  // does. Only its first `size` bytes (the size it had when it was checked)
  // are the archive; they are read in pieces as the reader needs them, never
  // loaded whole.
  static std::expected<ZipArchive, std::string> open_file(const platform::fs::ReadFile& file,
                                                          std::uint64_t size, std::uint64_t max_entries);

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
