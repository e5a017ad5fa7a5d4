#include "net/error_report/sender.h"

#include <utility>

#include "base/runtime.h"
#include "net/api/client.h"
#include "net/error_report/scrub.h"
#include "net/error_report/store.h"
#include "platform/system/os_version.h"

template <>
struct app_lib::codec::RecordInfo<app_lib::error_report::ProblemUpload> {
  using T = app_lib::error_report::ProblemUpload;
  static constexpr std::string_view name = "ProblemUpload";
  static constexpr auto fields =
      std::tuple{field("source", &T::source), field("app_version", &T::app_version, kOmitEmpty),
                 field("os_version", &T::os_version, kOmitEmpty), field("errors", &T::errors),
                 field("suppressed", &T::suppressed)};
};

namespace app_lib::error_report {

namespace {

constexpr std::size_t kNameChars = 60;
constexpr std::size_t kBuildChars = 120;
constexpr std::size_t kOsVersionChars = 80;
// The answer's body is not read; a little of it is taken so a large one costs nothing.
constexpr std::size_t kAnswerBytes = 4096;

void schedule(const std::shared_ptr<const Sender>& sender, std::chrono::seconds delay) {
  sender->wait(delay, [sender] { schedule(sender, send_round(*sender)); });
}

}  // namespace

std::optional<std::string> os_version_text(const std::optional<std::string>& name,
                                           const std::optional<std::string>& build) {
  std::optional<std::string> n;
  std::optional<std::string> b;
  if (name) n = first_chars(*name, kNameChars);
  if (build) b = first_chars(*build, kBuildChars);
  if (n && b) return first_chars(*n + " (" + *b + ")", kOsVersionChars);
  if (n) return first_chars(*n, kOsVersionChars);
  if (b) return first_chars(*b, kOsVersionChars);
  return std::nullopt;
}

std::optional<std::string> os_version() {
  const auto system = platform::os_version::read();
  return os_version_text(system.name, system.build);
}

UploadResult upload(const ProblemBatch& batch, const std::optional<std::string>& token,
                    std::string_view source, const api::ApiClient& client) {
  ProblemUpload body;
  body.source = std::string(source);
  body.app_version = batch.version;
  body.os_version = os_version();
  body.errors = batch.queue.problems;
  body.suppressed = batch.queue.suppressed;
  auto request = api::Request::post_json(client.url(kUploadPath), codec::to_text(body));
  request.bearer = token;
  request.max_body_bytes = kAnswerBytes;
  auto response = client.send(request);
  if (!response) return UploadResult::Failed;
  const int code = response->status.code;
  if (response->status.is_success()) return UploadResult::Sent;
  if (code == 413 || code == 422) return UploadResult::Refused;
  return UploadResult::Failed;
}

Wait runtime_wait(const std::shared_ptr<Runtime>& runtime) {
  std::weak_ptr<Runtime> weak = runtime;
  return [weak](std::chrono::seconds delay, std::function<void()> then) {
    auto held = weak.lock();
    if (!held) return;
    held->after(delay, [weak, then = std::move(then)]() mutable {
      if (auto now = weak.lock()) now->spawn_blocking(std::move(then));
    });
  };
}

Sender desktop_sender(std::shared_ptr<const api::ApiClient> client, const std::shared_ptr<Runtime>& runtime) {
  Sender sender;
  sender.source = std::string(kDesktopApp);
  sender.token = [weak = std::weak_ptr<const api::ApiClient>(client)]() -> std::optional<std::string> {
    auto held = weak.lock();
    return held ? held->token() : std::nullopt;
  };
  sender.client = std::move(client);
  sender.wait = runtime_wait(runtime);
  return sender;
}

std::chrono::seconds send_round(const Sender& sender) {
  try {
    auto batch = take_batch();
    if (!batch) return kNextWait;
    const auto token = sender.token ? sender.token() : std::nullopt;
    Queue extra;
    if (batch->queue.problems.size() > kUploadProblems) {
      auto& all = batch->queue.problems;
      extra.problems.assign(std::make_move_iterator(all.begin() + kUploadProblems),
                            std::make_move_iterator(all.end()));
      all.resize(kUploadProblems);
    }
    const auto result =
        sender.client ? upload(*batch, token, sender.source, *sender.client) : UploadResult::Failed;
    if (result == UploadResult::Failed) {
      // The whole batch goes back, split-off problems after the others.
      for (auto& p : extra.problems) batch->queue.problems.push_back(std::move(p));
      put_back(std::move(batch->queue));
      return kWaitAfterFailure;
    }
    put_back(std::move(extra));
    return kNextWait;
  } catch (...) {
    return kNextWait;
  }
}

void send_report(Sender sender) {
  if (!sender.wait) return;
  schedule(std::make_shared<const Sender>(std::move(sender)), kFirstWait);
}

}  // namespace app_lib::error_report
