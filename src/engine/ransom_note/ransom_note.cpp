/*
 * Builds the ransom-note rule as a JSON object and does no matching itself. Three phrase tables,
 * one for each thing a note has to say, are turned by add_group and pattern into a single list of
 * strings, each tagged with its group. ransom_note_rules then adds the condition and the limits
 * that keep ordinary texts about encryption or payment from matching. Changing what the rule finds
 * mostly means editing the tables.
 */
#include "engine/ransom_note/ransom_note.h"

#include <array>
#include <string>

namespace app_lib::engine::yara {
namespace {

// The text is only a view, which is fine for the string literals in the tables; pattern copies it
// into the JSON.
struct Phrase {
  std::string_view text;
  bool word = false;      // must stand between non-alphanumerics
  bool telltale = false;  // a note must name at least one of these
};

// The four short builders set the two flags, so that each table entry shows its kind at a glance.
// Whole-word matching suits short names: "btc" inside a longer run of letters doesn't count.
constexpr Phrase W(std::string_view t) {
  return {t, true, true};
}  // whole word and telltale
// Telltale, but also found inside longer words, so "bitcoin" covers "bitcoins" too.
constexpr Phrase T(std::string_view t) {
  return {t, false, true};
}
constexpr Phrase WP(std::string_view t) {
  return {t, true, false};
}  // whole word, no telltale
// Everyday wording such as "payment" or "email us": it can fill its group, but a text made up only
// of such phrases names no telltale and is no note.
constexpr Phrase P(std::string_view t) {
  return {t, false, false};
}

// The claim that data was encrypted.
constexpr std::array kEncrypted = {
    P("been encrypted"),       P("were encrypted"),       P("files are encrypted"), P("files is encrypted"),
    P("data is encrypted"),    P("data are encrypted"),   P("are encrypted with"),  P("currently encrypted"),
    P("stolen and encrypted"), P("encrypted and stolen"), P("encrypted your"),      P("encrypted all"),
    P("been locked"),          P("files are locked")};

// The payment demand.
constexpr std::array kDemand = {T("bitcoin"),        W("btc"),
                                W("monero"),         W("xmr"),
                                WP("ransom"),        T("cryptocurrency"),
                                P("payment"),        P("pay us"),
                                P("pay for"),        P("to pay"),
                                P("must pay"),       P("purchase"),
                                P("price"),          P("free of charge"),
                                P("for free"),       T("decrypt one file"),
                                T("test decryption")};

// How to get the data back.
constexpr std::array kWayBack = {T("decryptor"),
                                 T("decrypter"),
                                 P("decryption key"),
                                 T("decryption tool"),
                                 T("decryption software"),
                                 T("decryption program"),
                                 T("decrypt tool"),
                                 T("decrypt software"),
                                 T("decrypting tool"),
                                 T("decryption id"),
                                 P("personal id"),
                                 P("unique id"),
                                 P("unique key"),
                                 P("personal key"),
                                 T(".onion"),
                                 T("tor browser"),
                                 T("torproject"),
                                 W("qtox"),
                                 W("tox id"),
                                 P("write us"),
                                 P("write to us"),
                                 P("email us"),
                                 P("e-mail us")};

// The optional keys are written only when they apply: an empty group, or a flag that is false,
// leaves its key out.
json::Value pattern(std::string id, const Phrase& phrase, std::string_view group) {
  json::Value p = json::Value::object();
  p["id"] = std::move(id);
  p["value"] = std::string(phrase.text);
  // Looks for the phrase both as single-byte text and as two-byte characters, since notes are
  // saved in either form.
  p["ascii"] = true;
  p["wide"] = true;
  if (!group.empty()) p["group"] = std::string(group);
  if (phrase.word) p["word"] = true;
  if (phrase.telltale) p["telltale"] = true;
  return p;
}

// Ids are the group's name and the place in the table, "encrypted_0" to "encrypted_13" for the
// first one. Putting a phrase in the middle therefore renumbers those after it.
template <std::size_t N>
void add_group(json::Value& strings, std::string_view group, const std::array<Phrase, N>& phrases) {
  for (std::size_t i = 0; i < N; ++i) {
    strings.push_back(pattern(std::string(group) + "_" + std::to_string(i), phrases[i], group));
  }
}

}  // namespace

json::Value ransom_note_rules() {
  json::Value strings = json::Value::array();
  add_group(strings, "encrypted", kEncrypted);
  add_group(strings, "demand", kDemand);
  add_group(strings, "way_back", kWayBack);
  // "ransom" is listed twice on purpose of effect: in the demand table it fills the group, and
  // here, outside any group, it serves as a telltale. As a whole word it is not found in
  // "ransomware".
  strings.push_back(pattern("telltale_0", W("ransom"), {}));

  // This word is in none of the tables, so it can only count against a match, never towards one.
  json::Value at_most = json::Value::object();
  at_most["value"] = "ransomware";
  at_most["times"] = 10;

  json::Value rule = json::Value::object();
  rule["name"] = std::string(kRansomNoteRuleName);
  rule["description"] =
      "A ransom note: says files were encrypted, makes a demand, and says how to get them back";
  rule["severity"] = "critical";
  rule["threat_type"] = "Ransomware";
  rule["strings"] = std::move(strings);
  // Example: "your files are encrypted, pay us in bitcoin, write to us" fills all three groups,
  // and "bitcoin" is the telltale. Without "in bitcoin" the groups are still filled, but no
  // telltale is left and the rule doesn't match.
  rule["condition"] = "all_groups";
  rule["at_most"] = std::move(at_most);
  // A note is a short text: its claim, demand and way back stand together.
  // Documentation names the same phrases chapters apart.
  rule["within"] = 4096;
  // What a person reads: a web page's markup, scripts and styles say nothing
  // to them, and a note's words may stand split by markup.
  rule["visible_text"] = true;
  // 1024 * 1024 bytes, or 1 MiB.
  rule["max_file_size"] = 1048576;
  rule["target_extensions"] = json::Value::array({"txt", "html", "htm", "hta"});
  return rule;
}

}  // namespace app_lib::engine::yara
