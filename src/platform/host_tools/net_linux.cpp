/*
 * Answers the "net" commands for password rules, accounts and shares from this computer's settings
 * files. The entry point at the end picks a command by its first word and argument count, and
 * anything else prints the syntax. Files are looked up through host_file and host_text, so another
 * root applies to reads and writes alike. The parsing helpers return views into the text they were
 * given, so that text has to outlive them. The two commands that change something require root.
 */
#include <unistd.h>

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <filesystem>
#include <vector>

#include "base/shared.h"
#include "platform/fs/fs.h"
#include "platform/process/hidden_run.h"
#include "platform/host_tools/host_files.h"
#include "platform/host_tools/scripts.h"
#include "platform/system/paths.h"
#include "platform/registry/registry_store.h"

namespace app_lib::platform::host_tools {

namespace net_tool {

constexpr std::string_view kDone = "The command completed successfully.\n\n";
constexpr std::string_view kSyntax = "The syntax of this command is:\n\nNET\n    [ ACCOUNTS | SHARE | USER ]\n";
constexpr const char* kPwquality = "/etc/security/pwquality.conf";
constexpr const char* kGuestDropIn = "/etc/lightdm/lightdm.conf.d/50-corvantis-guest.conf";

std::string lower(std::string_view text) {
  return text::ascii_lower(text);
}

std::string_view trimmed(std::string_view text) {
  // The carriage return is trimmed too, so files with Windows line ends parse the same. A blank
  // text gives an empty view.
  const auto start = text.find_first_not_of(" \t\r");
  if (start == std::string_view::npos) return {};
  return text.substr(start, text.find_last_not_of(" \t\r") - start + 1);
}

std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> out;
  std::size_t start = 0;
  // Text that ends in a newline yields one more, empty line: "a\n" gives "a" and "". Empty text
  // gives a single empty line.
  while (start <= text.size()) {
    auto end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    out.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return out;
}

// The settings lines of a file: no blank lines, no comments.
std::vector<std::string_view> setting_lines(std::string_view text) {
  std::vector<std::string_view> out;
  for (auto line : lines_of(text)) {
    line = trimmed(line);
    if (!line.empty() && line.front() != '#' && line.front() != ';') out.push_back(line);
  }
  return out;
}

std::optional<unsigned> number(std::string_view text) {
  unsigned value = 0;
  // The whole text has to be a number: "8" is taken, while "8x", "-1", an empty text and a value
  // too large for unsigned all give nothing.
  auto [at, failed] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || failed != std::errc() || at != text.data() + text.size()) return std::nullopt;
  return value;
}

// The value of "NAME=VALUE" among a PAM line's words.
std::optional<unsigned> pam_argument(std::string_view line, std::string_view name) {
  std::size_t at = 0;
  while (at < line.size()) {
    const auto end = std::min(line.find_first_of(" \t", at), line.size());
    const auto word = line.substr(at, end - at);
    // The size test keeps the index of the "=" in range and skips the empty words that repeated
    // blanks produce. The first match decides, so "minlen=10" gives 10 and a bare "minlen=" gives
    // nothing.
    if (word.size() > name.size() && word.starts_with(name) && word[name.size()] == '=')
      return number(word.substr(name.size() + 1));
    at = end + 1;
  }
  return std::nullopt;
}

// The value of "name = value" in a key file; the last one counts.
std::optional<std::string> key_value(std::string_view text, std::string_view name) {
  std::optional<std::string> found;
  for (auto line : setting_lines(text)) {
    const auto eq = line.find('=');
    // Only the file's key is put in lower case, so the name must be passed in lower case.
    if (eq == std::string_view::npos || lower(trimmed(line.substr(0, eq))) != name) continue;
    found = std::string(trimmed(line.substr(eq + 1)));
  }
  return found;
}

// How the password stack decides a password's least length.
struct PasswordRules {
  bool stack = false;                 // a password stack was found
  bool quality = false;               // a quality module checks new passwords
  std::optional<unsigned> quality_arg;  // the module's own minlen= on its line
  std::optional<unsigned> unix_arg;     // pam_unix's minlen=
};

PasswordRules password_rules() {
  PasswordRules rules;
  // The two files are alternatives: the first one that can be read decides, and the break below
  // keeps the second from being mixed in.
  for (const char* file : {"/etc/pam.d/common-password", "/etc/pam.d/system-auth"}) {
    auto text = host_text(file);
    if (!text) continue;
    rules.stack = true;
    for (auto line : setting_lines(*text)) {
      if (!line.starts_with("password")) continue;
      if (line.find("pam_pwquality.so") != std::string_view::npos ||
          line.find("pam_cracklib.so") != std::string_view::npos) {
        rules.quality = true;
        // A later line with a length of its own replaces an earlier one; a line without it leaves
        // the earlier value standing.
        if (auto n = pam_argument(line, "minlen")) rules.quality_arg = n;
      } else if (line.find("pam_unix.so") != std::string_view::npos) {
        if (auto n = pam_argument(line, "minlen")) rules.unix_arg = n;
      }
    }
    break;
  }
  return rules;
}

std::optional<unsigned> least_password_length(const PasswordRules& rules) {
  if (!rules.stack) return std::nullopt;
  // pam_unix asks for 6 characters unless told otherwise; a quality module
  // asks for its own length (8 unless its settings say), and the longer wins.
  unsigned length = rules.unix_arg.value_or(6);
  if (rules.quality) {
    unsigned quality = 8;
    // A length on the module's line takes precedence over the settings file. Without one, "minlen
    // = 12" in the file gives max(6, 12) = 12, while "minlen = 4" still gives 6 from pam_unix's
    // default.
    if (rules.quality_arg) {
      quality = *rules.quality_arg;
    } else if (auto text = host_text(kPwquality)) {
      if (auto set = key_value(*text, "minlen"); set && number(*set)) quality = *number(*set);
    }
    length = std::max(length, quality);
  }
  return length;
}

std::string row(std::string_view label, std::string_view value) {
  return fmt::format("{:<54}{}\n", label, value);
}

int accounts(ToolIo& io) {
  const auto rules = password_rules();
  const auto length = least_password_length(rules);
  // Without a password stack there is no length to report, and the command ends before it prints a
  // partial table.
  if (!length) return not_on_this_computer("password rules this tool can read", io);
  const auto defs = host_text("/etc/login.defs").value_or("");
  // Looks up a day count in login.defs. The key must be followed by a blank or a tab, so a longer
  // key with the same beginning does not match. A count of 99999 or more is shown as the given
  // word: "PASS_MAX_DAYS 99999" prints "Unlimited". A line without a readable number is passed
  // over.
  const auto days = [&](std::string_view key, std::string_view none) {
    for (auto line : setting_lines(defs)) {
      if (!line.starts_with(key) || line.size() == key.size() || (line[key.size()] != ' ' && line[key.size()] != '\t'))
        continue;
      auto value = trimmed(line.substr(key.size()));
      if (auto n = number(value)) return *n >= 99999 ? std::string(none) : std::to_string(*n);
    }
    return std::string(none);
  };
  io.out += row("Force user logoff how long after time expires?:", "Never");
  io.out += row("Minimum password age (days):", days("PASS_MIN_DAYS", "0"));
  io.out += row("Maximum password age (days):", days("PASS_MAX_DAYS", "Unlimited"));
  io.out += row("Minimum password length:", std::to_string(*length));
  io.out += row("Length of password history maintained:", "None");
  io.out += kDone;
  return 0;
}

// Sets the quality module's least length in its settings file (the line
// replaced, or added when there is none).
int set_least_password_length(std::string_view value, ToolIo& io) {
  auto wanted = number(value);
  // The value is checked before the rights, so a malformed command shows the syntax to any user.
  if (!wanted || *wanted > 127) {
    io.out += kSyntax;
    return 1;
  }
  if (::geteuid() != 0) {
    io.out += kNeedsElevation;
    return 1;
  }
  const auto rules = password_rules();
  if (!rules.quality) return not_on_this_computer("password quality module to set a least length with", io);
  // The argument on the stack's line overrides the settings file, so writing the file would report
  // success and change nothing.
  if (rules.quality_arg) {
    io.out += "This computer sets the least password length on its password stack's line; change it there.\n";
    return 1;
  }
  const auto old = host_text(kPwquality).value_or("");
  std::string text;
  bool replaced = false;
  const auto all = lines_of(old);
  for (std::size_t i = 0; i < all.size(); ++i) {
    const auto line = all[i];
    // The empty piece after the final newline is no line of the file; copying it would add a blank
    // line on each run.
    if (i + 1 == all.size() && line.empty()) break;
    const auto t = trimmed(line);
    const auto eq = t.find('=');
    if (!replaced && !t.starts_with('#') && eq != std::string_view::npos && lower(trimmed(t.substr(0, eq))) == "minlen") {
      text += fmt::format("minlen = {}\n", *wanted);
      replaced = true;
      continue;
    }
    // Other lines, comments among them, are copied as they stand. Each gets a newline, even a last
    // line that had none.
    text += std::string(line) + "\n";
  }
  if (!replaced) text += fmt::format("minlen = {}\n", *wanted);
  std::error_code ec;
  std::filesystem::create_directories(host_file(kPwquality).parent_path(), ec);
  if (auto written = registry::store::replace_file(host_file(kPwquality), text, false); !written) {
    io.out += fmt::format("System error: {}\n", written.error().display());
    return 1;
  }
  io.out += kDone;
  return 0;
}

// Whether the account is one a person can sign in to: it exists, its
// password is not locked, it has not expired and its shell lets it in.
bool account_active(std::string_view name) {
  bool found = false;
  const auto passwd = host_text("/etc/passwd").value_or("");
  for (auto line : lines_of(passwd)) {
    // The colon is part of the comparison, so "guest" does not match an account named "guest2".
    if (!line.starts_with(std::string(name) + ":")) continue;
    found = true;
    // The shell is the last field of a passwd line, hence the search from the end.
    const auto shell = trimmed(line.substr(line.rfind(':') + 1));
    if (shell.ends_with("nologin") || shell.ends_with("/false")) return false;
  }
  if (!found) return false;
  const auto shadow = host_text("/etc/shadow").value_or("");
  for (auto line : lines_of(shadow)) {
    if (!line.starts_with(std::string(name) + ":")) continue;
    std::vector<std::string_view> fields;
    std::size_t at = 0;
    // Splits the line at each colon and keeps empty fields, since the checks below go by position.
    for (;;) {
      const auto colon = line.find(':', at);
      fields.push_back(line.substr(at, colon == std::string_view::npos ? colon : colon - at));
      if (colon == std::string_view::npos) break;
      at = colon + 1;
    }
    // The second field holds the password hash. A leading "!" or "*" can match no password, so the
    // account counts as locked.
    if (fields.size() > 1 && (fields[1].starts_with('!') || fields[1].starts_with('*'))) return false;
    if (fields.size() > 7) {
      // The eighth field is the expiry day, counted in days since 1 January 1970. An empty field
      // is not a number and so means no expiry. A value of 1 lies long in the past and marks the
      // account as expired.
      if (auto expires = number(fields[7])) {
        const auto today = std::chrono::floor<std::chrono::days>(std::chrono::system_clock::now());
        if (static_cast<long long>(*expires) <= today.time_since_epoch().count()) return false;
      }
    }
  }
  return true;
}

// Whether the display manager offers a guest session (its settings files in
// the order it reads them; the last word counts).
bool guest_session_offered() {
  std::vector<std::filesystem::path> files;
  for (const char* folder : {"/usr/share/lightdm/lightdm.conf.d", "/etc/lightdm/lightdm.conf.d"}) {
    std::error_code ec;
    std::vector<std::filesystem::path> here;
    for (const auto& entry : std::filesystem::directory_iterator(host_file(folder), ec))
      if (entry.path().extension() == ".conf") here.push_back(entry.path());
    // A directory iterator gives entries in no fixed order. Sorting makes the outcome repeatable,
    // because a later file overrides an earlier one below.
    std::sort(here.begin(), here.end());
    if (std::string_view(folder).starts_with("/usr")) files.insert(files.end(), here.begin(), here.end());
    if (!std::string_view(folder).starts_with("/usr")) {
      files.push_back(host_file("/etc/lightdm/lightdm.conf"));
      files.insert(files.end(), here.begin(), here.end());
    }
  }
  bool offered = false;
  for (const auto& file : files) {
    auto text = platform::fs::read_text_up_to(file, 1u << 20);
    if (!text) continue;
    // A file that does not mention the key leaves the answer of the earlier files unchanged. If
    // none mentions it, no guest session is offered.
    if (auto value = key_value(*text, "allow-guest")) offered = lower(*value) == "true";
  }
  return offered;
}

// With a name alone this reports on the account; with a second argument the only change accepted
// is "guest /active:no". The caller guarantees at least one argument.
int user(std::span<const std::string> args, ToolIo& io) {
  const std::string name = args[0];
  const bool guest = lower(name) == "guest";
  if (args.size() == 1) {
    const std::string account = guest ? "guest" : name;
    // A guest can come in through a real account or through the display manager's guest session,
    // so either one makes it active.
    const bool active = account_active(account) || (guest && guest_session_offered());
    // The guest is known even without a passwd line, so asking for it prints "No" instead of an
    // unknown name. Other names need a line in passwd, matched with their exact case.
    bool known = guest;
    const auto passwd = host_text("/etc/passwd").value_or("");
    for (auto line : lines_of(passwd))
      if (line.starts_with(account + ":")) known = true;
    if (!known) {
      io.out += "The user name could not be found.\n";
      return 2;
    }
    io.out += fmt::format("{:<29}{}\n", "User name", name);
    io.out += fmt::format("{:<29}{}\n", "Account active", active ? "Yes" : "No");
    io.out += kDone;
    return 0;
  }
  if (!guest || args.size() != 2 || lower(args[1]) != "/active:no") {
    io.out += "This tool only switches the guest account off on this computer.\n";
    return 1;
  }
  if (::geteuid() != 0) {
    io.out += kNeedsElevation;
    return 1;
  }
  // The file is written only while a session is offered, so repeating the command on a guest that
  // is already off changes nothing.
  if (guest_session_offered()) {
    const auto drop_in = host_file(kGuestDropIn);
    std::error_code ec;
    std::filesystem::create_directories(drop_in.parent_path(), ec);
    if (auto written = registry::store::replace_file(drop_in, "[Seat:*]\nallow-guest=false\n", false); !written) {
      io.out += fmt::format("System error: {}\n", written.error().display());
      return 1;
    }
  }
  // A locked or expired account is no longer active, so usermod is not run for it again. If
  // locking fails, the session setting written above stays in place.
  if (account_active("guest")) {
    // Locked and expired, as the system's account tool does it.
    std::vector<std::string> lock{"-L", "-e", "1", "guest"};
    // The prefix option points usermod at the account files below the other root instead of the
    // real ones. The arguments then read -P, the root, -L, -e, 1, guest.
    if (auto root = env("CORVANTIS_HOST_ROOT"); root && !root->empty()) lock.insert(lock.begin(), {"-P", *root});
    auto ran = hidden::run_with_timeout(
        hidden::Command{"/usr/sbin/usermod", lock, hidden::kCreateNoWindow, std::nullopt}, std::chrono::seconds(30));
    if (!ran || ran->status != 0) {
      io.out += "System error: the guest account could not be locked.\n";
      return 1;
    }
  }
  io.out += kDone;
  return 0;
}

struct Share {
  std::string name;
  std::string resource;
};

std::vector<Share> shares() {
  std::vector<Share> out;
  // Samba's shares: every section but its settings and its generated ones.
  if (auto smb = host_text("/etc/samba/smb.conf")) {
    // Holds the section being read. It is stored when the next header begins or the file ends,
    // because its path line comes after the header. For the skipped sections it stays empty, so
    // their path lines are ignored.
    std::optional<Share> open;
    for (auto line : setting_lines(*smb)) {
      if (line.front() == '[' && line.back() == ']') {
        if (open) out.push_back(*open);
        open.reset();
        const auto section = std::string(trimmed(line.substr(1, line.size() - 2)));
        const auto key = lower(section);
        if (key != "global" && key != "homes" && key != "printers" && key != "print$") open = Share{section, ""};
        continue;
      }
      const auto eq = line.find('=');
      if (open && eq != std::string_view::npos && lower(trimmed(line.substr(0, eq))) == "path")
        open->resource = std::string(trimmed(line.substr(eq + 1)));
    }
    if (open) out.push_back(*open);
  }
  // Shares people made themselves.
  std::error_code ec;
  std::vector<std::filesystem::path> usershares;
  // Each file here describes one share, named after the file. A missing folder only sets the error
  // code and adds no shares.
  for (const auto& entry : std::filesystem::directory_iterator(host_file("/var/lib/samba/usershares"), ec))
    if (entry.is_regular_file(ec)) usershares.push_back(entry.path());
  std::sort(usershares.begin(), usershares.end());
  for (const auto& file : usershares) {
    auto text = platform::fs::read_text_up_to(file, 1u << 16);
    // A share whose file cannot be read or has no path is still listed, with an empty resource.
    out.push_back({file.filename().string(), text ? key_value(*text, "path").value_or("") : ""});
  }
  // Folders exported over NFS.
  const auto exports = host_text("/etc/exports").value_or("");
  for (auto line : setting_lines(exports)) {
    // The folder ends at the first blank, and the rest of the line lists clients and options:
    // "/srv/data *(ro)" gives "/srv/data". It serves as both name and resource, as an export has
    // no separate name.
    const auto path = std::string(line.substr(0, line.find_first_of(" \t")));
    out.push_back({path, path});
  }
  return out;
}

int share(ToolIo& io) {
  io.out += fmt::format("\n{:<13}{:<32}{}\n\n{}\n", "Share name", "Resource", "Remark", std::string(79, '-'));
  // The remark column has a heading but no values.
  for (const auto& s : shares()) io.out += fmt::format("{:<13}{}\n", s.name, s.resource);
  io.out += kDone;
  return 0;
}

}  // namespace net_tool

int net(std::span<const std::string> args, ToolIo& io) {
  namespace nt = net_tool;
  // Without arguments the word is empty, matches no command and falls through to the syntax text.
  const auto word = args.empty() ? std::string() : nt::lower(args[0]);
  if (word == "accounts" && args.size() == 1) return nt::accounts(io);
  // The prefix "/minpwlen:" is 10 characters long, and lowering ASCII letters keeps the length, so
  // the value can be cut from the original argument: "/MINPWLEN:12" passes on "12".
  if (word == "accounts" && args.size() == 2 && nt::lower(args[1]).starts_with("/minpwlen:"))
    return nt::set_least_password_length(std::string_view(args[1]).substr(10), io);
  if (word == "user" && args.size() >= 2) return nt::user(args.subspan(1), io);
  if (word == "share" && args.size() == 1) return nt::share(io);
  io.out += nt::kSyntax;
  return 1;
}

}  // namespace app_lib::platform::host_tools
