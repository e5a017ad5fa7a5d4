/*
 * Turns each request about live rules into one or two runs of the `nft` tool, and the tool's exit
 * code and output into a value or an error text. Listing and loading share one runner, so a run
 * past the time limit and a refusal reach the caller in the same form. Keeping rules for the next
 * start only writes or removes a file and leaves the live rules as they are.
 */
#include "platform/firewall/packet_filter.h"

#include <unistd.h>

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <iterator>
#include <system_error>

#include "platform/fs/fs.h"
#include "platform/process/hidden_run.h"
#include "platform/system/paths.h"

namespace app_lib::platform::packet_filter {

namespace nft_tool {

constexpr auto kLimit = std::chrono::seconds(15);

// A non-empty environment setting is taken as it stands, then the first candidate this process may
// execute. With none found a path is still returned, so the run itself fails and the shell's
// message says why.
std::filesystem::path program() {
  if (auto set = env("CORVANTIS_NFT"); set && !set->empty()) return *set;
  for (const char* candidate : {"/usr/sbin/nft", "/sbin/nft", "/usr/bin/nft"})
    if (::access(candidate, X_OK) == 0) return candidate;
  return "/usr/sbin/nft";
}

// Runs the tool with its error output joined to its output (through a fixed
// shell line; the tool and its arguments are passed apart, never put into it),
// so a refusal can say why.
std::expected<std::string, std::string> run(std::vector<std::string> args) {
  // The shell takes the first word after its script as $0 and the rest as "$@", so the program
  // must come directly before its arguments. `exec` replaces the shell, so the exit code is the
  // tool's own.
  std::vector<std::string> line = {"-c", "exec \"$0\" \"$@\" 2>&1", program().string()};
  line.insert(line.end(), std::make_move_iterator(args.begin()), std::make_move_iterator(args.end()));
  hidden::Command command{"/bin/sh", std::move(line), hidden::kCreateNoWindow, std::nullopt};
  auto output = hidden::run_with_timeout(std::move(command), kLimit);
  if (!output) return std::unexpected(std::string("the packet filter did not answer in time"));
  std::string text(output->stdout_bytes.begin(), output->stdout_bytes.end());
  if (output->status != 0) {
    const auto end = text.find('\n');
    // Only the first line is kept, up to 300 bytes. Without a line break `end` is npos, the
    // largest value, so the limit of 300 applies.
    return std::unexpected(fmt::format("the packet filter refused it (exit code {}): {}", output->status,
                                       text.substr(0, std::min<std::size_t>(end, 300))));
  }
  return text;
}

}  // namespace nft_tool

std::expected<std::optional<std::string>, std::string> list_table(std::string_view table) {
  // Asking for the names first tells a missing table, which is none, from a failed run, which is
  // an error.
  auto tables = nft_tool::run({"list", "tables"});
  if (!tables) return std::unexpected(tables.error());
  const std::string wanted = fmt::format("table {}", table);
  bool there = false;
  std::size_t start = 0;
  while (start < tables->size()) {
    auto end = tables->find('\n', start);
    if (end == std::string::npos) end = tables->size();
    // Whole lines are compared, so a wanted "inet a" does not match a table listed as "inet ab".
    if (tables->substr(start, end - start) == wanted) there = true;
    start = end + 1;
  }
  if (!there) return std::optional<std::string>{};
  const auto space = table.find(' ');
  auto listed = nft_tool::run(
      {"-a", "list", "table", std::string(table.substr(0, space)), std::string(table.substr(space + 1))});
  if (!listed) return std::unexpected(listed.error());
  return std::optional<std::string>{std::move(*listed)};
}

std::expected<void, std::string> load(const std::string& ruleset) {
  const auto folder = folders().root / "packet_filter";
  std::error_code failed;
  std::filesystem::create_directories(folder, failed);
  if (failed) return std::unexpected(failed.message());
  // The process id keeps two processes that load at the same time from replacing each other's
  // file.
  const auto file = folder / fmt::format("load-{}.nft", ::getpid());
  if (auto written = fs::replace_file(file, ruleset); !written)
    return std::unexpected(written.error().display());
  auto ran = nft_tool::run({"-f", file.string()});
  // Removed before the result is looked at, so a refused ruleset leaves no file behind either; a
  // failed removal is not reported.
  std::filesystem::remove(file, failed);
  if (!ran) return std::unexpected(ran.error());
  return {};
}

std::filesystem::path boot_file(std::string_view name) {
  return folders().root / "packet_filter" / fmt::format("{}.nft", name);
}

std::expected<void, std::string> keep_for_boot(std::string_view name, const std::optional<std::string>& ruleset) {
  std::error_code failed;
  const auto file = boot_file(name);
  if (!ruleset) {
    // Removing a file that is not there sets no error, so asking for none twice succeeds.
    std::filesystem::remove(file, failed);
    if (failed) return std::unexpected(failed.message());
    return {};
  }
  std::filesystem::create_directories(file.parent_path(), failed);
  if (failed) return std::unexpected(failed.message());
  if (auto written = fs::replace_file(file, *ruleset); !written)
    return std::unexpected(written.error().display());
  return {};
}

std::expected<std::string, std::string> list_ruleset_json() {
  auto listed = nft_tool::run({"-j", "list", "ruleset"});
  if (!listed) return listed;
  // A warning the tool printed before the listing is not part of it.
  if (const auto start = listed->find("{\"nftables\""); start != std::string::npos) listed->erase(0, start);
  return listed;
}

}  // namespace app_lib::platform::packet_filter
