// The injected back end and the factories; the system's back ends are in
// change_watch_linux.cpp.
#include "platform/fs/change_watch.h"

#include <algorithm>
#include <utility>

namespace app_lib::platform::change_watch {

// Passes events from a caller to the handler of the watch opened last, with a shared source in
// between that holds the handler and the folder list under its mutex. Each open replaces both and
// raises the generation. A watch keeps the number it was opened with, so when watch 1 is destroyed
// after watch 2 was opened, the handler and folders of watch 2 stay.
class InjectedWatch : public ChangeWatch {
 public:
  InjectedWatch(std::shared_ptr<InjectedSource> source, std::uint64_t generation)
      : source_(std::move(source)), generation_(generation) {}
  ~InjectedWatch() override {
    std::lock_guard lock(source_->mutex_);
    if (source_->generation_ == generation_) {
      source_->handler_ = nullptr;
      source_->watched_.clear();
    }
  }
  std::expected<void, std::string> watch(const std::filesystem::path& folder) override {
    std::lock_guard lock(source_->mutex_);
    if (source_->generation_ == generation_) source_->watched_.push_back(folder);
    return {};
  }
  std::expected<void, std::string> unwatch(const std::filesystem::path& folder) override {
    std::lock_guard lock(source_->mutex_);
    auto& list = source_->watched_;
    // Only the first match is erased, so a folder added twice must be removed twice.
    auto it = std::find(list.begin(), list.end(), folder);
    if (it == list.end()) return std::unexpected(std::string("the folder is not watched"));
    list.erase(it);
    return {};
  }
  std::string_view backend() const override { return "injected"; }

 private:
  std::shared_ptr<InjectedSource> source_;
  std::uint64_t generation_;
};

bool InjectedSource::emit(const ChangeEvent& event) {
  Handler handler;
  {
    std::lock_guard lock(mutex_);
    // Copied under the lock and called after it is released, because a handler that calls back
    // into the source or its watch would otherwise lock the same mutex again.
    handler = handler_;
  }
  if (!handler) return false;
  handler(event);
  return true;
}

std::vector<std::filesystem::path> InjectedSource::watched() const {
  std::lock_guard lock(mutex_);
  return watched_;
}

bool InjectedSource::is_open() const {
  std::lock_guard lock(mutex_);
  return static_cast<bool>(handler_);
}

void InjectedSource::fail_next_open(std::string error) {
  std::lock_guard lock(mutex_);
  fail_open_ = std::move(error);
}

Factory injected_factory(std::shared_ptr<InjectedSource> source) {
  return [source](Handler handler) -> std::expected<std::unique_ptr<ChangeWatch>, std::string> {
    std::uint64_t generation = 0;
    {
      std::lock_guard lock(source->mutex_);
      // The exchange empties the text, so the failure happens once; the watch already open keeps
      // its handler and folders.
      if (!source->fail_open_.empty()) return std::unexpected(std::exchange(source->fail_open_, {}));
      source->handler_ = std::move(handler);
      source->watched_.clear();
      generation = ++source->generation_;
    }
    return std::make_unique<InjectedWatch>(source, generation);
  };
}

Factory system_factory(Backend backend) {
  // No note is passed to `open`, so a fallback to the per-folder back end shows only in the
  // watch's `backend()`.
  return [backend](Handler handler) { return open(backend, std::move(handler)); };
}

}  // namespace app_lib::platform::change_watch
