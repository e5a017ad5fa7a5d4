#include "platform/packages/auto_updates.h"

#include <algorithm>
#include <array>
#include <system_error>

#include "base/shared.h"
#include "platform/fs/fs.h"
#include "platform/packages/installed_packages.h"

namespace app_lib::platform::auto_updates {

namespace {

// A configuration file or the package database's status is read up to this.
constexpr std::size_t kMostConfigBytes = 1u << 20;
constexpr std::size_t kMostStatusBytes = 64u << 20;

struct Token {
  enum Kind { Word, Open, Close, End } kind;
  std::string text;
};

// APT's configuration text as words (bare or quoted), "{", "}" and ";", with
// "//" and "#" line comments and "/* */" comments dropped; "#clear" is kept as
// the word "#clear" (its own statement).
std::vector<Token> tokens_of(std::string_view text) {
  std::vector<Token> out;
  std::size_t i = 0;
  const auto blank = [](char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v';
  };
  while (i < text.size()) {
    const char c = text[i];
    if (blank(c)) {
      ++i;
    } else if (text.substr(i).starts_with("//")) {
      i = std::min(text.size(), text.find('\n', i));
    } else if (text.substr(i).starts_with("/*")) {
      const auto end = text.find("*/", i + 2);
      i = end == std::string_view::npos ? text.size() : end + 2;
    } else if (c == '#') {
      if (text.substr(i).starts_with("#clear") && (i + 6 == text.size() || blank(text[i + 6]))) {
        out.push_back({Token::Word, "#clear"});
        i += 6;
      } else {
        // "#include" and plain comments: the rest of the line.
        i = std::min(text.size(), text.find('\n', i));
      }
    } else if (c == '{') {
      out.push_back({Token::Open, {}});
      ++i;
    } else if (c == '}') {
      out.push_back({Token::Close, {}});
      ++i;
    } else if (c == ';') {
      out.push_back({Token::End, {}});
      ++i;
    } else if (c == '"') {
      const auto end = text.find('"', i + 1);
      const auto stop = end == std::string_view::npos ? text.size() : end;
      out.push_back({Token::Word, std::string(text.substr(i + 1, stop - i - 1))});
      i = stop == text.size() ? stop : stop + 1;
    } else {
      const auto start = i;
      while (i < text.size() && !blank(text[i]) && text[i] != '{' && text[i] != '}' && text[i] != ';' &&
             text[i] != '"')
        ++i;
      out.push_back({Token::Word, std::string(text.substr(start, i - start))});
    }
  }
  return out;
}

std::string joined_key(const std::vector<std::string>& scopes, std::string_view name) {
  std::string key;
  for (const auto& s : scopes) key += s + "::";
  key += name;
  return text::ascii_lower(key);
}

// Whether any of `names` below `root` is there (a dangling link counts).
bool any_exists(const std::filesystem::path& root, std::initializer_list<std::string_view> names) {
  std::error_code ec;
  return std::any_of(names.begin(), names.end(), [&](std::string_view n) {
    return std::filesystem::exists(std::filesystem::symlink_status(root / n, ec));
  });
}

Timer timer_below(const std::filesystem::path& root) {
  constexpr std::string_view kUnit = "apt-daily-upgrade.timer";
  std::error_code ec;
  const auto local = root / "etc/systemd/system" / kUnit;
  if (std::filesystem::is_symlink(local, ec)) {
    const auto target = std::filesystem::read_symlink(local, ec);
    if (!ec && target == "/dev/null") return Timer::Masked;
  }
  const bool unit = any_exists(
      root, {"etc/systemd/system/apt-daily-upgrade.timer", "lib/systemd/system/apt-daily-upgrade.timer",
             "usr/lib/systemd/system/apt-daily-upgrade.timer"});
  if (!unit) return Timer::Missing;
  return any_exists(root, {"etc/systemd/system/timers.target.wants/apt-daily-upgrade.timer"})
             ? Timer::Enabled
             : Timer::Disabled;
}

}  // namespace

void apply_apt_config(std::string_view text, std::string_view key, std::optional<std::string>& value) {
  const auto wanted = text::ascii_lower(key);
  const auto tokens = tokens_of(text);
  std::vector<std::string> scopes;
  std::size_t i = 0;
  while (i < tokens.size()) {
    const auto& t = tokens[i];
    if (t.kind == Token::Close) {
      if (!scopes.empty()) scopes.pop_back();
      ++i;
      continue;
    }
    if (t.kind != Token::Word) {
      ++i;
      continue;
    }
    if (t.text == "#clear") {
      // "#clear A::B;" forgets A::B and everything below it.
      if (i + 1 < tokens.size() && tokens[i + 1].kind == Token::Word) {
        const auto cleared = joined_key(scopes, tokens[i + 1].text);
        if (wanted == cleared || wanted.starts_with(cleared + "::")) value.reset();
        i += 2;
      } else {
        ++i;
      }
      continue;
    }
    const bool has_next = i + 1 < tokens.size();
    if (has_next && tokens[i + 1].kind == Token::Open) {
      scopes.push_back(t.text);
      i += 2;
      continue;
    }
    if (has_next && tokens[i + 1].kind == Token::Word) {
      // "Name value;": the value of the full name.
      if (joined_key(scopes, t.text) == wanted) value = tokens[i + 1].text;
      i += 2;
      continue;
    }
    // A list item or a name without a value: nothing to set.
    ++i;
  }
}

std::vector<std::string> apt_parts_order(std::vector<std::string> names) {
  // Dir::Ignore-Files-Silently as APT sets it, and names with other letters,
  // which APT skips with a notice.
  constexpr std::array<std::string_view, 6> kSkipped = {".disabled", ".bak",         ".save",
                                                        ".orig",     ".distUpgrade", "~"};
  std::erase_if(names, [&](const std::string& n) {
    if (n.empty()) return true;
    if (n.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789_-.") !=
        std::string::npos)
      return true;
    if (n.find(".dpkg-") != std::string::npos || n.find(".ucf-") != std::string::npos) return true;
    return std::any_of(kSkipped.begin(), kSkipped.end(), [&](std::string_view s) { return n.ends_with(s); });
  });
  std::sort(names.begin(), names.end());
  return names;
}

bool periodic_on(const std::optional<std::string>& value) {
  if (!value) return false;
  std::string_view v = text::trim_ascii(*value);
  if (v.empty()) return false;
  // "0", "0d", "00h": an interval of nothing, the job off.
  if (v.size() > 1 && std::string_view("smhd").find(v.back()) != std::string_view::npos) v.remove_suffix(1);
  return v.find_first_not_of('0') != std::string_view::npos;
}

Settings read(const std::filesystem::path& root) {
  Settings out;
  if (auto status = fs::read_text_up_to(root / "var/lib/dpkg/status", kMostStatusBytes);
      status && status->size() <= kMostStatusBytes) {
    const auto packages = installed_packages::read_dpkg_status(*status);
    out.installed =
        std::any_of(packages.begin(), packages.end(), [](const installed_packages::HostPackage& p) {
          return p.id == "unattended-upgrades" || p.id.starts_with("unattended-upgrades:");
        });
  }
  std::vector<std::filesystem::path> files;
  std::error_code ec;
  const auto parts = root / "etc/apt/apt.conf.d";
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(parts, ec))
    names.push_back(entry.path().filename().string());
  for (const auto& name : apt_parts_order(std::move(names))) files.push_back(parts / name);
  files.push_back(root / "etc/apt/apt.conf");
  for (const auto& file : files) {
    auto text = fs::read_text_up_to(file, kMostConfigBytes);
    if (!text || text->size() > kMostConfigBytes) continue;
    apply_apt_config(*text, "APT::Periodic::Update-Package-Lists", out.update_lists);
    apply_apt_config(*text, "APT::Periodic::Unattended-Upgrade", out.unattended_upgrade);
  }
  out.timer = timer_below(root);
  return out;
}

}  // namespace app_lib::platform::auto_updates
