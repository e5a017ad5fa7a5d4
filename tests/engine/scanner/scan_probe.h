// A window into the per-file checks of a running scan, for the driver's tests:
// an extra detector, registered once for the whole test process, that never
// finds anything but tells the installed probe about every file it is asked
// about, and can hold the workers at a gate until the test lets them go. With
// no probe installed it answers at once, so other tests never notice it.
#pragma once

#include <condition_variable>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "engine/cloud/lookup.h"

namespace app_lib::engine::scanner::testing {

class ScanProbe {
 public:
  ScanProbe() {
    register_once();
    std::lock_guard lock(shared().mutex);
    shared().active = true;
    shared().gate_open = true;
    shared().seen.clear();
    shared().on_file = nullptr;
  }
  ~ScanProbe() {
    std::unique_lock lock(shared().mutex);
    shared().active = false;
    shared().gate_open = true;
    shared().on_file = nullptr;
    shared().changed.notify_all();
    // A worker inside the hook finishes before the test's objects go.
    shared().changed.wait(lock, [] { return shared().inside == 0; });
  }
  ScanProbe(const ScanProbe&) = delete;
  ScanProbe& operator=(const ScanProbe&) = delete;

  // Called on the worker for each file, before it waits at the gate.
  void on_file(std::function<void(const std::filesystem::path&)> hook) {
    std::lock_guard lock(shared().mutex);
    shared().on_file = std::move(hook);
  }
  void close_gate() {
    std::lock_guard lock(shared().mutex);
    shared().gate_open = false;
  }
  void open_gate() {
    std::lock_guard lock(shared().mutex);
    shared().gate_open = true;
    shared().changed.notify_all();
  }
  // Waits until at least `n` files have reached the hook; false after a
  // generous deadline.
  bool wait_for_files(std::size_t n) {
    std::unique_lock lock(shared().mutex);
    return shared().changed.wait_for(lock, std::chrono::seconds(60),
                                     [&] { return shared().seen.size() >= n; });
  }
  std::vector<std::string> seen() const {
    std::lock_guard lock(shared().mutex);
    return shared().seen;
  }

 private:
  struct Shared {
    std::mutex mutex;
    std::condition_variable changed;
    bool active = false;
    bool gate_open = true;
    int inside = 0;
    std::vector<std::string> seen;
    std::function<void(const std::filesystem::path&)> on_file;
  };
  static Shared& shared() {
    static auto* s = new Shared;  // detached scan threads may outlive statics
    return *s;
  }

  class Hook : public cloud::Detector {
   public:
    std::string name() const override { return "test probe"; }
    std::optional<cloud::Detection> check(const std::filesystem::path& path,
                                          const FileHashes&) const override {
      std::function<void(const std::filesystem::path&)> hook;
      {
        std::lock_guard lock(shared().mutex);
        if (!shared().active) return std::nullopt;
        ++shared().inside;
        shared().seen.push_back(path.string());
        hook = shared().on_file;
        shared().changed.notify_all();
      }
      if (hook) hook(path);
      std::unique_lock lock(shared().mutex);
      shared().changed.wait(lock, [] { return shared().gate_open; });
      --shared().inside;
      shared().changed.notify_all();
      return std::nullopt;
    }
  };

  static void register_once() {
    static const bool registered = cloud::register_detector(std::make_shared<Hook>());
    (void)registered;
  }
};

}  // namespace app_lib::engine::scanner::testing
