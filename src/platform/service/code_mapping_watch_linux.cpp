#include "platform/service/code_mapping_watch_linux.h"

#include <linux/netlink.h>
#include <linux/perf_event.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <time.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "platform/fs/fs.h"

namespace app_lib::platform::local_pipe {
namespace {

// Each ring holds up to this many pages of reports after its page of
// counters, fewer where there are many processors, so that the rings of all
// take at most kAllRingPages (they stay in memory) and no fewer than
// kFewestRingPages each (a count of pages must be a power of two).
constexpr std::size_t kMostRingPages = 32;
constexpr std::size_t kFewestRingPages = 8;
constexpr std::size_t kAllRingPages = 512;
// The longest report of one mapping: its head, the process and thread, the
// place and the file's name (at most a path's length).
constexpr std::uint64_t kLongestReport = 8 + 8 + 24 + 4096 + 8;
// Past this many processes asked about, the counts start again.
constexpr std::size_t kMostProcesses = 4096;

std::size_t ring_page_size() {
  static const std::size_t size = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
  return size;
}

// The processors on line, as the system lists them ("0-3,5").
std::vector<int> watched_processors() {
  std::vector<int> out;
  auto text = fs::read_text_up_to("/sys/devices/system/cpu/online", 4096);
  if (!text) return out;
  std::string_view rest = *text;
  while (!rest.empty()) {
    const auto comma = std::min(rest.find(','), rest.size());
    std::string_view range = rest.substr(0, comma);
    rest.remove_prefix(std::min(comma + 1, rest.size()));
    while (!range.empty() && (range.back() == '\n' || range.back() == ' ')) range.remove_suffix(1);
    if (range.empty()) continue;
    const auto dash = range.find('-');
    int first = 0, last = 0;
    const auto a = range.substr(0, dash);
    if (std::from_chars(a.data(), a.data() + a.size(), first).ec != std::errc()) return {};
    last = first;
    if (dash != std::string_view::npos) {
      const auto b = range.substr(dash + 1);
      if (std::from_chars(b.data(), b.data() + b.size(), last).ec != std::errc()) return {};
    }
    for (int cpu = first; cpu <= last; ++cpu) out.push_back(cpu);
  }
  return out;
}

// Copies `size` bytes from the ring's reports at `at`, which may wrap round
// its end.
void copy_from_ring(const std::uint8_t* reports, std::size_t ring_size, std::uint64_t at, void* out,
                    std::size_t size) {
  auto* to = static_cast<std::uint8_t*>(out);
  for (std::size_t i = 0; i < size; ++i) to[i] = reports[(at + i) % ring_size];
}

}  // namespace

std::unique_ptr<CodeMappingWatch> CodeMappingWatch::open() {
  std::unique_ptr<CodeMappingWatch> watch(new CodeMappingWatch());
  // The kernel's notices of devices tell when a processor goes off line or
  // comes back, whose event then reports no more.
  watch->notices_.reset(
      ::socket(AF_NETLINK, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, NETLINK_KOBJECT_UEVENT));
  sockaddr_nl address{};
  address.nl_family = AF_NETLINK;
  address.nl_groups = 1;
  if (watch->notices_.get() < 0 ||
      ::bind(watch->notices_.get(), reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0)
    return nullptr;
  watch->slept_ns_ = slept_ns();
  if (!watch->open_rings()) return nullptr;
  return watch;
}

CodeMappingWatch::~CodeMappingWatch() {
  close_rings();
}

std::int64_t CodeMappingWatch::slept_ns() {
  auto ns = [](clockid_t clock) {
    timespec at{};
    ::clock_gettime(clock, &at);
    return at.tv_sec * 1'000'000'000LL + at.tv_nsec;
  };
  // The time since the start with and without the sleeps, read between two
  // readings of the second close together (this thread may be put aside
  // between any two).
  std::int64_t slept = 0;
  for (int tries = 0; tries < 4; ++tries) {
    const auto before = ns(CLOCK_MONOTONIC);
    const auto boot = ns(CLOCK_BOOTTIME);
    const auto after = ns(CLOCK_MONOTONIC);
    slept = boot - after;
    if (after - before < 20'000) break;
  }
  return slept;
}

bool CodeMappingWatch::open_rings() {
  const auto processors = watched_processors();
  if (processors.empty()) return false;
  ring_pages_ = kMostRingPages;
  while (ring_pages_ > kFewestRingPages && ring_pages_ * processors.size() > kAllRingPages) ring_pages_ /= 2;
  perf_event_attr attr{};
  attr.size = sizeof(attr);
  attr.type = PERF_TYPE_SOFTWARE;
  attr.config = PERF_COUNT_SW_DUMMY;
  // Reports of executable mappings only (not of data), never a wake-up.
  attr.mmap = 1;
  attr.watermark = 1;
  attr.wakeup_watermark = static_cast<std::uint32_t>(ring_pages_ * ring_page_size());
  const std::size_t length = (ring_pages_ + 1) * ring_page_size();
  for (const int cpu : processors) {
    Ring ring;
    ring.event.reset(
        static_cast<int>(::syscall(SYS_perf_event_open, &attr, -1, cpu, -1, PERF_FLAG_FD_CLOEXEC)));
    if (ring.event.get() < 0) {
      close_rings();
      return false;
    }
    ring.area = ::mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_SHARED, ring.event.get(), 0);
    if (ring.area == MAP_FAILED) {
      close_rings();
      return false;
    }
    rings_.push_back(std::move(ring));
  }
  return true;
}

void CodeMappingWatch::close_rings() {
  const std::size_t length = (ring_pages_ + 1) * ring_page_size();
  for (auto& ring : rings_)
    if (ring.area) ::munmap(ring.area, length);
  rings_.clear();
}

void CodeMappingWatch::renew() {
  close_rings();
  forget_all();
  slept_ns_ = slept_ns();
  broken_ = !open_rings();
}

void CodeMappingWatch::forget_all() {
  ++renewed_;
  mapped_.clear();
}

void CodeMappingWatch::read_reports() {
  // A processor's event that may have stopped reporting needs the watch
  // opened again; reports dropped from a full ring only need every process
  // counted changed.
  bool missed = false;
  bool dropped = false;
  // A processor's notice: one went off line, came on line, came or went.
  for (std::array<char, 8192> notice;;) {
    const auto n = ::recv(notices_.get(), notice.data(), notice.size(), MSG_DONTWAIT);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      // Notices dropped for want of room may have told of one.
      if (errno != EAGAIN && errno != EWOULDBLOCK) missed = true;
      break;
    }
    const std::string_view head(notice.data(), strnlen(notice.data(), static_cast<std::size_t>(n)));
    const auto at = head.find('@');
    if (at == std::string_view::npos) continue;
    const auto action = head.substr(0, at);
    if (head.substr(at + 1).starts_with("/devices/system/cpu/") &&
        (action == "online" || action == "offline" || action == "add" || action == "remove"))
      missed = true;
  }
  // A sleep takes the processors off line but the first.
  if (std::llabs(slept_ns() - slept_ns_) > 1'000'000) missed = true;
  const std::size_t ring_size = ring_pages_ * ring_page_size();
  for (auto& ring : rings_) {
    auto* counters = static_cast<perf_event_mmap_page*>(ring.area);
    const auto* reports = static_cast<const std::uint8_t*>(ring.area) + ring_page_size();
    const std::uint64_t head = __atomic_load_n(&counters->data_head, __ATOMIC_ACQUIRE);
    std::uint64_t tail = counters->data_tail;
    // A report is written only where it fits whole: a ring with less room
    // left than the longest may have dropped one.
    if (head - tail > ring_size - kLongestReport) dropped = true;
    while (tail < head && !missed && !dropped) {
      perf_event_header header{};
      copy_from_ring(reports, ring_size, tail, &header, sizeof(header));
      if (header.size < sizeof(header)) {
        dropped = true;
        break;
      }
      if (header.type == PERF_RECORD_MMAP) {
        std::uint32_t process = 0;
        copy_from_ring(reports, ring_size, tail + sizeof(header), &process, sizeof(process));
        const auto found = mapped_.find(static_cast<pid_t>(process));
        if (found != mapped_.end()) ++found->second;
      } else if (header.type == PERF_RECORD_LOST) {
        dropped = true;
      }
      tail += header.size;
    }
    __atomic_store_n(&counters->data_tail, head, __ATOMIC_RELEASE);
  }
  if (missed) {
    renew();
  } else if (dropped) {
    forget_all();
  }
}

CodeMappingWatch::Mark CodeMappingWatch::mark(pid_t pid) {
  std::lock_guard lock(mutex_);
  read_reports();
  if (mapped_.size() >= kMostProcesses && !mapped_.contains(pid)) forget_all();
  return {renewed_, mapped_[pid]};
}

bool CodeMappingWatch::unchanged_since(pid_t pid, const Mark& mark) {
  std::lock_guard lock(mutex_);
  read_reports();
  if (broken_ || renewed_ != mark.renewed) return false;
  const auto found = mapped_.find(pid);
  return found != mapped_.end() && found->second == mark.mapped;
}

std::uint64_t CodeMappingWatch::renewals() {
  std::lock_guard lock(mutex_);
  return renewed_;
}

}  // namespace app_lib::platform::local_pipe
