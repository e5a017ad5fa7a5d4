// The web-protection list refresh: about once an hour the block list and the
// feed of known phishing sites are asked of the server with the entity tags of
// the copies held, kept on disk when new, and put into the running filter.
#include <fmt/format.h>

#include <random>
#include <thread>

#include "base/log.h"
#include "base/records/api_replies.h"
#include "base/records/record.h"
#include "engine/web_protection/list_reader.h"
#include "net/api/client.h"
#include "net/api/plain.h"
#include "net/api/web_protection.h"
#include "platform/process/heap.h"
#include "service/protection/host.h"
#include "service/protection/requests_web.h"

namespace app_lib::protection_service::host {

namespace wp = web_protection;

namespace requests_web_list_detail {

int draw(int low, int high) {
  thread_local std::mt19937 generator{std::random_device{}()};
  return std::uniform_int_distribution<int>(low, high)(generator);
}

}  // namespace requests_web_list_detail

std::optional<std::string> WebHost::list_step(const api::ApiClient& api) {
  std::optional<std::string> etag;
  if (auto filter = running_filter()) etag = filter->tables()->etag;
  auto request = api::web_protection::list_request(api.url("/api/v1/desktop/web-protection/list"), etag);
  request.header("Accept", "application/json");
  // The cap counts the list's names and their bytes, not its JSON's layout.
  request.drop_json_spacing = true;
  auto answer = api.send(request);
  if (!answer) return "the server could not be reached: " + api::error_chain_text(answer.error());
  if (answer->status.code == 304) return std::nullopt;
  if (!answer->status.is_success()) return "the server answered " + answer->status.display();
  auto read = api::web_protection::read_list(std::move(*answer));
  if (!read) return read.error();
  const std::string_view body = read->body;
  // Read twice, never whole: first its head (the version the kept text
  // starts with, and the count the tables are sized for), then each domain
  // into the tables and the kept text as it comes.
  // The kept text goes to its file as it comes, and is put in place only
  // once the whole list was read.
  const auto head = wp::list_reader::read_answer_head(body);
  std::optional<wp::blocklist::ListFileWriter> writer;
  if (head && *head) writer.emplace(config_.folder, (*head)->version);
  wp::ListTablesBuilder builder(head && *head ? (*head)->domains : 0);
  auto full = wp::list_reader::read_answer(body, [&](const wp::ListedDomain& d) {
    builder.add(d);
    if (writer) writer->add(d);
  });
  if (!full) return "the list could not be read: " + full.error();
  if (!head) return "the list could not be read: " + head.error();
  if (!*full || (*full)->version.empty() || !writer) return std::string("the server's answer held no list");
  wp::ListHead list = std::move(**full);
  if (read->etag) list.etag = read->etag;
  read->body = std::string();
  if (auto kept = std::move(*writer).commit(list.allowed, list.etag); !kept)
    return "the list could not be kept: " + kept.error();
  auto tables = std::move(builder).finish(list.version, list.etag);
  if (auto filter = running_filter()) {
    filter->set_tables(tables_for(std::move(tables)));
    filter->set_allowed(allowed_set(list.allowed));
  }
  log::logger(kHostTarget)
      ->info("Web Protection: the list is now {} ({} sites listed, {} allowed)", list.version, list.domains,
             list.allowed.size());
  return std::nullopt;
}

std::optional<std::string> WebHost::feed_step(const api::ApiClient& api) {
  const auto held = current_feed();
  auto request = api::web_protection::list_request(api.url("/api/v1/desktop/web-protection/feed"), held->etag);
  request.timeout = std::chrono::seconds(180);
  auto answer = api.send(request);
  const auto wrap = [](const std::string& text) { return "the known phishing sites: " + text; };
  if (!answer) return wrap("the server could not be reached: " + api::error_chain_text(answer.error()));
  if (answer->status.code == 304 || answer->status.code == 404) return std::nullopt;
  if (!answer->status.is_success()) return wrap("the server answered " + answer->status.display());
  auto read = api::web_protection::read_list(std::move(*answer));
  if (!read) return wrap(read.error());
  const std::span<const std::uint8_t> body(reinterpret_cast<const std::uint8_t*>(read->body.data()), read->body.size());
  auto parsed = wp::feed::parse(body);
  if (!parsed) return "the known phishing sites could not be read: " + parsed.error();
  if (auto kept = wp::feed::save(config_.folder, read->etag, body); !kept)
    return "the known phishing sites could not be kept: " + kept.error();
  auto feed = std::make_shared<wp::Feed>();
  feed->version = std::move(parsed->version);
  feed->groups = std::move(parsed->groups);
  if (read->etag && read->etag->find_first_of("\r\n") == std::string::npos) feed->etag = read->etag;
  log::logger(kHostTarget)
      ->info("Web Protection: {} known phishing sites, as of {}", feed->entries(), feed->version);
  {
    std::lock_guard hold(feed_lock_);
    feed_ = feed;
  }
  if (auto filter = running_filter()) {
    // A copy of the tables shares their set: only the feed is new.
    auto tables = std::make_shared<wp::ListTables>(*filter->tables());
    tables->feed = feed;
    filter->set_tables(std::move(tables));
  }
  return std::nullopt;
}

std::optional<std::string> WebHost::refresh_lists(const api::ApiClient& api) {
  auto list = list_step(api);
  auto feed = feed_step(api);
  // What reading the list and feed whole took goes back to the system.
  platform::give_back_free_memory();
  auto failure = list ? list : feed;
  if (failure) log::logger(kHostTarget)->warn("Web Protection: the list was not updated: {}", *failure);
  std::lock_guard held(list_check_lock_);
  list_checked_at_ = DateTime{DateTime::now().seconds, 0};
  list_error_ = failure;
  return failure;
}

void WebHost::run_list_refresh(const api::ApiClient& api, const std::function<bool()>& keep_going) {
  auto wait = std::chrono::seconds(requests_web_list_detail::draw(30, 300));
  while (keep_going()) {
    const auto until = std::chrono::steady_clock::now() + wait;
    while (keep_going() && std::chrono::steady_clock::now() < until) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
      std::unique_lock held(list_now_.mutex);
      if (list_now_.changed_cv.wait_for(held, std::min(left, std::chrono::milliseconds(500)),
                                        [&] { return list_now_.changed; })) {
        list_now_.changed = false;
        break;
      }
    }
    if (!keep_going()) return;
    wait = std::chrono::seconds(requests_web_list_detail::draw(3600, 3900));
    if (web_mode() == wp::Mode::Off) continue;
    if (refresh_lists(api)) wait = std::chrono::seconds(600);
  }
}

}  // namespace app_lib::protection_service::host
