#include "engine/cutoff/wfp.h"

#include <fmt/format.h>

#include <algorithm>
#include <utility>

namespace app_lib::network_cutoff::wfp {

namespace wfp_steps {

// Closes the session on every path.
struct Session {
  std::unique_ptr<FilterEngine> engine;
  bool opened = false;
  explicit Session(std::unique_ptr<FilterEngine> made) : engine(std::move(made)) {}
  Session(Session&& other) noexcept
      : engine(std::move(other.engine)), opened(std::exchange(other.opened, false)) {}
  Session& operator=(Session&&) = delete;
  ~Session() {
    if (engine && opened) engine->close();
  }
};

std::expected<Session, std::string> open_session(const EngineMaker& make) {
  Session session{make ? make() : nullptr};
  if (!session.engine)
    return std::unexpected(engine_error("be opened (it needs an administrator)", kAccessDenied));
  if (const auto code = session.engine->open(); code != kOk)
    return std::unexpected(engine_error("be opened (it needs an administrator)", code));
  session.opened = true;
  return session;
}

// Every key of ours, layer by layer in layer order.
std::expected<std::vector<std::string>, std::string> list_ours(FilterEngine& engine) {
  std::vector<std::string> keys;
  for (int n = 0; n < kLayerCount; ++n) {
    auto listed = engine.list(kProviderKey, static_cast<FilterLayer>(n));
    if (!listed) return std::unexpected(engine_error("list our filters", listed.error()));
    keys.insert(keys.end(), listed->begin(), listed->end());
  }
  return keys;
}

// Deletes every filter of ours inside the caller's transaction.
std::expected<void, std::string> delete_ours(FilterEngine& engine) {
  auto keys = list_ours(engine);
  if (!keys) return std::unexpected(keys.error());
  for (const auto& key : *keys) {
    const auto code = engine.delete_filter(key);
    if (code != kOk && code != kFilterNotFound)
      return std::unexpected(engine_error("remove one of our filters", code));
  }
  return {};
}

}  // namespace wfp_steps

std::expected<std::vector<std::string>, std::string> WfpFilters::our_filter_keys() {
  auto session = wfp_steps::open_session(make_);
  if (!session) return std::unexpected(session.error());
  return wfp_steps::list_ours(*session->engine);
}

std::expected<std::vector<std::string>, std::string> WfpFilters::install(
    const std::vector<FilterRule>& rules, const std::filesystem::path& program) {
  auto session = wfp_steps::open_session(make_);
  if (!session) return std::unexpected(session.error());
  FilterEngine& engine = *session->engine;
  if (const auto code = engine.name_program(program); code != kOk)
    return std::unexpected(engine_error("name our program", code));
  if (const auto code = engine.begin(); code != kOk)
    return std::unexpected(engine_error("begin a change", code));
  auto failed = [&](std::string text) -> std::expected<std::vector<std::string>, std::string> {
    engine.abort();
    return std::unexpected(std::move(text));
  };
  if (auto deleted = wfp_steps::delete_ours(engine); !deleted) return failed(deleted.error());
  if (const auto code = engine.add_provider(); code != kOk && code != kAlreadyExists)
    return failed(engine_error("add our provider", code));
  if (const auto code = engine.add_sublayer(); code != kOk && code != kAlreadyExists)
    return failed(engine_error("add our sublayer", code));
  std::vector<std::string> keys;
  keys.reserve(rules.size());
  for (const auto& rule : rules) {
    FilterRecord filter;
    filter.key = new_filter_key();
    filter.name = fmt::format("{}: {}", kFilterDisplayName, rule.name);
    filter.provider = std::string(kProviderKey);
    filter.layer = rule.layer;
    filter.weight = rule.weight;
    filter.permit = rule.permit;
    filter.conditions = rule.conditions;
    if (const auto code = engine.add_filter(filter); code != kOk)
      return failed(engine_error(fmt::format("add the filter \"{}\"", rule.name), code));
    keys.push_back(std::move(filter.key));
  }
  // A failed commit ends with the session; nothing of it stays.
  if (const auto code = engine.commit(); code != kOk)
    return std::unexpected(engine_error("make the change", code));
  return keys;
}

std::expected<void, std::string> WfpFilters::remove() {
  auto session = wfp_steps::open_session(make_);
  if (!session) return std::unexpected(session.error());
  FilterEngine& engine = *session->engine;
  if (const auto code = engine.begin(); code != kOk)
    return std::unexpected(engine_error("begin a change", code));
  auto failed = [&](std::string text) -> std::expected<void, std::string> {
    engine.abort();
    return std::unexpected(std::move(text));
  };
  if (auto deleted = wfp_steps::delete_ours(engine); !deleted) return failed(deleted.error());
  if (const auto code = engine.delete_sublayer(); code != kOk && code != kSublayerNotFound)
    return failed(engine_error("remove our sublayer", code));
  if (const auto code = engine.delete_provider(); code != kOk && code != kProviderNotFound)
    return failed(engine_error("remove our provider", code));
  if (const auto code = engine.commit(); code != kOk)
    return std::unexpected(engine_error("make the change", code));
  auto left = wfp_steps::list_ours(engine);
  if (!left) return std::unexpected(left.error());
  if (!left->empty()) return std::unexpected(fmt::format("{} of our filters are still there", left->size()));
  return {};
}

// ---- the in-memory engine ----------------------------------------------------

std::size_t MemoryEngineStore::ours() {
  std::lock_guard lock(mutex);
  return static_cast<std::size_t>(
      std::count_if(objects.filters.begin(), objects.filters.end(),
                    [](const FilterRecord& f) { return f.provider == kProviderKey; }));
}

namespace memory_engine_parts {

class MemoryEngine final : public FilterEngine {
 public:
  explicit MemoryEngine(std::shared_ptr<MemoryEngineStore> store) : store_(std::move(store)) {}

  std::uint32_t open() override { return failure("open"); }
  void close() override { pending_.reset(); }
  std::uint32_t name_program(const std::filesystem::path&) override { return kOk; }
  std::uint32_t begin() override {
    if (const auto code = failure("begin")) return code;
    std::lock_guard lock(store_->mutex);
    pending_ = store_->objects;
    added_ = 0;
    return kOk;
  }
  std::uint32_t commit() override {
    if (!pending_) return kNoTransaction;
    if (const auto code = failure("commit")) {
      pending_.reset();
      return code;
    }
    std::lock_guard lock(store_->mutex);
    store_->objects = std::move(*pending_);
    ++store_->commits;
    pending_.reset();
    return kOk;
  }
  void abort() override { pending_.reset(); }
  std::expected<std::vector<std::string>, std::uint32_t> list(std::string_view provider,
                                                              FilterLayer layer) override {
    if (const auto code = failure("list")) return std::unexpected(code);
    std::lock_guard lock(store_->mutex);
    const EngineObjects& objects = pending_ ? *pending_ : store_->objects;
    std::vector<std::string> keys;
    for (const auto& f : objects.filters)
      if (f.provider == provider && f.layer == layer) keys.push_back(f.key);
    return keys;
  }
  std::uint32_t delete_filter(const std::string& key) override {
    if (const auto code = failure("delete")) return code;
    if (!pending_) return kNoTransaction;
    auto& filters = pending_->filters;
    const auto found =
        std::find_if(filters.begin(), filters.end(), [&](const auto& f) { return f.key == key; });
    if (found == filters.end()) return kFilterNotFound;
    filters.erase(found);
    return kOk;
  }
  std::uint32_t add_provider() override {
    if (const auto code = failure("add_provider")) return code;
    if (!pending_) return kNoTransaction;
    if (pending_->provider) return kAlreadyExists;
    pending_->provider = true;
    return kOk;
  }
  std::uint32_t add_sublayer() override {
    if (const auto code = failure("add_sublayer")) return code;
    if (!pending_) return kNoTransaction;
    if (!pending_->provider) return kProviderNotFound;
    if (pending_->sublayer) return kAlreadyExists;
    pending_->sublayer = true;
    return kOk;
  }
  std::uint32_t add_filter(const FilterRecord& filter) override {
    ++added_;
    if (const auto code = failure("add_filter")) return code;
    {
      std::lock_guard lock(store_->mutex);
      if (store_->fail_add_filter_at == added_) return kInvalidParameter;
    }
    if (!pending_) return kNoTransaction;
    if (filter.provider == kProviderKey && !pending_->sublayer) return kSublayerNotFound;
    pending_->filters.push_back(filter);
    return kOk;
  }
  std::uint32_t delete_sublayer() override {
    if (const auto code = failure("delete_sublayer")) return code;
    if (!pending_) return kNoTransaction;
    if (!pending_->sublayer) return kSublayerNotFound;
    pending_->sublayer = false;
    return kOk;
  }
  std::uint32_t delete_provider() override {
    if (const auto code = failure("delete_provider")) return code;
    if (!pending_) return kNoTransaction;
    if (!pending_->provider) return kProviderNotFound;
    pending_->provider = false;
    return kOk;
  }

 private:
  std::uint32_t failure(std::string_view step) {
    std::lock_guard lock(store_->mutex);
    const auto found = store_->fail.find(step);
    return found == store_->fail.end() ? kOk : found->second;
  }

  std::shared_ptr<MemoryEngineStore> store_;
  std::optional<EngineObjects> pending_;
  int added_ = 0;
};

}  // namespace memory_engine_parts

EngineMaker memory_engine(std::shared_ptr<MemoryEngineStore> store) {
  return [store]() -> std::unique_ptr<FilterEngine> {
    return std::make_unique<memory_engine_parts::MemoryEngine>(store);
  };
}

}  // namespace app_lib::network_cutoff::wfp
