// Builds small zip archives in memory for tests: stored or deflated members,
// folder entries, and members marked as encrypted.
#pragma once

#include <zlib.h>

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace app_lib::engine::testing {

// Members are collected first and laid out only by bytes(), which writes a local header, name and
// data for each member, then the central directory, then the end record that points back to it.
// bytes() changes nothing in the object, so it can be called again after more calls of add().
class ZipMaker {
 public:
  enum class Method { stored, deflated };

  ZipMaker& add(std::string name, std::string_view data, Method method = Method::stored,
                bool encrypted = false) {
    Entry e;
    e.name = std::move(name);
    // The checksum and the size describe the data before compression, so both are taken from the
    // input and not from what is stored.
    e.crc = static_cast<std::uint32_t>(
        crc32(0, reinterpret_cast<const Bytef*>(data.data()), static_cast<uInt>(data.size())));
    e.size = static_cast<std::uint32_t>(data.size());
    e.method = method == Method::stored ? 0 : 8;
    // Only the flag bit is set: the data of an "encrypted" member is written as it is.
    e.flags = encrypted ? 1 : 0;
    e.data = method == Method::stored ? std::string(data) : deflate_raw(data);
    entries_.push_back(std::move(e));
    return *this;
  }
  // The slash at the end of the name marks the entry as a folder.
  ZipMaker& folder(std::string name) { return add(std::move(name) + "/", ""); }

  std::string bytes() const {
    std::string out, central;
    for (const Entry& e : entries_) {
      // Taken before the local header is appended, because the central entry must point to the
      // header's start. A first member "a" with 5 stored bytes takes 30 + 1 + 5 bytes, so the
      // second one's offset is 36.
      const auto offset = static_cast<std::uint32_t>(out.size());
      u32(out, 0x04034b50);
      shared_fields(out, e);
      out += e.name;
      out += e.data;

      u32(central, 0x02014b50);
      u16(central, 20);
      shared_fields(central, e);
      u16(central, 0);
      u16(central, 0);
      u16(central, 0);
      u32(central, 0);
      u32(central, offset);
      central += e.name;
    }
    const auto central_at = static_cast<std::uint32_t>(out.size());
    out += central;
    u32(out, 0x06054b50);
    u16(out, 0);
    u16(out, 0);
    u16(out, static_cast<std::uint16_t>(entries_.size()));
    u16(out, static_cast<std::uint16_t>(entries_.size()));
    u32(out, static_cast<std::uint32_t>(central.size()));
    u32(out, central_at);
    u16(out, 0);
    return out;
  }

 private:
  struct Entry {
    std::string name, data;
    std::uint32_t crc = 0, size = 0;
    std::uint16_t method = 0, flags = 0;
  };

  // Low byte first on every host, as zip requires: 0x0102 becomes the bytes 02 01.
  static void u16(std::string& out, std::uint16_t v) {
    out += static_cast<char>(v & 0xFF);
    out += static_cast<char>(v >> 8);
  }
  static void u32(std::string& out, std::uint32_t v) {
    u16(out, static_cast<std::uint16_t>(v & 0xFFFF));
    u16(out, static_cast<std::uint16_t>(v >> 16));
  }
  // The fields that the local header and the central directory entry share,
  // from "version needed" to "extra field length" (no extra field).
  static void shared_fields(std::string& out, const Entry& e) {
    u16(out, 20);
    u16(out, e.flags);
    u16(out, e.method);
    u16(out, 0);
    u16(out, 0x21);
    u32(out, e.crc);
    u32(out, static_cast<std::uint32_t>(e.data.size()));
    u32(out, e.size);
    u16(out, static_cast<std::uint16_t>(e.name.size()));
    u16(out, 0);
  }
  static std::string deflate_raw(std::string_view data) {
    z_stream s{};
    // Negative window bits give a bare deflate stream without zlib's header and trailer, the form
    // zip members hold.
    if (deflateInit2(&s, 9, Z_DEFLATED, -15, 9, Z_DEFAULT_STRATEGY) != Z_OK)
      throw std::runtime_error("deflate");
    // Room for the worst case lets one deflate call with Z_FINISH complete the stream; the string
    // is then cut to the bytes produced.
    std::string out(deflateBound(&s, static_cast<uLong>(data.size())), '\0');
    s.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    s.avail_in = static_cast<uInt>(data.size());
    s.next_out = reinterpret_cast<Bytef*>(out.data());
    s.avail_out = static_cast<uInt>(out.size());
    deflate(&s, Z_FINISH);
    out.resize(s.total_out);
    deflateEnd(&s);
    return out;
  }

  std::vector<Entry> entries_;
};

}  // namespace app_lib::engine::testing
