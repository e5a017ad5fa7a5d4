// The cut-off's filters over a filtering engine of the Windows form: one
// provider, one sublayer and one persistent filter per rule, found again by
// the provider's key; installs and removals run in one transaction each. The
// engine itself is an interface with the engine's own result codes, so the
// same steps run over the real packet filter and over an in-memory engine.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "engine/cutoff/filters.h"

namespace app_lib::network_cutoff::wfp {

inline constexpr std::uint32_t kOk = 0;
inline constexpr std::uint32_t kAccessDenied = 0x00000005;
inline constexpr std::uint32_t kFilterNotFound = 0x80320003;
inline constexpr std::uint32_t kProviderNotFound = 0x80320005;
inline constexpr std::uint32_t kSublayerNotFound = 0x80320007;
inline constexpr std::uint32_t kAlreadyExists = 0x80320009;
inline constexpr std::uint32_t kNoTransaction = 0x8032000D;
inline constexpr std::uint32_t kInvalidParameter = 0x80070057;

// One filter as the engine holds it. Filters the engine lists but did not add
// (put there by hand or by another program) keep `native`, their own text.
struct FilterRecord {
  std::string key;
  std::string name;
  std::string provider;  // the provider's key; ours or another's
  FilterLayer layer = FilterLayer::ConnectV4;
  std::uint8_t weight = 0;
  bool permit = false;
  std::vector<FilterCondition> conditions;
  std::string native;
};

// A session with the filtering engine, the calls' own codes as results.
class FilterEngine {
 public:
  virtual ~FilterEngine() = default;
  virtual std::uint32_t open() = 0;
  virtual void close() = 0;
  // Names the program for the service-program condition.
  virtual std::uint32_t name_program(const std::filesystem::path& program) = 0;
  virtual std::uint32_t begin() = 0;
  virtual std::uint32_t commit() = 0;
  virtual void abort() = 0;
  // The keys of the filters of this provider on this layer, in the engine's order.
  virtual std::expected<std::vector<std::string>, std::uint32_t> list(std::string_view provider,
                                                                      FilterLayer layer) = 0;
  virtual std::uint32_t delete_filter(const std::string& key) = 0;
  virtual std::uint32_t add_provider() = 0;
  virtual std::uint32_t add_sublayer() = 0;
  virtual std::uint32_t add_filter(const FilterRecord& filter) = 0;
  virtual std::uint32_t delete_sublayer() = 0;
  virtual std::uint32_t delete_provider() = 0;
};

using EngineMaker = std::function<std::unique_ptr<FilterEngine>()>;

// The filter operations over a fresh engine session each.
class WfpFilters final : public CutoffFilters {
 public:
  explicit WfpFilters(EngineMaker make) : make_(std::move(make)) {}
  std::expected<std::vector<std::string>, std::string> our_filter_keys() override;
  std::expected<std::vector<std::string>, std::string> install(const std::vector<FilterRule>& rules,
                                                               const std::filesystem::path& program) override;
  std::expected<void, std::string> remove() override;

 private:
  EngineMaker make_;
};

// The objects of an engine: what is in place, shared by its sessions.
struct EngineObjects {
  bool provider = false;
  bool sublayer = false;
  std::vector<FilterRecord> filters;  // in the order they were added
};

// An in-memory filtering engine with the real one's rules: a transaction works
// on a copy that replaces the objects on commit. Each step can be made to fail
// with a code, to try the callers' handling.
struct MemoryEngineStore {
  std::mutex mutex;
  EngineObjects objects;
  // Fails the named step ("open", "begin", "list", "delete", "add_provider",
  // "add_sublayer", "add_filter", "commit", "delete_sublayer",
  // "delete_provider") with the code; add_filter can also fail only for the
  // n-th filter of a transaction (from 1).
  std::map<std::string, std::uint32_t, std::less<>> fail;
  int fail_add_filter_at = 0;
  int commits = 0;  // transactions committed
  // The filters of our provider in place now.
  std::size_t ours();
};

EngineMaker memory_engine(std::shared_ptr<MemoryEngineStore> store);

}  // namespace app_lib::network_cutoff::wfp
