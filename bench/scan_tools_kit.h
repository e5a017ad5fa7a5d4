// The scan tools of a benchmark's own scan: a database in the given folder,
// a fresh file-hash cache, the rules of the folder's rule folder and the
// model of its models folder (none there: the model stays off), the scan's
// workers lowered when a number above 0 is given.
#pragma once

#include <cstddef>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>

#include "engine/ai/classifier.h"
#include "engine/cache/file_hash_cache.h"
#include "engine/rules/engine.h"
#include "engine/scanner/driver.h"
#include "engine/scanner/worker_pool.h"
#include "store/db/database.h"
#include "store/db/settings.h"

namespace bench_kit {

inline app_lib::engine::scanner::ScanTools scan_tools_in(const std::filesystem::path& data, std::size_t workers) {
  using namespace app_lib;
  engine::scanner::ScanTools tools;
  auto database = db::Database::open(data);
  if (!database) throw std::runtime_error(database.error().display());
  tools.database = *database;
  if (workers != 0)
    (void)db::sqlite::set_setting(**database, engine::scanner::kScanWorkersKey, std::to_string(workers));
  auto cache = engine::cache::FileHashCache::open(**database);
  if (!cache) throw std::runtime_error(cache.error().display());
  tools.cache = *cache;
  tools.rules = engine::yara::YaraEngine::create(data / engine::yara::kRulesFolderName);
  tools.model = std::make_shared<engine::ai::AiEngine>(engine::ai::load_model(data / "models"));
  return tools;
}

}  // namespace bench_kit
