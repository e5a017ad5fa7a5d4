#include "support/standin_browser.h"

#include <httplib.h>

namespace app_lib::test_support {

namespace {
struct Address {
  std::string host;
  int port = 80;
  std::string target = "/";
};

Address split(std::string_view address) {
  Address out;
  if (auto scheme = address.find("://"); scheme != std::string_view::npos) address.remove_prefix(scheme + 3);
  const auto slash = address.find('/');
  std::string_view host_port = address.substr(0, slash);
  out.target = slash == std::string_view::npos ? "/" : std::string(address.substr(slash));
  const auto colon = host_port.rfind(':');
  out.host = std::string(host_port.substr(0, colon));
  if (colon != std::string_view::npos) out.port = std::stoi(std::string(host_port.substr(colon + 1)));
  return out;
}
}  // namespace

std::pair<int, std::string> loopback_get(std::string_view address) {
  const Address where = split(address);
  httplib::Client client(where.host, where.port);
  client.set_url_encode(false);
  client.set_connection_timeout(std::chrono::seconds(5));
  client.set_read_timeout(std::chrono::seconds(20));
  auto answer = client.Get(where.target.c_str());
  if (!answer) return {0, {}};
  return {answer->status, answer->body};
}

StandinBrowser::StandinBrowser(std::string web_app) : web_app_(std::move(web_app)) {}

StandinBrowser::~StandinBrowser() {
  for (auto& t : threads_) {
    if (t.joinable()) t.join();
  }
}

std::function<std::expected<void, std::string>(std::string_view)> StandinBrowser::opener() {
  return [this](std::string_view address) -> std::expected<void, std::string> {
    std::lock_guard lock(mutex_);
    threads_.emplace_back([this, address = std::string(address)] { visit(address); });
    return {};
  };
}

void StandinBrowser::visit(std::string address) {
  BrowserVisit seen;
  seen.opened = address;
  // The maker's web app is played by the stand-in: same path and query.
  const Address page = split(address);
  const Address web_app = split(web_app_);
  httplib::Client client(web_app.host, web_app.port);
  client.set_url_encode(false);
  auto answer = client.Get(page.target.c_str());
  // The redirect's address as the stand-in sent it (its body holds it too,
  // as the test client decodes the escapes of a Location header).
  if (answer && answer->status == 302 && answer->has_header("Location")) {
    const Address back = split(answer->body);
    seen.callback = rewrite ? rewrite(back.target) : back.target;
    auto [status, body] =
        loopback_get("http://" + back.host + ":" + std::to_string(back.port) + seen.callback);
    seen.status = status;
    seen.page = std::move(body);
  }
  {
    std::lock_guard lock(mutex_);
    visits_.push_back(std::move(seen));
  }
  changed_.notify_all();
}

std::vector<BrowserVisit> StandinBrowser::visits(std::size_t count, std::chrono::milliseconds limit) {
  std::unique_lock lock(mutex_);
  changed_.wait_for(lock, limit, [&] { return visits_.size() >= count; });
  return visits_;
}

}  // namespace app_lib::test_support
