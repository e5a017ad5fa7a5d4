// A stand-in update service in the test process: recorded as the running
// service of a product (in a runtime folder of its own), it serves one
// connection of the update pipe at a time, keeps the request and the
// installer bytes it was sent, and answers as told.
#pragma once

#include <array>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/records/update_pipe.h"
#include "net/pipe/pipe_settings.h"
#include "platform/service/local_pipe.h"
#include "platform/system/paths.h"
#include "platform/service/service_manager.h"
#include "support/temp_folder.h"

namespace app_lib::test_support {

class UpdateServiceStandIn {
 public:
  // What it does with a connection.
  enum class Serve { Reply, HangUp, Silent };

  explicit UpdateServiceStandIn(std::string product, bool running = true) : product_(std::move(product)) {
    saved_ = platform::folders();
    platform::Folders mine = saved_;
    mine.service_runtime = temp_.path() / "run";
    platform::set_folders(mine);
    if (running) {
      auto mark = platform::service_manager::mark_running(
          protection_service::pipe::pipe_settings(product_).service_name);
      if (mark) mark_.emplace(std::move(*mark));
    }
  }
  ~UpdateServiceStandIn() {
    finish();
    mark_.reset();
    platform::set_folders(saved_);
  }
  UpdateServiceStandIn(const UpdateServiceStandIn&) = delete;
  UpdateServiceStandIn& operator=(const UpdateServiceStandIn&) = delete;

  bool running() const { return mark_.has_value(); }

  // Serves the next connection: reads the request and the bytes it
  // announces, then answers `reply` (compact JSON), hangs up, or says nothing.
  bool serve_once(Serve how, std::string reply = {}) {
    finish();
    auto server = platform::local_pipe::serve(protection_service::pipe::pipe_settings(product_).update_pipe);
    if (!server) return false;
    server_ = std::move(*server);
    thread_ = std::thread([this, how, reply] {
      auto stream = server_->accept();
      if (!stream) return;
      auto& s = **stream;
      s.set_time_limit(std::chrono::seconds(10));
      Reader reader(s);
      auto frame = update_pipe::read_frame(reader, 65536);
      if (!frame) return;
      request_text_ = std::string(frame->begin(), frame->end());
      auto request = codec::from_text<update_pipe::Request>(request_text_);
      if (!request) return;
      std::vector<std::uint8_t> bytes(request->size);
      if (!bytes.empty() && !s.read_exact(bytes)) return;
      installer_ = std::string(bytes.begin(), bytes.end());
      if (how == Serve::HangUp) return;
      if (how == Serve::Silent) {
        std::array<std::uint8_t, 1> more{};
        (void)s.read_exact(more);  // until the client gives up
        return;
      }
      (void)s.write_all(update_pipe::frame_of_text(reply));
    });
    return true;
  }
  // Stops serving and waits for the connection's end.
  void finish() {
    if (server_) server_->stop();
    if (thread_.joinable()) thread_.join();
    server_.reset();
  }

  const std::string& request_text() const { return request_text_; }
  const std::string& installer() const { return installer_; }

 private:
  struct Reader final : update_pipe::Connection {
    explicit Reader(platform::local_pipe::Stream& stream) : s(stream) {}
    std::expected<void, IoError> write_all(std::span<const std::uint8_t> b) override { return s.write_all(b); }
    std::expected<void, IoError> read_exact(std::span<std::uint8_t> b) override { return s.read_exact(b); }
    platform::local_pipe::Stream& s;
  };

  std::string product_;
  TempFolder temp_;
  platform::Folders saved_;
  std::optional<platform::service_manager::RunningMark> mark_;
  std::unique_ptr<platform::local_pipe::Server> server_;
  std::thread thread_;
  std::string request_text_;
  std::string installer_;
};

}  // namespace app_lib::test_support
