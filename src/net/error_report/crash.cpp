/*
 * Records the program's end by two routes. An uncaught exception reaches on_terminate, which
 * records it in the running process. A fatal signal leaves text prepared by signal_record in a
 * file, and take_crash_record turns that into a problem when install_crash_hook next runs.
 */
#include "net/error_report/crash.h"

#include <atomic>
#include <exception>
#include <system_error>

#include <fmt/format.h>

#include "base/records/datetime.h"
#include "net/error_report/problem.h"
#include "net/error_report/store.h"
#include "platform/process/crash_hook.h"
#include "platform/fs/fs.h"
#include "platform/process/thread.h"

namespace app_lib::error_report {

namespace {

// A larger file is emptied without being read.
constexpr std::uintmax_t kMaxCrashRecordBytes = 64 * 1024;

std::terminate_handler g_previous = nullptr;

[[noreturn]] void on_terminate() {
  // Muted only once the panic is recorded, because std::abort raises a signal of its own and would
  // report the same end twice. If recording failed, the signal's record remains possible.
  if (record_panic(PanicInfo{terminate_description()})) platform::crash_hook::mute();
  if (g_previous) g_previous();
  std::abort();
}

std::string signal_record(std::string_view signal) {
  // Its time is set when it is taken in: the file's modification time.
  auto problem = Problem::create(ProblemLevel::Error, "panic",
                                 fmt::format("The program stopped on the fatal signal {}", signal))
                     .with_text("signal", signal);
  return codec::to_text(problem);
}

}  // namespace

std::string terminate_description() {
  const std::exception_ptr current = std::current_exception();
  if (!current) return "terminate called without an active exception";
  try {
    // Rethrowing is how the type behind an exception_ptr is found, so that what() can be read.
    std::rethrow_exception(current);
  } catch (const std::exception& e) {
    return fmt::format("uncaught exception: {}", e.what());
  } catch (...) {
    return "uncaught exception of a type that is not a standard exception";
  }
}

bool record_panic(const PanicInfo& panic) {
  try {
    std::string thread = platform::thread::current_name();
    if (thread.empty()) thread = "unnamed";
    auto problem = Problem::create(ProblemLevel::Error, "panic", panic.description)
                       .with_detail(platform::crash_hook::backtrace_text())
                       .with_text("thread", thread);
    return try_record_problem(std::move(problem));
  } catch (...) {
    return false;
  }
}

void take_crash_record(const std::filesystem::path& data_folder) {
  try {
    const auto path = data_folder / kCrashFileName;
    auto facts = platform::fs::facts_of(path);
    if (!facts || facts->kind != platform::fs::FileKind::file || facts->size == 0) return;
    std::string text;
    if (facts->size <= kMaxCrashRecordBytes) {
      if (auto file = platform::fs::ReadFile::open(path)) {
        std::vector<std::uint8_t> buffer(static_cast<std::size_t>(facts->size));
        if (auto n = file->read(buffer)) text.assign(reinterpret_cast<const char*>(buffer.data()), *n);
      }
    }
    std::error_code ec;
    // Emptied before parsing, so a record that does not parse is not met again at every start.
    std::filesystem::resize_file(path, 0, ec);
    auto problem = codec::from_text<Problem>(text);
    if (!problem) return;
    problem->last_at = DateTime::from_sys(facts->modified).to_rfc3339_seconds_z();
    record_problem(std::move(*problem));
  } catch (...) {
  }
}

void install_crash_hook(const std::filesystem::path& data_folder) {
  static std::atomic<bool> installed = false;
  // The exchange lets exactly one caller through, even when several threads arrive together.
  if (installed.exchange(true)) return;
  // Comes before the hook is given the same path, so the earlier run's record is read first.
  take_crash_record(data_folder);
  (void)platform::crash_hook::install(data_folder / kCrashFileName, signal_record);
  g_previous = std::set_terminate(on_terminate);
}

}  // namespace app_lib::error_report
