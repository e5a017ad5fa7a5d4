// Shared pieces of the database tests: a temporary folder, an opened handle,
// statements run straight on the file, and the lines a log target wrote.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <vector>

#include <spdlog/sinks/base_sink.h>

#include "base/log.h"
#include "store/db/database.h"

namespace app_lib::db::testing {

// Owns a new folder and deletes it with its contents at the end, so a test declares it before any
// handle on files inside. Copying is ruled out because two owners would delete the same folder.
class TempFolder {
 public:
  TempFolder() {
    std::random_device rd;
    // Two random numbers keep tests running at the same time out of each other's folders.
    path_ = std::filesystem::temp_directory_path() /
            ("corvantis-db-" + std::to_string(rd()) + "-" + std::to_string(rd()));
    std::filesystem::create_directories(path_);
  }
  ~TempFolder() {
    std::error_code ec;
    // The overload with an error code does not throw for file system errors, which matters in a
    // destructor; a folder that cannot be removed is left behind.
    std::filesystem::remove_all(path_, ec);
  }
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// A failed opening is recorded and gives null, so the caller has to check the pointer before using
// it. ASSERT macros cannot be used here, as they return without a value.
inline std::shared_ptr<Database> open_or_fail(const std::filesystem::path& folder) {
  auto opened = Database::open(folder);
  EXPECT_TRUE(opened.has_value()) << (opened ? "" : opened.error().display());
  return opened ? *opened : nullptr;
}

// Runs statements on a connection of its own, as another program would.
inline void exec_on_file(const std::filesystem::path& file, std::string_view sql) {
  auto connection = Connection::open(file);
  // A failed ASSERT leaves only this helper; the calling test goes on.
  ASSERT_TRUE(connection.has_value()) << connection.error().display();
  auto done = connection->exec(sql);
  ASSERT_TRUE(done.has_value()) << done.error().display();
}

// The first column of every row of a query, as text (NULL as "NULL").
inline std::vector<std::string> query_texts(Connection& connection, std::string_view sql) {
  std::vector<std::string> out;
  auto stmt = connection.prepare(sql);
  EXPECT_TRUE(stmt.has_value()) << (stmt ? "" : stmt.error().display());
  if (!stmt) return out;
  while (true) {
    auto row = stmt->step();
    EXPECT_TRUE(row.has_value()) << (row ? "" : row.error().display());
    // Ends on a failed step as well as after the last row, so the rows read so far are returned
    // along with a recorded failure.
    if (!row || !*row) break;
    // Whatever is neither integer nor text comes out as "NULL", not just a real NULL.
    switch (stmt->column_type(0)) {
      case ColumnType::Integer:
        out.push_back(std::to_string(*stmt->integer(0)));
        break;
      case ColumnType::Text:
        out.push_back(*stmt->text(0));
        break;
      default:
        out.push_back("NULL");
    }
  }
  return out;
}

// Opens a connection for this one query, and gives an empty list if that fails.
inline std::vector<std::string> query_file(const std::filesystem::path& file, std::string_view sql) {
  auto connection = Connection::open(file);
  EXPECT_TRUE(connection.has_value());
  if (!connection) return {};
  return query_texts(*connection, sql);
}

// Collects what one log target writes while it lives.
class LogCapture {
 public:
  explicit LogCapture(std::string_view target)
      : logger_(log::logger(target)), sink_(std::make_shared<Sink>()) {
    // The old level is kept for the destructor. The logger is shared, so a lasting change would
    // affect later tests.
    level_ = logger_->level();
    logger_->set_level(spdlog::level::trace);
    // The list of sinks has no lock of its own, so a capture should begin and end while no other
    // thread writes to this target.
    logger_->sinks().push_back(sink_);
  }
  ~LogCapture() {
    logger_->set_level(level_);
    auto& sinks = logger_->sinks();
    // Removes this capture's sink alone and leaves others on the same logger in place.
    sinks.erase(std::remove(sinks.begin(), sinks.end(), sink_), sinks.end());
  }
  std::vector<std::string> lines() const {
    std::lock_guard<std::mutex> lock(sink_->lines_mutex);
    return sink_->lines;
  }
  std::size_t count_starting(std::string_view prefix) const {
    auto all = lines();
    return static_cast<std::size_t>(
        std::count_if(all.begin(), all.end(), [&](const std::string& l) { return l.starts_with(prefix); }));
  }

 private:
  struct Sink : spdlog::sinks::base_sink<std::mutex> {
    // The base class locks its own mutex around sink_it_, but lines() cannot reach that one, so
    // the list needs a second.
    std::mutex lines_mutex;
    std::vector<std::string> lines;
    void sink_it_(const spdlog::details::log_msg& msg) override {
      std::lock_guard<std::mutex> lock(lines_mutex);
      // The payload is the bare message without time or level, which lets count_starting compare
      // from the first character. It is copied because the view is valid only during this call.
      lines.emplace_back(msg.payload.data(), msg.payload.size());
    }
    void flush_() override {}
  };
  std::shared_ptr<spdlog::logger> logger_;
  std::shared_ptr<Sink> sink_;
  spdlog::level::level_enum level_ = spdlog::level::info;
};

}  // namespace app_lib::db::testing
