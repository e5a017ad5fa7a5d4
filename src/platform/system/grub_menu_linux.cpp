/*
 * Reads GRUB's menu and environment block into a Menu, and rewrites the block to set or clear the
 * one-time entry. read_menu hands grub.cfg's text to menu_of, which splits entry lines with
 * words_of, and takes next_entry from grubenv with env_value. set_next_entry reads the old block,
 * has env_with build a complete new one, and swaps it in by rename. The parsers work on text alone
 * and no state is kept between calls.
 */
#include "platform/system/grub_menu.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <vector>

#include <fmt/format.h>

#include "base/shared.h"
#include "platform/fs/fs.h"

namespace app_lib::platform::grub {

namespace fs = std::filesystem;

namespace {

// 4 * 2^20 = 4194304 bytes; a larger grub.cfg is an error, so a cut menu is never parsed.
constexpr std::size_t kMostConfigBytes = 4u << 20;

// The file's text, nothing when it is not there; a link, a file that is not
// a regular one or one over `limit` bytes is an error.
std::expected<std::optional<std::string>, std::string> read_bounded(const fs::path& file, std::size_t limit) {
  auto text = platform::fs::read_text_up_to(file, limit);
  if (!text) {
    // Only a missing file counts as absent; other failures stay errors, so read_menu does not
    // mistake an unreadable menu for a computer without GRUB.
    if (text.error().os_code == ENOENT) return std::optional<std::string>();
    return std::unexpected(fmt::format("{} could not be read: {}", file.string(), text.error().display()));
  }
  if (text->size() > limit) return std::unexpected(fmt::format("{} is over {} bytes", file.string(), limit));
  return std::optional<std::string>(std::move(*text));
}

// The words of a menu line as the shell-like configuration quotes them:
// '...' literally, "..." with backslash escapes, bare words split at blanks.
std::vector<std::string> words_of(std::string_view line) {
  std::vector<std::string> out;
  std::size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
    // A brace ends the line only where a word would start; inside a word, as in ${x}, it is kept.
    if (i >= line.size() || line[i] == '{' || line[i] == '#') break;
    std::string word;
    // Quoted and bare pieces that touch form one word: a'b c'd gives "ab cd".
    while (i < line.size() && line[i] != ' ' && line[i] != '\t') {
      const char c = line[i];
      if (c == '\'') {
        const auto end = line.find('\'', i + 1);
        word.append(line.substr(i + 1, end == std::string_view::npos ? std::string_view::npos : end - i - 1));
        i = end == std::string_view::npos ? line.size() : end + 1;
      } else if (c == '"') {
        ++i;
        while (i < line.size() && line[i] != '"') {
          if (line[i] == '\\' && i + 1 < line.size()) ++i;
          word.push_back(line[i++]);
        }
        // Steps over the closing quote. Without one, i ends one past the size, which the "<" and
        // ">=" tests still treat as the end.
        ++i;
      } else if (c == '\\' && i + 1 < line.size()) {
        word.push_back(line[i + 1]);
        i += 2;
      } else {
        word.push_back(c);
        ++i;
      }
    }
    out.push_back(std::move(word));
  }
  return out;
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
  return s;
}

}  // namespace

fs::path folder() {
  if (const char* dir = std::getenv("CORVANTIS_GRUB_DIR"); dir && *dir) return dir;
  return "/boot/grub";
}

Menu menu_of(std::string_view config) {
  Menu m;
  m.found = true;
  int depth = 0;
  std::size_t at = 0;
  while (at < config.size()) {
    auto end = config.find('\n', at);
    if (end == std::string_view::npos) end = config.size();
    const auto line = trim(config.substr(at, end - at));
    at = end + 1;
    if (line.find("next_entry") != std::string_view::npos && line.find("default") != std::string_view::npos)
      m.starts_next_entry = true;
    // Tested before this line's own braces are counted, so an entry's opening brace does not hide
    // it. The first matching entry wins.
    if (depth == 0 && line.starts_with("menuentry") && !m.tester_id) {
      const auto words = words_of(line);
      if (words.size() >= 2) {
        const auto title = text::ascii_lower(words[1]);
        if (title.find("memtest") != std::string::npos || title.find("memory test") != std::string::npos) {
          m.tester_title = words[1];
          // The title serves as the id unless an id option follows: menuentry 'Memory test' --id
          // mt { gives the title "Memory test" and the id "mt".
          m.tester_id = words[1];
          for (std::size_t i = 2; i + 1 < words.size(); ++i) {
            if ((words[i] == "$menuentry_id_option" || words[i] == "--id") && !words[i + 1].empty()) {
              m.tester_id = words[i + 1];
              break;
            }
          }
        }
      }
    }
    // Entries inside a submenu are started by a longer name: only the
    // top-level ones count.
    for (char c : line) {
      // A submenu's brace raises depth to 1, so its entries are passed over until the closing one.
      // A stray closing brace cannot take depth below 0.
      if (c == '{') ++depth;
      if (c == '}' && depth > 0) --depth;
    }
  }
  return m;
}

std::optional<std::string> env_value(std::string_view block, std::string_view key) {
  std::size_t at = 0;
  while (at < block.size()) {
    auto end = block.find('\n', at);
    if (end == std::string_view::npos) end = block.size();
    const auto line = block.substr(at, end - at);
    at = end + 1;
    // The "=" must follow the key directly, so next_entry does not match a line such as
    // next_entry2=x.
    if (line.size() > key.size() && line.starts_with(key) && line[key.size()] == '=')
      return std::string(line.substr(key.size() + 1));
  }
  return std::nullopt;
}

std::expected<std::string, std::string> env_with(std::string_view block, std::string_view key,
                                                 const std::optional<std::string>& value) {
  // A line end inside the value would begin a second line in the block, and so set another
  // variable.
  if (value && value->find('\n') != std::string::npos)
    return std::unexpected(std::string("a value of GRUB's environment holds no line end"));
  std::string lines;
  std::size_t at = 0;
  while (at < block.size()) {
    auto end = block.find('\n', at);
    if (end == std::string_view::npos) break;  // the '#' padding after the last line
    const auto line = block.substr(at, end - at);
    at = end + 1;
    if (line.empty() || line.front() == '#') continue;
    // Drops each old line of the key, so the block ends up with one at most, or none when
    // clearing.
    if (line.starts_with(key) && line.size() > key.size() && line[key.size()] == '=') continue;
    lines.append(line).push_back('\n');
  }
  if (value) lines += fmt::format("{}={}\n", key, *value);
  std::string out(kEnvHeading);
  out += lines;
  // The heading takes 25 bytes, leaving 999 for lines. With next_entry=memtest86+ alone, 25 + 22 =
  // 47 bytes are used and 977 '#' follow.
  if (out.size() > kEnvSize) return std::unexpected(std::string("GRUB's environment block is full"));
  out.resize(kEnvSize, '#');
  return out;
}

std::expected<Menu, std::string> read_menu(const fs::path& grub_folder) {
  auto config = read_bounded(grub_folder / "grub.cfg", kMostConfigBytes);
  if (!config) return std::unexpected(config.error());
  if (!*config) return Menu{};
  Menu m = menu_of(**config);
  auto env = read_bounded(grub_folder / "grubenv", kEnvSize * 4);
  if (!env) return std::unexpected(env.error());
  if (*env) m.next_entry = env_value(**env, "next_entry");
  // "next_entry=" with nothing after it means no entry is set, the same as a missing line.
  if (m.next_entry && m.next_entry->empty()) m.next_entry.reset();
  return m;
}

std::expected<void, std::string> set_next_entry(const fs::path& grub_folder, const std::optional<std::string>& entry) {
  const auto file = grub_folder / "grubenv";
  auto old = read_bounded(file, kEnvSize * 4);
  if (!old) return std::unexpected(old.error());
  // A missing grubenv is treated as a block with the heading alone, so the file is then created.
  auto block = env_with(old->value_or(std::string(kEnvHeading)), "next_entry", entry);
  if (!block) return std::unexpected(block.error());
  // Kept in the same folder because a rename cannot cross file systems.
  const auto fresh = grub_folder / "grubenv.new";
  // O_TRUNC clears a leftover from an interrupted run; O_NOFOLLOW makes the open fail if the name
  // is a link.
  const int fd = ::open(fresh.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0644);
  if (fd < 0) return std::unexpected(fmt::format("{} could not be written: {}", fresh.string(), std::strerror(errno)));
  std::size_t written = 0;
  while (written < block->size()) {
    // write may take only part of the data, so the loop goes on from what was written.
    const auto n = ::write(fd, block->data() + written, block->size() - written);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    written += static_cast<std::size_t>(n);
  }
  // The data must reach the disk before the rename, or a power cut could leave grubenv replaced by
  // an incomplete block.
  const bool synced = written == block->size() && ::fsync(fd) == 0;
  ::close(fd);
  std::error_code ec;
  if (!synced) {
    fs::remove(fresh, ec);
    return std::unexpected(fmt::format("{} could not be written", fresh.string()));
  }
  // The rename replaces the old block in one step; until then a failure leaves it untouched.
  fs::rename(fresh, file, ec);
  if (ec) {
    fs::remove(fresh, ec);
    return std::unexpected(fmt::format("{} could not be replaced", file.string()));
  }
  return {};
}

}  // namespace app_lib::platform::grub
