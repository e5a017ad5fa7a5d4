/*
 * Keeps the firewall's state in a JSON document and carries it to and from a Store. Loading picks
 * the profile switches and rules out of the document and keeps the whole document beside them;
 * saving lays both over that document, so top-level members this code does not read survive. A
 * missing file reads as empty state, while an unreadable or malformed one is an error, so damage
 * is not mistaken for a firewall that is off. Loading and saving take no lock themselves: a caller
 * that changes the store holds the lock from before the load until after the save.
 */
#include "platform/firewall/firewall_store.h"

#include <sys/stat.h>

#include <fmt/format.h>

#include <system_error>

#include "base/json/reader.h"
#include "base/json/writer.h"
#include "platform/firewall/firewall_service.h"
#include "platform/fs/fs.h"

namespace app_lib::platform::firewall {

namespace firewall_store_file {

// Stored files larger than this are not the firewall's.
constexpr std::size_t kMostStoreBytes = 16u << 20;

// Each member that yields no value gets a default. A rule holding only a name is thus on, inbound
// (1), allowing (1), for any protocol (256), every port and address, and the three lowest profile
// bits (7).
StoredRule rule_of(const json::Value& item) {
  StoredRule rule;
  rule.name = stored_member<std::string>(item, "name").value_or("");
  rule.enabled = stored_member<bool>(item, "enabled").value_or(true);
  rule.direction = stored_member<std::int32_t>(item, "direction").value_or(1);
  rule.action = stored_member<std::int32_t>(item, "action").value_or(1);
  rule.protocol = stored_member<std::int32_t>(item, "protocol").value_or(256);
  rule.local_ports = stored_member<std::string>(item, "local_ports").value_or("*");
  rule.remote_ports = stored_member<std::string>(item, "remote_ports").value_or("*");
  rule.local_addresses = stored_member<std::string>(item, "local_addresses").value_or("*");
  rule.remote_addresses = stored_member<std::string>(item, "remote_addresses").value_or("*");
  rule.application = stored_member<std::string>(item, "application");
  rule.profiles = stored_member<std::int32_t>(item, "profiles").value_or(7);
  return rule;
}

json::Value item_of(const StoredRule& rule) {
  json::Value item = {{"name", rule.name},
                      {"enabled", rule.enabled},
                      {"direction", rule.direction},
                      {"action", rule.action},
                      {"protocol", rule.protocol},
                      {"local_ports", rule.local_ports},
                      {"remote_ports", rule.remote_ports},
                      {"local_addresses", rule.local_addresses},
                      {"remote_addresses", rule.remote_addresses},
                      {"profiles", rule.profiles}};
  // Written only when set, so a rule without a program reads back as none and not as an empty
  // text.
  if (rule.application) item["application"] = *rule.application;
  return item;
}

}  // namespace firewall_store_file

namespace fsf = firewall_store_file;

// A protocol without a word here keeps its number: 47 gives "47".
std::string protocol_word(std::int32_t protocol) {
  switch (protocol) {
    case 1: return "ICMPv4";
    case 6: return "TCP";
    case 17: return "UDP";
    case 58: return "ICMPv6";
    case 256: return "Any";
    default: return std::to_string(protocol);
  }
}

// Zero means the firewall is off. Otherwise a rule acts when its own profile bits share at least
// one bit with this result.
std::int32_t Store::profiles_on() const {
  std::int32_t bits = 0;
  for (std::size_t i = 0; i < profiles.size(); ++i)
    if (profiles[i]) bits |= kProfileBits[i];
  return bits;
}

std::expected<json::Value, std::string> read_store_document() {
  const auto path = store_path();
  std::error_code ec;
  // With no file yet, the empty object makes load_store return every profile off and no rules.
  if (!std::filesystem::exists(path, ec)) return json::Value::object();
  // Opened without following a link and never waiting on a fifo.
  auto text = fs::read_text_up_to(path, fsf::kMostStoreBytes);
  if (!text) return std::unexpected(fmt::format("{} could not be read: {}", path.string(), text.error().display()));
  const auto not_ours = fmt::format("{} does not hold the firewall's state", path.string());
  // Checked before parsing, so an oversized text never reaches the parser.
  if (text->size() > fsf::kMostStoreBytes) return std::unexpected(not_ours);
  auto parsed = json::parse(*text);
  if (!parsed || !parsed->is_object()) return std::unexpected(not_ours);
  return std::move(*parsed);
}

std::expected<Store, std::string> load_store() {
  auto document = read_store_document();
  if (!document) return std::unexpected(document.error());
  Store store;
  auto profiles = document->find("profiles");
  if (profiles != document->end() && profiles->is_object()) {
    // A profile the document does not name counts as off.
    for (std::size_t i = 0; i < kProfileNames.size(); ++i)
      store.profiles[i] = stored_member<bool>(*profiles, std::string(kProfileNames[i]).c_str()).value_or(false);
  }
  auto rules = document->find("rules");
  if (rules != document->end() && rules->is_array()) {
    for (const auto& item : *rules)
      if (item.is_object()) store.rules.push_back(fsf::rule_of(item));
  }
  // Moved last: the iterators and items used above refer into this document.
  store.document = std::move(*document);
  return store;
}

std::expected<void, std::string> save_store(const Store& store) {
  // A Store built in code may have no document yet, so saving starts from an empty object.
  json::Value document = store.document.is_object() ? store.document : json::Value::object();
  json::Value profiles = json::Value::object();
  for (std::size_t i = 0; i < kProfileNames.size(); ++i) profiles[std::string(kProfileNames[i])] = store.profiles[i];
  document["profiles"] = std::move(profiles);
  json::Value rules = json::Value::array();
  for (const auto& rule : store.rules) rules.push_back(fsf::item_of(rule));
  // The list is replaced whole, so a rule removed from the Store also leaves the file.
  document["rules"] = std::move(rules);
  const auto path = store_path();
  std::error_code ec;
  std::filesystem::create_directories(path.parent_path(), ec);
  if (ec) return std::unexpected(ec.message());
  // Listing the rules needs no administrator: the folder and file are readable.
  ::chmod(path.parent_path().c_str(), 0755);
  auto written = registry::store::replace_file(path, json::to_pretty_text(document, 1), false);
  if (!written) return std::unexpected(written.error().display());
  return {};
}

std::expected<StoreLock, std::string> lock_store() {
  auto lock = registry::store::lock_hive(store_path());
  if (!lock) return std::unexpected(lock.error().display());
  return std::move(*lock);
}

// Read from the kept document, since save_store writes this member back unchanged.
bool store_locked(const Store& store) {
  return stored_member<bool>(store.document, "locked").value_or(false);
}

}  // namespace app_lib::platform::firewall
