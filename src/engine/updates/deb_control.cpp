/*
 * Walks a package held in memory through its nested layers: the ar members, an optional gzip
 * stream and a tar, down to the control file's text, from which three fields are taken.
 * read_deb_control runs the steps in that order and passes on the first error text it meets. The
 * steps hand each other views into the caller's bytes or into one unpacked buffer, so both must
 * outlive the walk; the control text and the fields are copies.
 */
#include "engine/updates/deb_control.h"

#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "base/shared.h"
#include "platform/process/tool_lines.h"

namespace app_lib::updates {

namespace deb_control_detail {

constexpr std::string_view kArMagic = "!<arch>\n";
// Of these 60 bytes the reader uses the name at 0 to 15, the decimal size at 48 to 57 and the two
// closing bytes at 58.
constexpr std::size_t kArHeader = 60;
// A package holds three members; the control archive is the second.
constexpr int kMostMembers = 8;
constexpr std::size_t kTarBlock = 512;

std::string_view as_text(std::span<const std::uint8_t> bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

// A decimal (ar) or octal (tar) field: digits after optional blanks, up to a
// blank or NUL.
std::optional<std::uint64_t> number_field(std::string_view field, unsigned base) {
  std::size_t i = 0;
  while (i < field.size() && field[i] == ' ') ++i;
  std::uint64_t value = 0;
  std::size_t digits = 0;
  // Whatever follows the first blank or NUL is not looked at, so "12 34" reads as 12.
  for (; i < field.size() && field[i] != ' ' && field[i] != '\0'; ++i, ++digits) {
    const char c = field[i];
    if (c < '0' || c >= static_cast<char>('0' + base)) return std::nullopt;
    // Tests for overflow before multiplying. In base 10 a value of 1844674407370955161 may still
    // take the digit 5, which gives UINT64_MAX, but not the digit 6.
    if (value > (UINT64_MAX - static_cast<std::uint64_t>(c - '0')) / base) return std::nullopt;
    value = value * base + static_cast<std::uint64_t>(c - '0');
  }
  // A field of blanks alone is refused rather than read as zero.
  if (digits == 0) return std::nullopt;
  return value;
}

// The name is a copy, but data is a view into the package's bytes and is valid only as long as
// they are.
struct Member {
  std::string name;
  std::span<const std::uint8_t> data;
};

std::expected<Member, std::string> control_member(std::span<const std::uint8_t> bytes) {
  if (!as_text(bytes).starts_with(kArMagic)) return std::unexpected(std::string("it is not an ar archive"));
  std::size_t at = kArMagic.size();
  for (int n = 0; n < kMostMembers && at < bytes.size(); ++n) {
    if (bytes.size() - at < kArHeader) break;
    const auto header = as_text(bytes.subspan(at, kArHeader));
    if (header.substr(58, 2) != "`\n") return std::unexpected(std::string("a member's header is damaged"));
    const auto size = number_field(header.substr(48, 10), 10);
    // Stepping over the header first makes the next line's subtraction the count of bytes left for
    // data. It cannot wrap, as a whole header was there.
    at += kArHeader;
    if (!size || *size > bytes.size() - at) return std::unexpected(std::string("a member runs past the end"));
    std::string name(text::trim_ascii(header.substr(0, 16)));
    if (name.ends_with('/')) name.pop_back();
    const auto data = bytes.subspan(at, static_cast<std::size_t>(*size));
    // Matching the prefix returns a "control.tar.xz" too, so that the caller can name that form in
    // its error.
    if (name.starts_with("control.tar")) return Member{std::move(name), data};
    // Members start at even offsets: a size of 5 moves on by 6. After an odd last member without
    // its pad byte this lands one past the end, which the loop's condition catches before anything
    // is subtracted.
    at += static_cast<std::size_t>(*size) + (*size % 2);
  }
  return std::unexpected(std::string("it has no control archive"));
}

std::expected<std::vector<std::uint8_t>, std::string> gunzip(std::span<const std::uint8_t> packed) {
  z_stream z{};
  // Adding 16 to the window bits makes zlib expect a gzip header and trailer; a bare zlib stream
  // is an error.
  if (inflateInit2(&z, 16 + MAX_WBITS) != Z_OK) return std::unexpected(std::string("gzip could not start"));
  std::vector<std::uint8_t> out;
  std::vector<std::uint8_t> piece(65536);
  z.next_in = const_cast<Bytef*>(packed.data());
  // zlib counts its input in 32 bits, so the size is capped before the cast, which would otherwise
  // wrap.
  z.avail_in = static_cast<uInt>(std::min<std::size_t>(packed.size(), UINT32_MAX));
  int status = Z_OK;
  while (status != Z_STREAM_END) {
    z.next_out = piece.data();
    z.avail_out = static_cast<uInt>(piece.size());
    status = inflate(&z, Z_NO_FLUSH);
    if (status != Z_OK && status != Z_STREAM_END) {
      inflateEnd(&z);
      return std::unexpected(std::string("its control archive does not unpack"));
    }
    const std::size_t got = piece.size() - z.avail_out;
    // Checked before the append, so out never grows past the cap, and at most one 64 KiB piece is
    // unpacked beyond it.
    if (out.size() + got > kMostControlArchive) {
      inflateEnd(&z);
      return std::unexpected(std::string("its control archive is too large"));
    }
    out.insert(out.end(), piece.begin(), piece.begin() + static_cast<std::ptrdiff_t>(got));
    // No input left, nothing gained and no end of stream: the data stopped early.
    if (status == Z_OK && got == 0 && z.avail_in == 0) {
      inflateEnd(&z);
      return std::unexpected(std::string("its control archive is cut short"));
    }
  }
  inflateEnd(&z);
  return out;
}

std::expected<std::string, std::string> control_file(std::span<const std::uint8_t> tar) {
  // The subtraction cannot wrap, because at never passes tar.size(): a header is stepped over only
  // when a whole block is there, and the data only after the block count is tested below.
  for (std::size_t at = 0; tar.size() - at >= kTarBlock;) {
    const auto header = as_text(tar.subspan(at, kTarBlock));
    if (header.find_first_not_of('\0') == std::string_view::npos) break;  // the archive's end
    std::string_view name = header.substr(0, 100);
    // A name that fills all 100 bytes has no NUL; find then gives npos and the whole field is
    // kept.
    name = name.substr(0, name.find('\0'));
    const auto size = number_field(header.substr(124, 12), 8);
    const char type = header[156];
    at += kTarBlock;
    if (!size || *size > tar.size() - at)
      return std::unexpected(std::string("its control archive is damaged"));
    // Type '0' or NUL marks a regular file, so a directory or link called "control" is passed
    // over.
    if ((name == "./control" || name == "control") && (type == '0' || type == '\0')) {
      if (*size > kMostControlFile) return std::unexpected(std::string("its control file is too large"));
      return std::string(as_text(tar.subspan(at, static_cast<std::size_t>(*size))));
    }
    // Data is padded to whole blocks: 700 bytes take (700 + 511) / 512 = 2 blocks, and an empty
    // file takes none.
    const std::uint64_t blocks = (*size + kTarBlock - 1) / kTarBlock;
    if (blocks > (tar.size() - at) / kTarBlock) break;
    at += static_cast<std::size_t>(blocks * kTarBlock);
  }
  return std::unexpected(std::string("its control archive holds no control file"));
}

}  // namespace deb_control_detail

namespace dcd = deb_control_detail;

DebControl control_fields(std::string_view text) {
  DebControl out;
  // The callback returns nothing and so cannot end the walk; once done is set, later lines still
  // arrive and are dropped.
  platform::each_line(text, [&, done = false](std::string_view line) mutable {
    if (done) return;
    if (text::trim_ascii(line).empty()) {
      // A blank line ends the paragraph only after one of the three fields was found, so leading
      // blank lines do no harm.
      done = !out.package.empty() || !out.version.empty() || !out.architecture.empty();
      return;
    }
    // A continued line belongs to the field above it. front() is valid here because empty lines
    // have already returned.
    if (line.front() == ' ' || line.front() == '\t') return;
    const auto colon = line.find(':');
    if (colon == std::string_view::npos) return;
    const auto key = text::ascii_lower(line.substr(0, colon));
    // The split is at the first colon only, so "Version: 1:2.0" keeps its epoch and gives "1:2.0".
    const std::string value(text::trim_ascii(line.substr(colon + 1)));
    // The first value that is not empty wins; a repeated field does not replace it.
    if (key == "package" && out.package.empty())
      out.package = value;
    else if (key == "version" && out.version.empty())
      out.version = value;
    else if (key == "architecture" && out.architecture.empty())
      out.architecture = value;
  });
  return out;
}

std::expected<DebControl, std::string> read_deb_control(std::span<const std::uint8_t> bytes) {
  auto member = dcd::control_member(bytes);
  if (!member) return std::unexpected(member.error());
  // Declared outside the branch that fills it, since tar may view it until control_file has
  // returned.
  std::vector<std::uint8_t> unpacked;
  std::span<const std::uint8_t> tar = member->data;
  if (member->name == "control.tar.gz") {
    auto got = dcd::gunzip(member->data);
    if (!got) return std::unexpected(got.error());
    unpacked = std::move(*got);
    tar = unpacked;
  } else if (member->name != "control.tar") {
    // This program's packages carry their control archive as it is or
    // gzip-compressed; another form is not read.
    return std::unexpected("its control archive is packed as " + text::lossy_utf8(member->name) +
                           ", which Corvantis does not read");
  } else if (tar.size() > kMostControlArchive) {
    // A tar that is not compressed skips gunzip and its cap, so the same limit is applied here.
    return std::unexpected(std::string("its control archive is too large"));
  }
  auto control = dcd::control_file(tar);
  if (!control) return std::unexpected(control.error());
  auto fields = control_fields(*control);
  if (fields.package.empty() || fields.version.empty() || fields.architecture.empty())
    return std::unexpected(
        std::string("its control file does not name its package, version and architecture"));
  return fields;
}

}  // namespace app_lib::updates
