/*
 * Answers name look-ups by mapping getaddrinfo's result codes to the header's status numbers, and
 * flushes the resolver's cache by running resolvectl. Both public look-ups go through one IPv4
 * helper, so they give the same kind of answer. A flush picks the tool, runs it under a time limit
 * with its output captured, then judges the exit code first and the wording of the output second.
 * No state is kept between calls.
 */
#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <optional>

#include "platform/net/dns.h"
#include "platform/system/paths.h"

extern char** environ;

namespace app_lib::platform::dns {

namespace {

struct ToolRun {
  int status = 0;
  std::string output;  // standard output and standard error together
};

// Runs the tool with its arguments (no shell), both its outputs read through
// one pipe; nothing when it cannot be started or outlasts `limit`.
std::optional<ToolRun> run_tool(const std::filesystem::path& program, const std::vector<std::string>& args,
                                std::chrono::milliseconds limit) {
  int pipe_fds[2];
  // Close-on-exec keeps the pipe's own descriptors out of the tool; the copies made below on 1 and
  // 2 lack the flag and stay open there.
  if (::pipe2(pipe_fds, O_CLOEXEC) != 0) return std::nullopt;
  posix_spawn_file_actions_t actions;
  ::posix_spawn_file_actions_init(&actions);
  ::posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  ::posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], 1);
  ::posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], 2);
  std::vector<std::string> owned{program.string()};
  owned.insert(owned.end(), args.begin(), args.end());
  std::vector<char*> argv;
  // Pointers are taken only once `owned` is complete, because a later insertion could move the
  // strings and leave argv dangling.
  for (auto& a : owned) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  // posix_spawn returns its error number directly. The parent's write end is closed right after,
  // or the read loop would never see the end of the output.
  const int started = ::posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
  ::posix_spawn_file_actions_destroy(&actions);
  ::close(pipe_fds[1]);
  if (started != 0) {
    ::close(pipe_fds[0]);
    return std::nullopt;
  }
  ToolRun ran;
  const auto deadline = std::chrono::steady_clock::now() + limit;
  bool timed_out = false;
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      timed_out = true;
      break;
    }
    pollfd waiting{pipe_fds[0], POLLIN, 0};
    const int ready = ::poll(&waiting, 1, static_cast<int>(left.count()));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) {
      timed_out = ready == 0;
      break;
    }
    std::array<char, 4096> buffer;
    const ssize_t got = ::read(pipe_fds[0], buffer.data(), buffer.size());
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    // Output past the cap is still read but thrown away, so a talkative tool never blocks on a
    // full pipe. The size is tested before appending, so 65535 bytes can still grow by 4096.
    if (ran.output.size() < 65536) ran.output.append(buffer.data(), static_cast<std::size_t>(got));
  }
  ::close(pipe_fds[0]);
  if (timed_out) ::kill(pid, SIGKILL);
  int status = 0;
  // A killed tool is waited for too, or it would remain as a zombie.
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (timed_out) return std::nullopt;
  // Exit code 3 stays 3, while death by signal 15 gives 143.
  ran.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return ran;
}

// Whether the output holds any of the (lower-case) phrases, in any case.
bool says_any(std::string output, std::initializer_list<std::string_view> phrases) {
  for (auto& c : output)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  for (const auto phrase : phrases)
    if (output.find(phrase) != std::string::npos) return true;
  return false;
}

std::int32_t status_of(int code) {
  switch (code) {
    case 0:
      return kFound;
    case EAI_NONAME:
#ifdef EAI_NODATA
    case EAI_NODATA:
#endif
#ifdef EAI_ADDRFAMILY
    case EAI_ADDRFAMILY:
#endif
      return kRecordDoesNotExist;
    case EAI_AGAIN:
      return kTimedOut;
    case EAI_MEMORY:
      return kOutOfMemory;
    default:
      return kServerFailure;
  }
}

std::int32_t lookup_ipv4(const std::string& name) {
  // c_str() would end at an inner NUL, and a shorter name than the one given would be looked up.
  if (name.empty() || name.find('\0') != std::string::npos) return kInvalidName;
  struct addrinfo hints {};
  hints.ai_family = AF_INET;
  // Naming one socket type keeps getaddrinfo from repeating each address per type.
  hints.ai_socktype = SOCK_STREAM;
  struct addrinfo* found = nullptr;
  int code = ::getaddrinfo(name.c_str(), nullptr, &hints, &found);
  if (found != nullptr) ::freeaddrinfo(found);
  return status_of(code);
}

}  // namespace

std::int32_t normal_lookup(const std::string& name) {
  return lookup_ipv4(name);
}

std::int32_t cache_lookup(const std::string& name) {
  return lookup_ipv4(name);
}

std::vector<std::filesystem::path> resolver_tool_folders() {
  return {system_folder(), "/usr/bin", "/bin", "/usr/sbin", "/sbin"};
}

FlushResult flush_resolver_cache(const std::vector<std::filesystem::path>& folders) {
  std::filesystem::path tool;
  for (const auto& folder : folders) {
    const auto path = folder / "resolvectl";
    // An empty folder would leave the bare relative name, found in the current directory.
    if (!folder.empty() && ::access(path.c_str(), X_OK) == 0) {
      tool = path;
      break;
    }
  }
  if (tool.empty()) return std::string(kNoResolverService);
  auto ran = run_tool(tool, {"flush-caches"}, std::chrono::seconds(10));
  if (!ran) return std::string("the resolver service's tool did not answer");
  if (ran->status == 0) return FlushDone{};
  // Refusal is tested before absence, so output holding phrases of both kinds answers 5.
  if (says_any(ran->output, {"access denied", "interactive authentication", "not allowed"}))
    return FlushRefused{5};
  // The tool is there but no service answers on the bus for it.
  if (says_any(ran->output, {"not found", "not activated", "could not activate", "failed to connect",
                             "no such file", "not provided by any", "serviceunknown"}))
    return std::string(kNoResolverService);
  return FlushRefused{ran->status};
}

}  // namespace app_lib::platform::dns
