#include "net/api/app_update_check.h"

#include <fmt/format.h>

#include "base/records/datetime.h"
#include "base/version.h"
#include "net/api/app_updates.h"
#include "net/api/plain.h"

namespace app_lib::api::app_updates {
namespace {

const json::Value* text_member(const json::Value& object, std::string_view key) {
  auto it = object.find(key);
  if (it == object.end() || !it->is_string()) return nullptr;
  return &*it;
}

CheckFailure not_plain(std::string detail) {
  return CheckFailure{std::move(detail), false};
}

}  // namespace

std::expected<std::optional<AppOffer>, CheckFailure> read_update_answer(const Response& response,
                                                                        const CheckAsk& ask) {
  if (response.status.code == 204) return std::optional<AppOffer>();
  if (!response.status.is_success())
    return std::unexpected(not_plain("update endpoint did not respond with a successful status code"));
  if (response.body_error) return std::unexpected(CheckFailure{error_chain_text(*response.body_error), false});
  auto parsed = json::parse(response.body);
  if (!parsed) return std::unexpected(not_plain("error decoding response body: " + parsed.error().display()));
  const json::Value& answer = *parsed;
  if (!answer.is_object()) return std::unexpected(not_plain("error decoding response body: not a JSON object"));
  const auto* version = text_member(answer, "version");
  if (!version) return std::unexpected(not_plain("the `version` field was not set on the updater response"));

  AppOffer offer;
  offer.version = version->get<std::string>();
  if (const auto* notes = text_member(answer, "notes")) offer.notes = notes->get<std::string>();
  if (auto date = answer.find("pub_date"); date != answer.end() && !date->is_null()) {
    if (!date->is_string()) return std::unexpected(not_plain("invalid value for `pub_date`: not a text"));
    const auto& text = date->get_ref<const std::string&>();
    if (auto read = DateTime::parse_rfc3339(text); !read)
      return std::unexpected(not_plain("invalid value for `pub_date`: " + read.error()));
    offer.date = text;
  }
  // The address and its signature stand at the top level, or under this
  // computer's name in "platforms".
  const json::Value* place = &answer;
  if (!text_member(answer, "url") && !text_member(answer, "signature")) {
    auto platforms = answer.find("platforms");
    if (platforms != answer.end() && platforms->is_object()) {
      auto mine = platforms->find(ask.target + "-" + ask.arch);
      if (mine != platforms->end() && mine->is_object()) place = &*mine;
    }
  }
  const auto* url = text_member(*place, "url");
  if (!url) return std::unexpected(not_plain("the `url` field was not set on the updater response"));
  const auto* signature = text_member(*place, "signature");
  if (!signature) return std::unexpected(not_plain("the `signature` field was not set on the updater response"));
  offer.url = url->get<std::string>();
  offer.signature = signature->get<std::string>();
  offer.raw = response.body;
  if (!newer_than(offer.version, ask.current_version)) return std::optional<AppOffer>();
  return std::optional<AppOffer>(std::move(offer));
}

std::expected<std::optional<AppOffer>, CheckFailure> check(const ApiClient& client, const CheckAsk& ask) {
  auto path = update_path(ask.target, ask.arch, ask.current_version, ask.bundle);
  if (!path) return std::unexpected(not_plain(path.error()));
  auto request = Request::get(client.url(*path));
  request.header("Accept", "application/json");
  if (ask.install_id) request.header("X-Install-Id", *ask.install_id);
  request.timeout = std::chrono::duration_cast<std::chrono::milliseconds>(kCheckLimit);
  // The longest wait for the answer to begin; the whole request has its own.
  const auto started = std::chrono::steady_clock::now();
  bool waited_out = false;
  request.keep_going = [started, &waited_out](bool answered) {
    if (answered || std::chrono::steady_clock::now() - started <= kReadWait) return true;
    waited_out = true;
    return false;
  };
  auto response = client.send(request);
  if (!response && waited_out)
    return std::unexpected(CheckFailure{fmt::format("no answer within {} seconds", kReadWait.count()), true});
  if (!response) {
    const bool certificate = error_is_certificate(response.error());
    return std::unexpected(CheckFailure{error_chain_text(response.error()), !certificate && !response.error().is_decode()});
  }
  return read_update_answer(*response, ask);
}

}  // namespace app_lib::api::app_updates
