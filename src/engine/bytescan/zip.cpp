/*
 * Opens zip archives with libzip over bytes in memory or an open file, but first reads the end
 * records itself and refuses an archive whose claims go over the caller's limit. Both openings
 * give check_end_records a small read function, then build a libzip source, pass it to open_source
 * and keep the resulting handle in ZipArchive::State. Opening an entry by index gives a ZipEntry
 * with its own libzip handle and raw name, but does not keep the archive alive. Failures travel
 * back as text in std::expected.
 */
#include "engine/bytescan/zip.h"

#include <zip.h>

#include <algorithm>
#include <array>
#include <cstring>

#include "base/shared.h"
#include "platform/fs/fs.h"

namespace app_lib::engine::bytescan {
namespace {

// Code page 437, bytes 0x80 to 0xFF.
constexpr std::array<char16_t, 128> kCp437High = {
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7, 0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE,
    0x00EC, 0x00C4, 0x00C5, 0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9, 0x00FF, 0x00D6,
    0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192, 0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA,
    0x00BA, 0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB, 0x2591, 0x2592, 0x2593, 0x2502,
    0x2524, 0x2561, 0x2562, 0x2556, 0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510, 0x2514,
    0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F, 0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550,
    0x256C, 0x2567, 0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B, 0x256A, 0x2518, 0x250C,
    0x2588, 0x2584, 0x258C, 0x2590, 0x2580, 0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4,
    0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6, 0x03B5, 0x2229, 0x2261, 0x00B1, 0x2265, 0x2264, 0x2320,
    0x2321, 0x00F7, 0x2248, 0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0};

constexpr std::uint32_t kEndSignature = 0x06054b50;
constexpr std::uint32_t kZip64EndSignature = 0x06064b50;
constexpr std::uint32_t kZip64LocatorSignature = 0x07064b50;
constexpr std::size_t kEndBytes = 22;
constexpr std::size_t kZip64LocatorBytes = 20;
constexpr std::size_t kZip64EndBytes = 56;
constexpr std::size_t kMaxCommentBytes = 65535;

// Builds the value from the lowest byte up, so the bytes 34 12 give 0x1234. The caller makes sure
// that at + width stays inside the span.
std::uint64_t little_endian(std::span<const std::uint8_t> bytes, std::size_t at, std::size_t width) {
  std::uint64_t value = 0;
  for (std::size_t i = 0; i < width; ++i) value |= std::uint64_t{bytes[at + i]} << (8 * i);
  return value;
}

std::string refused(std::uint64_t entries, std::uint64_t directory) {
  return "The archive lists " + std::to_string(entries) + " entries in a directory of " +
         std::to_string(directory) + " bytes, more than are read";
}

// The text belongs to the error object, so it is copied; callers must ask for it before
// zip_error_fini.
std::string error_text(zip_error_t* error) {
  const char* text = zip_error_strerror(error);
  return text ? std::string(text) : std::string("unknown zip error");
}

}  // namespace

std::expected<void, std::string> check_end_records(
    std::uint64_t size, const std::function<std::size_t(std::uint64_t, std::span<std::uint8_t>)>& read_at,
    std::uint64_t max_entries) {
  const std::uint64_t max_directory = max_entries * kCentralBytesPerEntry;
  // The end record is among the last 22 bytes plus a comment of at most
  // 65,535. Every place that looks like one is tested, so no choice between
  // two of them lets a claim past the limits through.
  const auto tail_size =
      static_cast<std::size_t>(std::min<std::uint64_t>(size, kEndBytes + kMaxCommentBytes));
  std::vector<std::uint8_t> tail(tail_size);
  const std::uint64_t tail_at = size - tail_size;
  tail.resize(read_at(tail_at, tail));
  // Too short for an end record means no claim to judge. Success here does not say the data is a
  // zip archive; libzip decides that on opening.
  if (tail.size() < kEndBytes) return {};
  // Walks backwards from the last place where a whole 22-byte record fits. The test comes before
  // the decrement, so offset 0 is still looked at: a tail of 22 bytes starts at 1 and tests just
  // offset 0.
  for (std::size_t at = tail.size() - kEndBytes + 1; at-- > 0;) {
    if (little_endian(tail, at, 4) != kEndSignature) continue;
    // The record holds two counts, the entries on this disk and in all; the larger is taken so
    // neither can understate the other.
    std::uint64_t entries = std::max(little_endian(tail, at + 8, 2), little_endian(tail, at + 10, 2));
    std::uint64_t directory = little_endian(tail, at + 12, 4);
    // A field of all ones says "see the zip64 record", which then gives it.
    const bool entries_deferred = entries == 0xffff;
    const bool directory_deferred = directory == 0xffffffff;
    // A zip64 locator right before the record points at the zip64 end
    // record, whose counts are the ones a reader takes.
    const std::uint64_t record_at = tail_at + at;
    if (record_at >= kZip64LocatorBytes) {
      std::array<std::uint8_t, kZip64LocatorBytes> locator{};
      // The locator is read from the archive and not from the tail, because it can lie in front of
      // it: with a comment of 65,535 bytes the end record starts at the tail's first byte.
      if (read_at(record_at - kZip64LocatorBytes, locator) == locator.size() &&
          little_endian(locator, 0, 4) == kZip64LocatorSignature) {
        std::array<std::uint8_t, kZip64EndBytes> end64{};
        const std::uint64_t end64_at = little_endian(locator, 8, 8);
        if (end64_at < size && read_at(end64_at, end64) == end64.size() &&
            little_endian(end64, 0, 4) == kZip64EndSignature) {
          const std::uint64_t entries64 = std::max(little_endian(end64, 24, 8), little_endian(end64, 32, 8));
          const std::uint64_t directory64 = little_endian(end64, 40, 8);
          // A deferred field takes the zip64 number even when it is smaller; otherwise the larger
          // of the two counts. A classic count of 10 beside a zip64 count of 5,000,000 gives
          // 5,000,000, and 65,535 beside 70,000 gives 70,000.
          entries = entries_deferred ? entries64 : std::max(entries, entries64);
          directory = directory_deferred ? directory64 : std::max(directory, directory64);
        }
      }
    }
    // Claims equal to the limits pass. One candidate over them refuses the archive, even if its
    // signature only happens to stand inside the comment.
    if (entries > max_entries || directory > max_directory)
      return std::unexpected(refused(entries, directory));
  }
  return {};
}

std::expected<std::string, std::string> zip_entry_name(std::string_view raw) {
  if (text::decode_utf8(raw)) return std::string(raw);
  std::string out;
  out.reserve(raw.size() * 2);
  for (char ch : raw) {
    const auto b = static_cast<std::uint8_t>(ch);
    // Bytes below 0x80 keep their value; the rest index the table from 0x80, so byte 0x81 takes
    // element 1, U+00FC. The table covers all 128 high bytes, so no byte fails.
    text::append_utf8(out, b < 0x80 ? char32_t{b} : char32_t{kCp437High[b - 0x80]});
  }
  return out;
}

// The bytes of an open file as a zip source: a fixed length (the size the file
// had when it was checked), read at offsets, so a file that grows or moves its
// position meanwhile changes nothing the reader sees.
struct FileSource {
  const platform::fs::ReadFile* file = nullptr;
  std::uint64_t size = 0;
  std::uint64_t offset = 0;
  zip_error_t error{};

  // libzip drives the source through this one function; what data and length mean depends on the
  // command. A failing command stores its reason in error and returns -1.
  static zip_int64_t callback(void* state, void* data, zip_uint64_t length, zip_source_cmd_t command) {
    auto& self = *static_cast<FileSource*>(state);
    switch (command) {
      case ZIP_SOURCE_OPEN:
        self.offset = 0;
        return 0;
      case ZIP_SOURCE_READ: {
        // The inner minimum keeps the subtraction from wrapping. With size 100 and offset 90, a
        // request for 64 bytes is cut to 10; at the end it becomes 0, which libzip takes as end of
        // data.
        const std::uint64_t left = self.size - std::min(self.offset, self.size);
        const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(length, left));
        auto got =
            self.file->read_at(self.offset, std::span<std::uint8_t>(static_cast<std::uint8_t*>(data), want));
        if (!got) {
          zip_error_set(&self.error, ZIP_ER_READ, got.error().os_code.value_or(0));
          return -1;
        }
        self.offset += *got;
        return static_cast<zip_int64_t>(*got);
      }
      case ZIP_SOURCE_CLOSE:
        return 0;
      case ZIP_SOURCE_STAT: {
        if (length < sizeof(zip_stat_t)) {
          zip_error_set(&self.error, ZIP_ER_INVAL, 0);
          return -1;
        }
        auto* st = static_cast<zip_stat_t*>(data);
        zip_stat_init(st);
        st->size = self.size;
        st->valid |= ZIP_STAT_SIZE;
        return sizeof(zip_stat_t);
      }
      case ZIP_SOURCE_ERROR:
        return zip_error_to_data(&self.error, data, length);
      // State owns this object; freeing it here would free it twice.
      case ZIP_SOURCE_FREE:
        return 0;
      case ZIP_SOURCE_SEEK: {
        const zip_int64_t to =
            zip_source_seek_compute_offset(self.offset, self.size, data, length, &self.error);
        if (to < 0) return -1;
        self.offset = static_cast<std::uint64_t>(to);
        return 0;
      }
      case ZIP_SOURCE_TELL:
        return static_cast<zip_int64_t>(self.offset);
      case ZIP_SOURCE_SUPPORTS:
        // Names the commands the switch answers; -1 ends the argument list. Seek and tell must be
        // among them, since libzip needs a seekable source to open an archive.
        return zip_source_make_command_bitmap(ZIP_SOURCE_OPEN, ZIP_SOURCE_READ, ZIP_SOURCE_CLOSE,
                                              ZIP_SOURCE_STAT, ZIP_SOURCE_ERROR, ZIP_SOURCE_FREE,
                                              ZIP_SOURCE_SEEK, ZIP_SOURCE_TELL, ZIP_SOURCE_SUPPORTS, -1);
      default:
        zip_error_set(&self.error, ZIP_ER_OPNOTSUPP, 0);
        return -1;
    }
  }
};

// Holds what one open archive needs. The destructor body discards the archive while source still
// exists, because libzip calls back into FileSource as it closes; members are destroyed only after
// the body.
struct ZipArchive::State {
  std::unique_ptr<FileSource> source;  // the file's, when the archive is one
  zip_t* archive = nullptr;
  ~State() {
    if (archive) zip_discard(archive);
    if (source) zip_error_fini(&source->error);
  }
};

struct ZipEntry::Handle {
  zip_file_t* file = nullptr;
  ~Handle() {
    if (file) zip_fclose(file);
  }
};

ZipArchive::ZipArchive(std::unique_ptr<State> state) : state_(std::move(state)) {}
ZipArchive::ZipArchive(ZipArchive&&) noexcept = default;
ZipArchive& ZipArchive::operator=(ZipArchive&&) noexcept = default;
ZipArchive::~ZipArchive() = default;

namespace {
// Ends error on every path, so a caller must not use or end it afterwards.
std::expected<zip_t*, std::string> open_source(zip_source_t* source, zip_error_t& error) {
  // Opens the archive over a source made just before; the source is the
  // archive's from then on, or freed here when the archive does not open.
  if (!source) {
    std::string text = error_text(&error);
    zip_error_fini(&error);
    return std::unexpected(std::move(text));
  }
  zip_t* archive = zip_open_from_source(source, ZIP_RDONLY, &error);
  if (!archive) {
    // libzip takes the source over only when the opening succeeds, so a failed one must free it.
    zip_source_free(source);
    std::string text = error_text(&error);
    zip_error_fini(&error);
    return std::unexpected(std::move(text));
  }
  zip_error_fini(&error);
  return archive;
}
}  // namespace

std::expected<ZipArchive, std::string> ZipArchive::open(std::span<const std::uint8_t> bytes,
                                                        std::uint64_t max_entries) {
  // An empty buffer would open as a new, empty archive; it is no archive.
  if (bytes.empty()) return std::unexpected(std::string("Not a zip archive"));
  auto claims = check_end_records(
      bytes.size(),
      [&](std::uint64_t at, std::span<std::uint8_t> out) {
        const auto n = static_cast<std::size_t>(
            std::min<std::uint64_t>(out.size(), bytes.size() - std::min<std::uint64_t>(at, bytes.size())));
        if (n > 0) std::memcpy(out.data(), bytes.data() + at, n);
        return n;
      },
      max_entries);
  if (!claims) return std::unexpected(std::move(claims.error()));
  zip_error_t error;
  zip_error_init(&error);
  // The 0 tells libzip not to free the buffer, which stays the caller's.
  zip_source_t* source = zip_source_buffer_create(bytes.data(), bytes.size(), 0, &error);
  auto archive = open_source(source, error);
  if (!archive) return std::unexpected(std::move(archive.error()));
  auto state = std::make_unique<State>();
  state->archive = *archive;
  return ZipArchive(std::move(state));
}

std::expected<ZipArchive, std::string> ZipArchive::open_file(const platform::fs::ReadFile& file,
                                                             std::uint64_t size, std::uint64_t max_entries) {
  // As with bytes in memory: an empty file would open as a new, empty archive.
  if (size == 0) return std::unexpected(std::string("Not a zip archive"));
  auto claims = check_end_records(
      size,
      [&](std::uint64_t at, std::span<std::uint8_t> out) -> std::size_t {
        if (at >= size) return 0;
        auto got = file.read_at(
            at, out.first(static_cast<std::size_t>(std::min<std::uint64_t>(out.size(), size - at))));
        return got ? *got : 0;
      },
      max_entries);
  if (!claims) return std::unexpected(std::move(claims.error()));
  auto state = std::make_unique<State>();
  // The callback keeps a raw pointer to this object. It lives on the heap, so its address stays
  // the same when the ZipArchive is moved.
  state->source = std::make_unique<FileSource>();
  state->source->file = &file;
  state->source->size = size;
  zip_error_init(&state->source->error);
  zip_error_t error;
  zip_error_init(&error);
  zip_source_t* source = zip_source_function_create(&FileSource::callback, state->source.get(), &error);
  auto archive = open_source(source, error);
  if (!archive) return std::unexpected(std::move(archive.error()));
  state->archive = *archive;
  return ZipArchive(std::move(state));
}

std::uint64_t ZipArchive::entry_count() const {
  const zip_int64_t n = zip_get_num_entries(state_->archive, 0);
  return n < 0 ? 0 : static_cast<std::uint64_t>(n);
}

std::expected<ZipEntry, std::string> ZipArchive::open_entry(std::uint64_t index) const {
  zip_file_t* file = zip_fopen_index(state_->archive, index, 0);
  if (!file) return std::unexpected(error_text(zip_get_error(state_->archive)));
  auto handle = std::make_unique<ZipEntry::Handle>();
  handle->file = file;
  // The raw flag keeps libzip from converting the name. The text belongs to the archive, so it is
  // copied, and a missing name becomes an empty one.
  const char* name = zip_get_name(state_->archive, index, ZIP_FL_ENC_RAW);
  return ZipEntry(std::move(handle), name ? std::string(name) : std::string());
}

ZipEntry::ZipEntry(std::unique_ptr<Handle> handle, std::string raw_name)
    : handle_(std::move(handle)), raw_name_(std::move(raw_name)) {}
ZipEntry::ZipEntry(ZipEntry&&) noexcept = default;
ZipEntry& ZipEntry::operator=(ZipEntry&&) noexcept = default;
ZipEntry::~ZipEntry() = default;

// Goes on from where the previous call on this entry stopped, since the handle keeps the position,
// while out starts empty each time. When out comes back with exactly limit bytes, more data may
// follow.
std::expected<void, std::string> ZipEntry::read(std::size_t limit, std::vector<std::uint8_t>& out) {
  out.clear();
  std::array<std::uint8_t, 65536> buffer;
  while (out.size() < limit) {
    // With a limit of 100,000 and a first read that fills the buffer, the second request is 34,464
    // bytes, so out cannot pass the limit.
    const std::size_t want = std::min(buffer.size(), limit - out.size());
    const zip_int64_t got = zip_fread(handle_->file, buffer.data(), want);
    if (got < 0) return std::unexpected(error_text(zip_file_get_error(handle_->file)));
    if (got == 0) break;
    out.insert(out.end(), buffer.begin(), buffer.begin() + got);
  }
  return {};
}

}  // namespace app_lib::engine::bytescan
