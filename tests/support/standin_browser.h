// A stand-in for the person's browser in the sign-in tests: handed the
// address the app opens, it visits the same path on the stand-in web app (the
// API stand-in, see api_stub.h), follows its redirect to the app's loopback
// callback as a browser would, and keeps what the tab was answered.
#pragma once

#include <chrono>
#include <condition_variable>
#include <expected>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace app_lib::test_support {

struct BrowserVisit {
  std::string opened;    // the address the app opened
  std::string callback;  // the callback target the browser sent ("/callback?...")
  int status = 0;        // the callback's answer; 0 when none came
  std::string page;
};

class StandinBrowser {
 public:
  // `web_app` is the stand-in's base address ("http://127.0.0.1:PORT").
  explicit StandinBrowser(std::string web_app);
  ~StandinBrowser();
  StandinBrowser(const StandinBrowser&) = delete;
  StandinBrowser& operator=(const StandinBrowser&) = delete;

  // Changes the callback target before it is sent (a forged state, a missing token).
  std::function<std::string(std::string)> rewrite;

  // The opener to hand to the sign-in: it answers at once and visits on a
  // thread of its own, as a browser does.
  std::function<std::expected<void, std::string>(std::string_view)> opener();

  // The visits finished so far, waiting up to `limit` for the `count`th.
  std::vector<BrowserVisit> visits(std::size_t count = 1,
                                   std::chrono::milliseconds limit = std::chrono::seconds(20));

 private:
  void visit(std::string address);

  std::string web_app_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<BrowserVisit> visits_;
  std::vector<std::thread> threads_;
};

// A GET of a loopback address ("http://127.0.0.1:PORT/path?query") with the
// target sent as written: the status (0 when nothing answered) and the body.
std::pair<int, std::string> loopback_get(std::string_view address);

}  // namespace app_lib::test_support
