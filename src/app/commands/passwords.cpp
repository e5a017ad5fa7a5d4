/*
 * Carries out the password vault commands, with each handler turning call arguments into engine
 * calls and the results into JSON or an error text. Handlers read and check their arguments first,
 * then enter with_vault, which holds the vault's lock until the engine call and its answer are
 * done. The generator and the strength check work on their arguments alone. The breach check
 * hashes the password, sends part of the hash over HTTPS and searches the returned text with
 * range_count for the rest.
 */
#include "app/commands/passwords.h"

#include <charconv>

#include <openssl/evp.h>

#include "base/args.h"
#include "base/shared.h"
#include "engine/password/generator.h"
#include "net/api/http.h"
#include "net/api/plain.h"
#include "net/api/tls.h"

namespace app_lib::commands::passwords {

namespace pw = engine::password;

namespace {

constexpr std::string_view kBreachCheckWhat = "breach check";

// Runs `body` on the vault under its lock; the engine's error as its text.
template <class Body>
ipc::Answer with_vault(ipc::Invoke& call, Body&& body) {
  // Both the lookup of the vault and the locking can fail, and either error becomes the answer
  // without body being run. The guard lives until body has returned, so an answer must own its
  // data and not point into the vault.
  auto vault = call.state<SharedPasswordVault>("vault");
  if (!vault) return std::unexpected(vault.error());
  auto guard = (*vault)->lock();
  if (!guard) return std::unexpected(guard.error());
  return body(**guard);
}

// Turns an engine result into an answer: an error as its text, a void success as JSON null, and
// any other value through the codec. T is taken from the result, so the branch is settled at
// compile time and to_value is not needed for void.
template <class T>
ipc::Answer value_or_text(std::expected<T, AppError> result) {
  if (!result) return std::unexpected(error_text(result.error()));
  if constexpr (std::is_void_v<T>) {
    return json::Value();
  } else {
    return codec::to_value(*result);
  }
}

ipc::Answer list_passwords(ipc::Invoke& call) {
  return with_vault(call, [](pw::PasswordVault& vault) { return value_or_text(vault.list()); });
}

ipc::Answer get_password(ipc::Invoke& call) {
  auto id = call.arg<std::string>("id");
  if (!id) return std::unexpected(id.error());
  return with_vault(call, [&](pw::PasswordVault& vault) -> ipc::Answer {
    auto entry = vault.get(*id);
    if (!entry) return std::unexpected(error_text(entry.error()));
    // Only the password leaves the handler; the other fields of the entry are dropped here.
    return json::Value(std::move(entry->password));
  });
}

ipc::Answer save_password_entry(ipc::Invoke& call) {
  pw::PlainEntry entry;
  // Pairs each argument name with the field it fills, so one loop reads all seven as strings. The
  // first one that does not read ends the command before the vault is locked. A new text field
  // needs only another row.
  const std::pair<std::string_view, std::string*> keys[] = {{"id", &entry.id},
                                                            {"siteName", &entry.site_name},
                                                            {"siteUrl", &entry.site_url},
                                                            {"username", &entry.username},
                                                            {"passwordValue", &entry.password},
                                                            {"notes", &entry.notes},
                                                            {"category", &entry.category}};
  for (const auto& [key, slot] : keys) {
    auto value = call.arg<std::string>(key);
    if (!value) return std::unexpected(value.error());
    *slot = std::move(*value);
  }
  // The trimmed name is used for the test alone, and the name is stored as it was typed. A name of
  // three spaces is refused, while a password of three spaces passes, because the password is
  // tested untrimmed.
  if (pw::trim_white_space(entry.site_name).empty())
    return std::unexpected(std::string("Site name is required"));
  if (entry.password.empty()) return std::unexpected(std::string("Password is required"));
  // Both times start out equal, which is right for a new entry. For an entry the vault already
  // has, the creation time is replaced below, once the lock is held.
  entry.updated_at = pw::now_text();
  entry.created_at = entry.updated_at;
  // An empty id means a new entry. It must be filled in before the vault is asked for the creation
  // time and before the save, since both go by the id.
  if (entry.id.empty()) entry.id = pw::new_uuid();
  return with_vault(call, [&](pw::PasswordVault& vault) {
    // An edit keeps the entry's first creation time.
    if (auto created = vault.created_at_of(entry.id)) entry.created_at = std::move(*created);
    // The lookup of the creation time and this save happen under one lock, so no other command can
    // change or remove the entry between them.
    return value_or_text(vault.save(entry));
  });
}

ipc::Answer delete_password(ipc::Invoke& call) {
  auto id = call.arg<std::string>("id");
  if (!id) return std::unexpected(id.error());
  return with_vault(call, [&](pw::PasswordVault& vault) { return value_or_text(vault.remove(*id)); });
}

ipc::Answer generate_secure_password(ipc::Invoke& call) {
  auto length = call.arg<std::uint64_t>("length");
  if (!length) return std::unexpected(length.error());
  bool switches[4] = {};
  // The order of the names must match the order of the switches passed to generate: upper case,
  // lower case, digits, symbols. Swapping two names would still compile and would quietly swap
  // their meaning.
  const std::string_view names[4] = {"useUppercase", "useLowercase", "useDigits", "useSymbols"};
  for (int i = 0; i < 4; ++i) {
    auto value = call.arg<bool>(names[i]);
    if (!value) return std::unexpected(value.error());
    switches[i] = *value;
  }
  auto made = pw::generate(*length, switches[0], switches[1], switches[2], switches[3]);
  // The generator's error is passed on as it is, without error_text, unlike the errors of the
  // vault.
  if (!made) return std::unexpected(made.error());
  return json::Value(std::move(*made));
}

ipc::Answer check_password_strength_cmd(ipc::Invoke& call) {
  auto password = call.arg<std::string>("passwordValue");
  if (!password) return std::unexpected(password.error());
  return codec::to_value(pw::check_strength(*password));
}

ipc::Answer get_password_vault_stats(ipc::Invoke& call) {
  return with_vault(call, [](pw::PasswordVault& vault) -> ipc::Answer {
    return json::Value{{"total_entries", vault.count()}};
  });
}

ipc::Answer import_passwords_csv(ipc::Invoke& call) {
  auto text = call.arg<std::string>("csvContent");
  if (!text) return std::unexpected(text.error());
  return with_vault(call, [&](pw::PasswordVault& vault) -> ipc::Answer {
    auto saved = vault.import_csv(*text);
    if (!saved) return std::unexpected(error_text(saved.error()));
    // Starts as an explicit array, so that an import with nothing left unread answers an empty
    // list and not null.
    json::Value not_read = json::Value::array();
    for (const auto& name : saved->not_read) not_read.push_back(json::Value(name));
    return json::Value{{"imported", saved->imported}, {"skipped", saved->skipped}, {"not_read", not_read}};
  });
}

ipc::Answer export_passwords_csv(ipc::Invoke& call) {
  return with_vault(call, [](pw::PasswordVault& vault) -> ipc::Answer {
    auto text = vault.export_csv();
    if (!text) return std::unexpected(error_text(text.error()));
    return json::Value(std::move(*text));
  });
}

ipc::Answer check_password_breach(ipc::Invoke& call) {
  auto password = call.arg<std::string>("passwordValue");
  if (!password) return std::unexpected(password.error());
  // A registered BreachRange replaces the public service; without an app or a registration the
  // default address is used with the standard TLS roots. The range is copied, so the rest of the
  // handler does not depend on the registered object.
  auto registered = call.app ? call.app->state<BreachRange>() : nullptr;
  const BreachRange range = registered ? *registered : BreachRange{std::string(kDefaultBreachRange), {}};
  api::HttpSettings settings;
  settings.user_agent = "Corvantis-Desktop";
  settings.timeout = std::chrono::seconds(30);
  settings.tls =
      range.ca_file ? api::tls::client_config_with_roots(*range.ca_file) : api::tls::client_config();
  auto client = api::HttpClient::create(std::move(settings));
  if (!client)
    return std::unexpected(api::plain::failure_text(kRangeUnreachableText, kBreachCheckWhat, client.error()));
  const std::string hash = sha1_upper_hex(*password);
  // The address is joined as plain text, so base_url must not end in a slash. For a hash starting
  // with ABCDE the path is /range/ABCDE.
  auto response = (*client)->send(api::Request::get(range.base_url + "/range/" + hash.substr(0, 5)));
  if (!response) {
    // A refused certificate gets its own text, because checking the internet connection would not
    // help the user there.
    const auto user =
        api::error_is_certificate(response.error()) ? kRangeCertificateText : kRangeUnreachableText;
    return std::unexpected(api::plain::failure_text(user, kBreachCheckWhat, response.error()));
  }
  if (!response->status.is_success())
    return std::unexpected(
        api::plain::failure_text(kRangeUnexpectedText, kBreachCheckWhat, response->status));
  auto body = response->bytes();
  if (!body)
    return std::unexpected(api::plain::failure_text(kRangeUnexpectedText, kBreachCheckWhat, body.error()));
  // The suffix is a view into hash, which outlives the call, and the result is a plain number, so
  // nothing points into the body afterwards.
  const std::uint64_t count = range_count(*body, std::string_view(hash).substr(5));
  return json::Value{{"breached", count > 0}, {"count", count}};
}

}  // namespace

std::string sha1_upper_hex(std::string_view password) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_Digest(password.data(), password.size(), digest, &length, EVP_sha1(), nullptr);
  // SHA-1 fills 20 bytes of a buffer sized for the longest digest, so the span goes by length and
  // not by the size of the buffer. The result has 40 digits.
  return text::hex_upper(std::span<const std::uint8_t>(digest, length));
}

// Walks the body line by line without copying it. With suffix "AB12", the line "ab12: 42\r" loses
// its carriage return, matches despite the case, and gives 42 once the space is trimmed.
std::uint64_t range_count(std::string_view body, std::string_view suffix) {
  while (!body.empty()) {
    const std::size_t end = body.find('\n');
    std::string_view line = body.substr(0, end);
    // The rest of the body is set before any continue below, so skipped lines still move the loop
    // forward. A last line without a newline empties the body and ends the loop.
    body = end == std::string_view::npos ? std::string_view() : body.substr(end + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    const std::size_t colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    const std::string_view head = line.substr(0, colon);
    if (head.size() != suffix.size() || !text::equal_ignoring_ascii_case(head, suffix)) continue;
    std::string_view count = text::trim_ascii(line.substr(colon + 1));
    // from_chars does not accept a leading plus sign, so one is removed first.
    if (count.starts_with('+')) count.remove_prefix(1);
    std::uint64_t n = 0;
    const auto [ptr, ec] = std::from_chars(count.data(), count.data() + count.size(), n);
    // The whole text after the colon must be a number: "12x" stops early and a value beyond 64
    // bits overflows, and both give 0. Later lines are not tried after a match.
    if (ec != std::errc() || ptr != count.data() + count.size() || count.empty()) return 0;
    return n;
  }
  return 0;
}

void register_commands(CommandTable& table) {
  // Every vault command reads or writes files; the breach check waits on the network.
  table.add("list_passwords", CommandKind::Blocking, list_passwords);
  table.add("get_password", CommandKind::Blocking, get_password);
  table.add("save_password_entry", CommandKind::Blocking, save_password_entry);
  table.add("delete_password", CommandKind::Blocking, delete_password);
  table.add("generate_secure_password", CommandKind::Async, generate_secure_password);
  table.add("check_password_strength_cmd", CommandKind::Async, check_password_strength_cmd);
  table.add("get_password_vault_stats", CommandKind::Blocking, get_password_vault_stats);
  table.add("import_passwords_csv", CommandKind::Blocking, import_passwords_csv);
  table.add("export_passwords_csv", CommandKind::Blocking, export_passwords_csv);
  table.add("check_password_breach", CommandKind::Blocking, check_password_breach);
}

}  // namespace app_lib::commands::passwords
