/*
 * Turns the text of the mount table into `Mount` records and finds the mount point a path belongs
 * to. `read` loads the text and hands it to `parse`, which splits it into lines and words and
 * undoes the escapes; `mount_point_of` works on the parsed list alone and asks nothing of the
 * disk.
 */
#include "platform/fs/mount_table.h"

#include <iterator>

#include "platform/fs/fs.h"

namespace app_lib::platform::mounts {

namespace {

// The table of a computer with many containers or bind mounts stays far
// below this.
constexpr std::size_t kLargestTable = std::size_t{16} << 20;

// The blank-separated words of a line.
std::vector<std::string_view> words_of(std::string_view line) {
  std::vector<std::string_view> out;
  std::size_t at = 0;
  while (at < line.size()) {
    // Without a further blank, find gives npos and min turns it into the line's end; `end > at`
    // drops the empty words between doubled blanks.
    const std::size_t end = std::min(line.find(' ', at), line.size());
    if (end > at) out.push_back(line.substr(at, end - at));
    at = end + 1;
  }
  return out;
}

}  // namespace

std::string unescape_field(std::string_view field) {
  std::string out;
  for (std::size_t i = 0; i < field.size(); ++i) {
    if (field[i] == '\\' && i + 3 < field.size()) {
      const auto digits = field.substr(i + 1, 3);
      if (digits.find_first_not_of("01234567") == std::string_view::npos) {
        // Three octal digits make one byte: "\040" is 0<<6 | 4<<3 | 0 = 32, a blank.
        out.push_back(
            static_cast<char>(((digits[0] - '0') << 6) | ((digits[1] - '0') << 3) | (digits[2] - '0')));
        i += 3;
        continue;
      }
    }
    out.push_back(field[i]);
  }
  return out;
}

std::vector<Mount> parse(std::string_view table) {
  std::vector<Mount> out;
  while (!table.empty()) {
    const std::size_t end = table.find('\n');
    const std::string_view line = table.substr(0, end);
    table = end == std::string_view::npos ? std::string_view() : table.substr(end + 1);
    const auto words = words_of(line);
    // Six fixed fields, the optional tags, "-", then type, source and options.
    if (words.size() < 8) continue;
    // The number of tags varies, so "-" is searched from word 6 on: in "25 30 8:1 / /data rw
    // shared:1 - ext4 /dev/sda1 rw" it is word 7, the type word 8 and the source word 9.
    std::size_t dash = 6;
    while (dash < words.size() && words[dash] != "-") ++dash;
    if (dash + 2 >= words.size()) continue;
    out.push_back(Mount{std::string(words[2]), unescape_field(words[3]), unescape_field(words[4]),
                        std::string(words[dash + 1]), unescape_field(words[dash + 2])});
  }
  return out;
}

std::vector<Mount> read(const std::filesystem::path& table) {
  auto text = fs::read_text_up_to(table, kLargestTable);
  // A table cut short could end in half a line: none is better than a wrong one.
  if (!text || text->size() > kLargestTable) return {};
  return parse(*text);
}

std::filesystem::path mount_point_of(std::span<const Mount> table, const std::filesystem::path& path) {
  // Whole components are compared, so /srv/data does not hold /srv/database.
  const auto inside = [&](const std::filesystem::path& point) {
    auto p = path.begin();
    for (const auto& part : point) {
      if (part.empty()) continue;
      if (p == path.end() || *p != part) return false;
      ++p;
    }
    return true;
  };
  std::filesystem::path best;
  std::size_t best_depth = 0;
  for (const auto& mount : table) {
    const std::filesystem::path point = std::filesystem::path(mount.mount_point).lexically_normal();
    if (!point.is_absolute() || !inside(point)) continue;
    const auto depth = static_cast<std::size_t>(std::distance(point.begin(), point.end()));
    // "/" has depth 1 and /srv depth 2; the `>=` lets a later mount on the same point win.
    if (best.empty() || depth >= best_depth) {
      best = point;
      best_depth = depth;
    }
  }
  return best;
}

}  // namespace app_lib::platform::mounts
