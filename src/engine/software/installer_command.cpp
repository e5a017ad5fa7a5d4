/*
 * Turns the switches of a parsed manifest into an argument list, and an installer's exit code into
 * a success or a failure with its reason. installer_switches gathers the arguments in a fixed
 * order: silent switch, log, custom, upgrade, then additions by installer type. Text from the
 * manifest is split by tokens_of and checked token by token before it joins the list, while the
 * built-in defaults are only split. exit_code_result is a separate step for after the run and
 * reads the same manifest. Nothing is kept between calls.
 */
#include "engine/software/installer_command.h"

#include <fmt/format.h>

#include "base/shared.h"

namespace app_lib::software {

using engine::software::Reason;
using engine::software::manifest::Manifest;

namespace {

bool is_name_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-' ||
         c == '.';
}

// A value of a NAME=value token: no path separator, drive, address, quote,
// command separator or redirection.
bool value_is_plain(std::string_view value) {
  // A refused character rejects the whole value; nothing is stripped or escaped. A second '=' is
  // allowed, so "A=b=c" passes with the value "b=c".
  for (const char c : value) {
    switch (c) {
      case '/':
      case '\\':
      case ':':
      case '"':
      case '\'':
      case ';':
      case '&':
      case '|':
      case '<':
      case '>':
      case '`':
      case '$':
      case '%':
      case '\n':
      case '\r':
      case '\t':
      case ' ':
        return false;
      default:
        if (static_cast<unsigned char>(c) < 0x20) return false;
    }
  }
  return true;
}

bool name_is_plain(std::string_view name) {
  if (name.empty()) return false;
  for (const char c : name) {
    if (!is_name_char(c)) return false;
  }
  return true;
}

// Strips one leading "--", "/" or "-", then checks the name before the first '=' and the value
// after it. "/norestart" and "NAME=1" pass; "setup.exe" fails as a bare word, and "/LOG=C:\x"
// fails on the colon in its value.
bool token_is_safe(std::string_view token) {
  std::string_view body = token;
  bool flag = true;
  if (body.starts_with("--")) {
    body.remove_prefix(2);
  } else if (body.starts_with("/") || body.starts_with("-")) {
    body.remove_prefix(1);
  } else {
    flag = false;
  }
  const std::size_t eq = body.find('=');
  const std::string_view name = body.substr(0, eq);
  // One prefix at most is removed, so "---x" still has a name starting with '-' and is refused, as
  // is a lone "-", whose name is empty.
  if (!name_is_plain(name) || name.starts_with("-")) return false;
  // A bare word (another package, a file) is neither a flag nor a property.
  if (eq == std::string_view::npos) return flag;
  return value_is_plain(body.substr(eq + 1));
}

// Splits on blanks and tabs only and knows nothing of quotes: A="x y" becomes two tokens, and the
// first is then refused for its quote. A newline stays inside its token, where the name or value
// check refuses it.
std::vector<std::string> tokens_of(std::string_view text) {
  std::vector<std::string> out;
  std::size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
    const std::size_t start = i;
    while (i < text.size() && text[i] != ' ' && text[i] != '\t') ++i;
    if (i > start) out.emplace_back(text.substr(start, i - start));
  }
  return out;
}

bool all_silent(const std::vector<std::string>& modes) {
  // An empty list says nothing about silence, so it must not count as silent.
  if (modes.empty()) return false;
  for (const auto& m : modes) {
    if (!text::equal_ignoring_ascii_case(m, "silent")) return false;
  }
  return true;
}

std::string type_of(const Manifest& m) {
  return m.installer_type.value_or("");
}

// "deb", the package archive's own files, goes through the installer service
// as a package does, with its switches.
bool msi_like(std::string_view type) {
  return type == "msi" || type == "wix" || type == "burn" || type == "deb";
}

// The type is compared exactly, which relies on the manifest parser having lowered it. A type
// without a default gives none, and the caller looks further.
std::optional<std::string_view> default_silent(std::string_view type) {
  if (msi_like(type)) return "/quiet /norestart";
  if (type == "inno") return "/SP- /VERYSILENT /SUPPRESSMSGBOXES /NORESTART";
  if (type == "nullsoft") return "/S";
  return std::nullopt;
}

// Exit codes may be listed as signed 32-bit numbers but reported unsigned: a listed -5 also
// matches 4294967291, its value after the cast to 32 bits.
bool matches_code(std::int64_t listed, std::int64_t exit_code) {
  if (listed == exit_code) return true;
  return listed < 0 && static_cast<std::int64_t>(static_cast<std::uint32_t>(listed)) == exit_code;
}

}  // namespace

std::string InstallerCommand::display() const {
  auto quoted = [](const std::string& s) {
    return s.find_first_of(" \t") == std::string::npos ? s : fmt::format("\"{}\"", s);
  };
  std::string out = quoted(text::from_path(program));
  for (const auto& a : args) {
    out += ' ';
    out += quoted(a);
  }
  return out;
}

// Text without tokens passes, since there is nothing to refuse.
bool switch_is_safe(std::string_view text) {
  for (const auto& token : tokens_of(text)) {
    if (!token_is_safe(token)) return false;
  }
  return true;
}

// "burn" is left out although msi_like accepts it: such an installer takes the same quiet and log
// switches but is started as its own program.
bool runs_through_msiexec(const std::optional<std::string>& installer_type) {
  return installer_type && (*installer_type == "msi" || *installer_type == "wix" || *installer_type == "deb");
}

std::expected<InstallerCommand, std::string> installer_switches(const Manifest& manifest,
                                                                const std::filesystem::path& installer,
                                                                const std::filesystem::path& log_path,
                                                                const std::filesystem::path& msiexec) {
  const std::string type = type_of(manifest);
  std::vector<std::string> args;
  // Checks the whole switch before adding any token, so a refused switch adds nothing. An absent
  // switch counts as success.
  auto take = [&](const std::optional<std::string>& sw) -> std::expected<void, std::string> {
    if (!sw) return {};
    if (!switch_is_safe(*sw))
      return std::unexpected(fmt::format("the manifest's switch \"{}\" is not one Corvantis runs", *sw));
    for (auto& t : tokens_of(*sw)) args.push_back(std::move(t));
    return {};
  };

  // 1. The silent switch.
  if (manifest.silent) {
    if (auto ok = take(manifest.silent); !ok) return std::unexpected(ok.error());
  } else if (auto d = default_silent(type)) {
    for (auto& t : tokens_of(*d)) args.push_back(std::move(t));
  } else if (manifest.silent_with_progress) {
    if (auto ok = take(manifest.silent_with_progress); !ok) return std::unexpected(ok.error());
  } else if (!all_silent(manifest.install_modes)) {
    return std::unexpected(std::string("no silent switch"));
  }
  // 2. The log, always to the run's own file.
  const std::string log = text::from_path(log_path);
  if (msi_like(type)) {
    args.emplace_back("/log");
    args.push_back(log);
  } else if (type == "inno") {
    args.push_back("/LOG=" + log);
  }
  // 3. The custom and upgrade switches.
  if (auto ok = take(manifest.custom); !ok) return std::unexpected(ok.error());
  if (auto ok = take(manifest.upgrade); !ok) return std::unexpected(ok.error());

  if (type == "inno") {
    // Looks for the switch in any letter case among the arguments so far, so it must run after the
    // custom and upgrade switches are taken, or it could be added twice.
    bool has = false;
    for (const auto& a : args)
      has = has || text::ascii_lower(a).find("/nocloseapplications") != std::string::npos;
    if (!has) args.emplace_back("/NOCLOSEAPPLICATIONS");
  }
  InstallerCommand out;
  if (runs_through_msiexec(manifest.installer_type)) {
    args.emplace_back("MSIRESTARTMANAGERCONTROL=Disable");
    out.program = msiexec;
    // "/i" and the package path must lead the list. An "msi" with no switches of its own gives:
    // /i, package, /quiet, /norestart, /log, log path, MSIRESTARTMANAGERCONTROL=Disable.
    out.args = {"/i", text::from_path(installer)};
    for (auto& a : args) out.args.push_back(std::move(a));
  } else {
    out.program = installer;
    out.args = std::move(args);
  }
  return out;
}

std::expected<ExitSuccess, ExitFailure> exit_code_result(std::int64_t exit_code, const Manifest& manifest) {
  // The manifest's own table is asked first and its first match decides, so even exit code 0 can
  // be a failure if listed with such a response.
  for (const auto& entry : manifest.expected_return_codes) {
    if (!matches_code(entry.code, exit_code)) continue;
    const std::string& r = entry.response;
    // "custom" carries no meaning to act on, so the code is judged by the general rules below, as
    // if it were not listed.
    if (r == "custom") break;
    if (r == "downgrade" || r == "alreadyInstalled") return ExitSuccess{false, true};
    if (r == "rebootInitiated" || r == "rebootRequiredToFinish") return ExitSuccess{true, false};
    if (r == "fileInUse" || r == "packageInUse" || r == "packageInUseByApplication")
      return std::unexpected(ExitFailure{Reason::AppInUse, fmt::format("exit code {}", exit_code)});
    if (r == "rebootRequiredForInstall")
      return std::unexpected(ExitFailure{Reason::RestartFirst, fmt::format("exit code {}", exit_code)});
    if (r == "cancelledByUser")
      return std::unexpected(
          ExitFailure{Reason::InstallerFailed, fmt::format("exit code {}: cancelled", exit_code)});
    if (r == "blockedByPolicy" || r == "systemNotSupported")
      return std::unexpected(
          ExitFailure{Reason::InstallerKind, fmt::format("exit code {}: {}", exit_code, r)});
    // A response not handled above counts as a failure, with its word kept in the detail.
    return std::unexpected(
        ExitFailure{Reason::InstallerFailed, fmt::format("exit code {}: {}", exit_code, r)});
  }
  if (exit_code == 0) return ExitSuccess{};
  for (const auto code : manifest.success_codes) {
    if (matches_code(code, exit_code)) return ExitSuccess{};
  }
  // These two codes mean success with a restart due only for types that msi_like accepts; for
  // other types they fall through to the failure below.
  if (msi_like(type_of(manifest)) && (exit_code == 1641 || exit_code == 3010))
    return ExitSuccess{true, false};
  return std::unexpected(ExitFailure{Reason::InstallerFailed, fmt::format("exit code {}", exit_code)});
}

}  // namespace app_lib::software
