/*
 * Builds the package lists from two sources: dpkg's own database files, read directly, and the
 * output of the flatpak tool. The host sources decide which of them is consulted, and a source
 * that cannot be read adds nothing instead of failing the whole list. The status file is parsed
 * stanza by stanza into a scratch record that is turned into a package at each blank line; the
 * per-package file lists then add the day, the folder and the asked files. Purging is the one
 * operation here that changes the system, and it goes through dpkg itself.
 */
#include "platform/packages/installed_packages.h"

#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <chrono>
#include <filesystem>

#include <fmt/format.h>

#include "base/records/datetime.h"
#include "base/shared.h"
#include "platform/devices/host_sources.h"
#include "platform/fs/fs.h"
#include "platform/process/hidden_run.h"
#include "platform/process/tool_lines.h"

namespace app_lib::platform::installed_packages {

namespace installed_packages_detail {

// The status file of a full system is a few megabytes; a file list of one
// package rarely passes a few hundred kilobytes.
constexpr std::size_t kStatusLimit = 64u << 20;
constexpr std::size_t kFileListLimit = 4u << 20;
constexpr std::size_t kFlatpakLimit = 4u << 20;
constexpr auto kFlatpakTime = std::chrono::seconds(30);
constexpr std::string_view kFlatpak = "/usr/bin/flatpak";

// The whole trimmed text must be digits: "2048" gives 2048, while an empty text, "12 kB", a sign
// or a value past 64 bits gives none.
std::optional<std::uint64_t> number(std::string_view text) {
  text = text::trim_ascii(text);
  std::uint64_t value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
  return value;
}

struct Stanza {
  std::string package, status, version, maintainer, architecture, multi_arch, size;
};

// The state "rc" of dpkg's listing: removed, its configuration files left.
bool config_files_left(std::string_view status) {
  // "deinstall ok config-files" passes; "install ok config-files" does not, since the package is
  // wanted again, and neither does a stanza whose error flag is something other than "ok".
  return status.ends_with(" ok config-files") && !status.starts_with("install ");
}

// The three words of a Status line: what is wanted, the error flag and the
// package's state.
struct StatusWords {
  std::string_view want, flag, state;
};
// Takes one word per turn and leaves the rest, with its leading blank, for the next turn to trim.
// "install ok installed" fills the three words; with two words the state stays empty and with four
// something is left over, and both give none.
std::optional<StatusWords> status_words(std::string_view status) {
  StatusWords w;
  std::string_view* into[] = {&w.want, &w.flag, &w.state};
  for (auto* word : into) {
    status = text::trim_ascii(status);
    const auto blank = status.find(' ');
    *word = status.substr(0, blank);
    status = blank == std::string_view::npos ? std::string_view() : status.substr(blank);
  }
  if (w.state.empty() || !text::trim_ascii(status).empty()) return std::nullopt;
  return w;
}

// Whether the package's files are there: installed whole, or left by a run
// that did not finish (whatever is wanted of it next).
bool files_there(const StatusWords& w) {
  static constexpr std::string_view kThere[] = {"installed",      "half-configured",  "unpacked",
                                                "half-installed", "triggers-awaited", "triggers-pending"};
  return std::find(std::begin(kThere), std::end(kThere), w.state) != std::end(kThere);
}

bool needs_repair(const StatusWords& w) {
  // An "installed" package still needs repair when its flag is "reinstreq".
  return w.state != "installed" || w.flag == "reinstreq";
}

// Closes one stanza: adds a package to the list if its state is the kind asked for, and empties
// the record in either case.
void finish(Stanza& s, std::vector<HostPackage>& out, bool left_configs = false) {
  const auto words = status_words(s.status);
  if (!s.package.empty() && (left_configs ? config_files_left(s.status) : words && files_there(*words))) {
    HostPackage p;
    // The words may be missing when leftover configurations are read, so they are looked at only
    // in the other mode, where the condition above has already required them.
    p.needs_repair = !left_configs && needs_repair(*words);
    p.source = "dpkg";
    p.id = s.package;
    if (s.multi_arch == "same" && !s.architecture.empty()) p.id += ":" + s.architecture;
    p.name = p.id;
    p.version = s.version;
    p.publisher = publisher_of(s.maintainer);
    // Installed-Size counts KiB, so 2048 becomes 2097152 bytes. The bound of 2^50 keeps the
    // product below 2^60, well inside 64 bits; zero counts as unknown.
    if (auto kib = number(s.size); kib && *kib != 0 && *kib < (std::uint64_t{1} << 50)) p.size_bytes = *kib * 1024;
    out.push_back(std::move(p));
  }
  // Without the reset, a field the next stanza lacks would keep this package's value. It also
  // makes a second blank line harmless, as the empty name adds nothing.
  s = {};
}

// The modification day of the file, cut from the first ten characters of the timestamp. For a
// package this is its file list, which dpkg writes anew when it installs or upgrades.
std::optional<std::string> day_of(const std::filesystem::path& path) {
  struct stat st{};
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  return DateTime::from_unix(st.st_mtim.tv_sec).to_rfc3339().substr(0, 10);
}

std::vector<HostPackage> dpkg_packages(const std::filesystem::path& dpkg,
                                       const std::unordered_set<std::string>& asked) {
  auto text = fs::read_text_up_to(dpkg / "status", kStatusLimit);
  // A file past the limit gives no packages at all, since a text cut short could end in the middle
  // of a stanza.
  if (!text || text->size() > kStatusLimit) return {};
  auto packages = read_dpkg_status(*text);
  for (auto& p : packages) {
    // The id already carries ":arch" where dpkg puts it in the file's name, as in
    // "libc6:amd64.list". Changing how ids are formed would break this lookup.
    const auto list = dpkg / "info" / (p.id + ".list");
    p.installed_on = day_of(list);
    if (auto files = fs::read_text_up_to(list, kFileListLimit); files && files->size() <= kFileListLimit) {
      p.folder = common_folder(*files);
      if (!asked.empty()) p.asked_files = files_named(*files, asked);
    }
  }
  return packages;
}

std::vector<HostPackage> flatpak_bundles() {
  std::error_code ec;
  if (!std::filesystem::exists(kFlatpak, ec)) return {};
  hidden::Command command;
  command.program = std::string(kFlatpak);
  // The reader takes these columns by position, so their order here and the indexes in
  // read_flatpak_list must change together.
  command.args = {"list", "--app", "--columns=application,name,version,origin,installation,size"};
  auto output = hidden::run_with_timeout(std::move(command), kFlatpakTime);
  if (!output || output->status != 0 || output->stdout_bytes.size() > kFlatpakLimit) return {};
  return read_flatpak_list(std::string_view(reinterpret_cast<const char*>(output->stdout_bytes.data()),
                                            output->stdout_bytes.size()));
}

}  // namespace installed_packages_detail

namespace ipd = installed_packages_detail;

std::vector<HostPackage> read_dpkg_status(std::string_view text, bool config_left) {
  std::vector<HostPackage> out;
  ipd::Stanza s;
  each_line(text, [&](std::string_view line) {
    if (text::trim_ascii(line).empty()) {
      ipd::finish(s, out, config_left);
      return;
    }
    // Continued text may hold colons of its own and must not be read as a field. Blank lines have
    // returned above, so the line has a first character.
    if (line.front() == ' ' || line.front() == '\t') return;  // a continued field
    // The split is at the first colon, so "Version: 1:2.3-4" keeps its epoch and gives "1:2.3-4".
    const auto colon = line.find(':');
    if (colon == std::string_view::npos) return;
    const std::string key = text::ascii_lower(line.substr(0, colon));
    std::string value(text::trim_ascii(line.substr(colon + 1)));
    if (key == "package") s.package = std::move(value);
    else if (key == "status") s.status = std::move(value);
    else if (key == "version") s.version = std::move(value);
    else if (key == "maintainer") s.maintainer = std::move(value);
    else if (key == "architecture") s.architecture = std::move(value);
    else if (key == "multi-arch") s.multi_arch = std::move(value);
    else if (key == "installed-size") s.size = std::move(value);
  });
  // The last stanza may end with the text instead of a blank line; if it was already closed, the
  // record is empty and nothing is added.
  ipd::finish(s, out, config_left);
  return out;
}

std::vector<std::string> files_named(std::string_view file_list,
                                     const std::unordered_set<std::string>& asked) {
  std::vector<std::string> out;
  // The check against what was found already matters because one file can be reached twice, as
  // "/bin/x" and as "/usr/bin/x" in the same list.
  const auto look = [&](std::string path) {
    if (asked.contains(path) && std::find(out.begin(), out.end(), path) == out.end())
      out.push_back(std::move(path));
  };
  each_line(file_list, [&](std::string_view line) {
    if (line.size() < 2 || line.front() != '/') return;
    const auto lower = text::ascii_lower(line);
    // "/bin/sh" is looked up as "/usr/bin/sh" and then as itself. "/lib" has no closing slash so
    // that "/lib64/" and its like are covered too.
    for (std::string_view merged : {"/bin/", "/sbin/", "/lib"}) {
      if (lower.starts_with(merged)) look("/usr" + lower);
    }
    look(lower);
  });
  return out;
}

std::optional<PackageRecord> package_record(std::string_view name) {
  const HostSources sources = host_sources();
  if (sources.dpkg.empty()) return std::nullopt;
  auto text = fs::read_text_up_to(sources.dpkg / "status", ipd::kStatusLimit);
  if (!text || text->size() > ipd::kStatusLimit) return std::nullopt;
  for (const auto& p : read_dpkg_status(*text)) {
    // A bare name also finds its per-architecture entry: "libc6" matches "libc6:amd64" but not
    // "libc6-dev", because a colon must follow. The first match in the file's order answers.
    if (p.id == name || (p.id.starts_with(name) && p.id.size() > name.size() && p.id[name.size()] == ':'))
      return PackageRecord{p.version, p.needs_repair};
  }
  return std::nullopt;
}

std::optional<std::string> publisher_of(std::string_view maintainer) {
  // A line holding just a bracketed address leaves nothing before the "<" and so gives no
  // publisher.
  if (auto open = maintainer.find('<'); open != std::string_view::npos) maintainer = maintainer.substr(0, open);
  maintainer = text::trim_ascii(maintainer);
  if (maintainer.empty()) return std::nullopt;
  return text::lossy_utf8(maintainer);
}

std::string common_folder(std::string_view file_list) {
  // The entries no other entry lies in (a list names each folder before what
  // it holds), then the whole folder names they all share.
  std::vector<std::string_view> entries;
  each_line(file_list, [&](std::string_view line) {
    if (line.size() >= 2 && line.front() == '/' && line != "/.") entries.push_back(line);
  });
  std::optional<std::string> common;
  std::size_t leaves = 0;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const auto line = entries[i];
    // Looking at the next entry is enough because of the list's order. The slash test keeps
    // "/usr/lib" from passing as the parent of "/usr/lib64".
    if (i + 1 < entries.size() && entries[i + 1].size() > line.size() && entries[i + 1].starts_with(line) &&
        entries[i + 1][line.size()] == '/')
      continue;
    ++leaves;
    if (!common) {
      common = std::string(line);
      continue;
    }
    std::size_t same = 0;
    while (same < common->size() && same < line.size() && (*common)[same] == line[same]) ++same;
    // The shared text must end at a name's end in both paths. "/opt/app/a" and "/opt/app/b" share
    // "/opt/app/" and are cut back to "/opt/app"; a following "/opt/apple/x" shares all of that
    // text but goes on with "l", so the result falls to "/opt".
    const bool whole = (same == common->size() || (*common)[same] == '/') && (same == line.size() || line[same] == '/');
    if (!whole) {
      const auto slash = common->rfind('/', same);
      same = slash == std::string::npos ? 0 : slash;
    }
    common->resize(same);
  }
  // One file alone lies in its own folder.
  if (common && leaves == 1) common->resize(common->rfind('/'));
  if (!common || common->empty() || *common == "/") return {};
  return *common;
}

std::vector<HostPackage> read_flatpak_list(std::string_view text) {
  std::vector<HostPackage> out;
  each_line(text, [&](std::string_view line) {
    std::vector<std::string_view> fields;
    // Empty fields are kept, so a bundle without a name does not shift the columns after it.
    while (true) {
      const auto tab = line.find('\t');
      fields.push_back(line.substr(0, tab));
      if (tab == std::string_view::npos) break;
      line.remove_prefix(tab + 1);
    }
    // The size may be absent, but a row without the installation column or an application id is
    // dropped.
    if (fields.size() < 5 || text::trim_ascii(fields[0]).empty()) return;
    HostPackage p;
    p.source = "flatpak";
    p.id = text::lossy_utf8(text::trim_ascii(fields[0]));
    p.name = text::lossy_utf8(text::trim_ascii(fields[1]));
    if (p.name.empty()) p.name = p.id;
    p.version = text::lossy_utf8(text::trim_ascii(fields[2]));
    const auto origin = text::trim_ascii(fields[3]);
    if (!origin.empty()) p.publisher = text::lossy_utf8(origin);
    p.for_this_user = text::trim_ascii(fields[4]) == "user";
    out.push_back(std::move(p));
  });
  return out;
}

std::expected<void, std::string> purge(std::string_view name) {
  // Debian's package names: lower-case letters, digits, "+", "-" and ".",
  // starting with a letter or digit; an architecture may follow a colon.
  const auto bare = name.substr(0, name.find(':'));
  // The length test comes first, so front() is never called on an empty name such as the one in
  // ":amd64". The last test runs over the whole name, architecture included, and refuses
  // upper-case letters that the first one lets by.
  const bool good =
      bare.size() >= 2 && std::isalnum(static_cast<unsigned char>(bare.front())) &&
      std::all_of(name.begin(), name.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.' || c == ':';
      });
  if (!good) return std::unexpected(fmt::format("\"{}\" is not a package name.", text::lossy_utf8(name)));
  hidden::Command command;
  command.program = "/usr/bin/dpkg";
  // The "--" ends dpkg's options, so the name after it can only be read as a package.
  command.args = {"--purge", "--", std::string(name)};
  auto done = hidden::run_with_timeout(std::move(command), std::chrono::minutes(5));
  if (!done) return std::unexpected(std::string("dpkg did not finish the purge."));
  if (done->status != 0)
    return std::unexpected(fmt::format("dpkg --purge ended with {}.", hidden::exit_code_text(done->status)));
  return {};
}

std::vector<HostPackage> config_left() {
  const HostSources sources = host_sources();
  if (sources.dpkg.empty()) return {};
  auto text = fs::read_text_up_to(sources.dpkg / "status", ipd::kStatusLimit);
  if (!text || text->size() > ipd::kStatusLimit) return {};
  return read_dpkg_status(*text, true);
}

std::vector<HostPackage> list(const std::unordered_set<std::string>& asked) {
  const HostSources sources = host_sources();
  std::vector<HostPackage> out;
  if (!sources.dpkg.empty()) out = ipd::dpkg_packages(sources.dpkg, asked);
  if (sources.flatpak) {
    // The asked files are matched against dpkg's lists alone; bundles leave that field empty.
    auto bundles = ipd::flatpak_bundles();
    out.insert(out.end(), std::make_move_iterator(bundles.begin()), std::make_move_iterator(bundles.end()));
  }
  return out;
}

}  // namespace app_lib::platform::installed_packages
