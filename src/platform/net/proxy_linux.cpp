/*
 * Keeps the computer-wide proxy setting in one JSON file below the program's root folder. Reader
 * and writer take the path from machine_setting_path and the field table from the RecordInfo
 * specialisation, so what one writes the other finds and parses. A file that doesn't exist reads
 * as a default MachineSetting, while other failures come back as text naming the path.
 */
#include "platform/net/proxy.h"

#include <cerrno>
#include <cstdint>
#include <system_error>
#include <tuple>
#include <vector>

#include <fmt/format.h>

#include "base/records/record.h"
#include "platform/fs/fs.h"
#include "platform/system/paths.h"

template <>
struct app_lib::codec::RecordInfo<app_lib::platform::proxy::MachineSetting> {
  using T = app_lib::platform::proxy::MachineSetting;
  static constexpr std::string_view name = "MachineSetting";
  // These strings are the keys in the stored file, so renaming one leaves settings already on disk
  // unmatched.
  static constexpr auto fields =
      std::tuple{field("access_type", &T::access_type), field("proxy", &T::proxy, kOmitEmpty),
                 field("bypass", &T::bypass, kOmitEmpty)};
};

namespace app_lib::platform::proxy {

namespace {

constexpr std::size_t kMaxSettingBytes = 64 * 1024;

std::string shown(const std::filesystem::path& path) {
  return path.string();
}

}  // namespace

std::filesystem::path machine_setting_path() {
  return folders().root / "proxy" / "winhttp.json";
}

std::expected<MachineSetting, std::string> read_machine_setting() {
  const auto path = machine_setting_path();
  auto file = fs::ReadFile::open(path);
  if (!file) {
    // Only a missing file counts as "nothing set". Other open errors, such as a refused
    // permission, are reported, so a caller can't mistake an unreadable setting for an absent one.
    if (file.error().os_code == ENOENT) return MachineSetting{};
    return std::unexpected(fmt::format("could not read {}: {}", shown(path), file.error().display()));
  }
  // One byte more than the limit tells a file that is too large.
  std::string text;
  std::vector<std::uint8_t> buffer(kMaxSettingBytes + 1);
  std::size_t filled = 0;
  while (filled < buffer.size()) {
    // A read may return fewer bytes than asked, so each one continues at the filled offset until
    // the end of the file (0) or a full buffer.
    auto n = file->read(std::span<std::uint8_t>(buffer.data() + filled, buffer.size() - filled));
    if (!n) return std::unexpected(fmt::format("could not read {}: {}", shown(path), n.error().display()));
    if (*n == 0) break;
    filled += *n;
  }
  // A file of exactly 65536 bytes passes; one of 65537 or more fills the buffer and is refused
  // before any parsing.
  if (filled > kMaxSettingBytes) {
    return std::unexpected(
        fmt::format("could not read {}: it is over {} bytes", shown(path), kMaxSettingBytes));
  }
  text.assign(reinterpret_cast<const char*>(buffer.data()), filled);
  json::Limits limits;
  limits.max_bytes = kMaxSettingBytes;
  auto setting = codec::from_text<MachineSetting>(text, limits);
  if (!setting) {
    return std::unexpected(
        fmt::format("{} is not a proxy setting: {}", shown(path), setting.error().display()));
  }
  return *setting;
}

std::expected<void, std::string> write_machine_setting(const MachineSetting& setting) {
  const auto path = machine_setting_path();
  std::error_code ec;
  // An existing folder is no error here, so only the first write has to make it.
  std::filesystem::create_directories(path.parent_path(), ec);
  if (ec)
    return std::unexpected(fmt::format("could not make {}: {}", shown(path.parent_path()), ec.message()));
  if (auto done = fs::replace_file(path, codec::to_text(setting)); !done) {
    return std::unexpected(fmt::format("could not write {}: {}", shown(path), done.error().display()));
  }
  // Every account may read the computer's proxy setting; only the owner writes it.
  std::filesystem::permissions(path,
                               std::filesystem::perms::owner_read | std::filesystem::perms::owner_write |
                                   std::filesystem::perms::group_read | std::filesystem::perms::others_read,
                               ec);
  // By now the new content is in place, so this error means the access rights were not set, not
  // that the old setting is still there.
  if (ec) return std::unexpected(fmt::format("could not write {}: {}", shown(path), ec.message()));
  return {};
}

}  // namespace app_lib::platform::proxy
