// The ransom-note rule as the engine loads it from the built-in file.
#include "engine/ransom_note/ransom_note.h"
#include "base/bytes.h"
#include "engine/rules/patterns.h"

#include <gtest/gtest.h>

#include "base/records/rules.h"
#include "engine/rules/engine.h"
#include "engine/temp_folder.h"

namespace app_lib::engine::yara {
namespace {

using testing::TempFolder;

// Each copy is followed by a blank, the last one too, so that ten copies of "ransomware" stay ten
// separate words instead of running together into one long one.
std::string times(std::string_view text, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += std::string(text) + " ";
  return out;
}

TEST(RansomNote, TheRuleReadsAsARuleOfItsOwnShape) {
  // The built-in rule comes as a plain value and is decoded into a YaraRule here, so a field that
  // does not decode shows up with the codec's own message. The ASSERT after it keeps the lines
  // below from reading a rule that was not made.
  auto rule = codec::from_value<YaraRule>(ransom_note_rules());
  ASSERT_TRUE(rule) << rule.error().display();
  EXPECT_EQ(rule->name, kRansomNoteRuleName);
  EXPECT_EQ(rule->condition, "all_groups");
  // 1 MiB, or 1024 * 1024 bytes. The note padded with 2,000,000 blanks in the Notes test is larger
  // than that and must not fire.
  EXPECT_EQ(rule->max_file_size, 1048576u);
  // The checked ids place the groups in list order, each numbered from zero: encrypted from index
  // 0, demand from 14, way_back from 31, and the lone telltale at 54. A phrase added to a group
  // therefore shifts the index of everything behind it, and the numbers below must move along. It
  // is an ASSERT because index 54 is read next.
  ASSERT_EQ(rule->strings.size(), 55u);
  EXPECT_EQ(rule->strings[0].id, "encrypted_0");
  EXPECT_EQ(rule->strings[13].id, "encrypted_13");
  EXPECT_EQ(rule->strings[14].id, "demand_0");
  EXPECT_EQ(rule->strings[31].id, "way_back_0");
  EXPECT_EQ(rule->strings[53].id, "way_back_22");
  const StringPattern& last = rule->strings[54];
  EXPECT_EQ(last.id, "telltale_0");
  EXPECT_EQ(last.value, "ransom");
  // This entry belongs to no group, so it cannot help to fill one for "all_groups"; it only counts
  // as a telltale.
  EXPECT_TRUE(last.word && last.telltale && !last.group);
  // The bound itself still passes: in the Notes test ten times "ransomware" fires and eleven times
  // does not.
  EXPECT_EQ(rule->at_most, (AtMost{"ransomware", 10}));
  EXPECT_EQ(rule->within, 4096u);
  EXPECT_TRUE(rule->visible_text);
  // The same word a second time, now as a demand and not as a telltale: index 18 is 14, where the
  // demands start, plus 4. The word flag keeps the "ransom" in "ransomware" from making a demand.
  const StringPattern& ransom = rule->strings[18];
  EXPECT_EQ(ransom.id, "demand_4");
  EXPECT_EQ(ransom.value, "ransom");
  EXPECT_TRUE(ransom.word && !ransom.telltale);
}

// A page of prose between the sections of a manual.
std::string prose(int section) {
  // Fifty paragraphs of 80 visible characters make 4,000 per section, a little under the rule's
  // 4,096. One section alone might not part two phrases, so the manual in the Notes test puts
  // three sections between its first and second phrase and four between the second and third.
  std::string out = "<h2>Section " + std::to_string(section) + "</h2>\n";
  for (int i = 0; i < 50; ++i)
    out += "<p>The program reads its settings at start and keeps a log of what it did each day.</p>\n";
  return out;
}

// Modelled on a packaged program's HTML documentation.
const std::string kBackupManual =
    "<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\"><title>Backups &mdash; Manual</title>\n"
    "<style>.price { color: #333 } .tor-browser { display: none }</style>\n"
    "<script>var plans = {\"personal\": {\"price\": 5, \"payment\": \"monthly\"}};</script>\n"
    "<!-- search index: decryptor decrypter torproject bitcoin -->\n"
    "</head><body><div class=\"section\" id=\"why-back-up\"><h2>Why back up</h2>\n"
    "<p>Files that were encrypted by ransomware, deleted by mistake or lost with a disk come back from a "
    "backup.</p>\n<h3>Encrypted archives</h3>\n<p>Archives are encrypted with a key derived from your "
    "passphrase. Keep the decryption key somewhere safe: without it the archives cannot be read.</p>\n"
    "<p>The project's site is also reachable at "
    "<a href=\"http://docs2v7kqmqr3a.onion/\">http://docs2v7kqmqr3a.onion/</a>.</p>\n"
    "</div></body></html>\n";

TEST(RansomNote, Notes) {
  TempFolder folder;
  // No rule file is written to the folder, so whatever hits below comes from the built-in rules.
  auto engine = YaraEngine::create(folder.path());
  const std::string note = "All your files were encrypted. Send bitcoin to get the decryptor.";
  struct Case {
    const char* what;
    std::string name;
    std::string data;
    bool fires;
  };
  // The name matters as much as the text: the same note fires as .txt or .HTML but not as .docx,
  // .log or without an extension. It also decides how the text is read. The backup manual stays
  // quiet as .html, where its script and comment are not visible text, and fires as .txt, where
  // the same bytes all count.
  const std::vector<Case> cases = {
      {"a plain note", "README.txt", note, true},
      {"as a web page", "HOW_TO_DECRYPT.HTML", "<p>" + note + "</p>", true},
      {"a document", "note.docx", note, false},
      {"a log", "note.log", note, false},
      {"no extension", "README", note, false},
      {"no telltale", "r.txt", "Your files are encrypted. Payment first, then email us.", false},
      {"nothing of the way back", "r.txt", "Files were encrypted. Pay in bitcoin.", false},
      {"eleven times ransomware", "r.txt", note + times("ransomware", 11), false},
      {"ten times ransomware", "r.txt", note + times("ransomware", 10), true},
      {"BTC in capitals", "r.txt", "Files were encrypted. Send BTC. Use the decrypter.", true},
      {"btc inside a word", "r.txt", "Files were encrypted. Send abtcd. Write us for the key: personal id.",
       false},
      {"ransomware is no telltale", "r.txt", "Files were encrypted by ransomware. Write us. Personal id.",
       false},
      {"ransom inside ransomware makes no demand", "r.txt",
       "Files were encrypted by ransomware. Use the decryptor.", false},
      {"the word ransom makes the demand", "r.txt",
       "Files were encrypted. Pay the ransom. Use the decryptor.", true},
      {"UTF-16LE note", "r.txt", "\xFF\xFE" + utf16le_of(note), true},
      {"a note of 2 MB", "r.txt", note + std::string(2000000, ' '), false},
      {"a manual that names the phrases chapters apart", "manual.html",
       "<html><body>" + prose(1) + "<p>Backups are encrypted with a key of your own.</p>" + prose(2) +
           prose(3) + prose(4) + "<p>The program is free of charge.</p>" + prose(5) + prose(6) + prose(7) +
           prose(8) +
           "<p>Keep the decryption key safe. A mirror: <a href=\"http://example.onion/\">onion</a></p>" +
           prose(9) + "</body></html>",
       false},
      {"the same phrases in one paragraph", "manual.html",
       "<html><body>" + prose(1) +
           "<p>Your files are encrypted with our key. Pay for the decryption key: write to us at "
           "<a href=\"http://example.onion/\">our site</a>.</p>" +
           prose(2) + "</body></html>",
       true},
      {"a web note after 20 KB of inline style", "HOW_TO_DECRYPT.hta",
       "<html><head><style>" + std::string(20000, ' ') + "</style></head><body><p>" + note +
           "</p></body></html>",
       true},
      // A backup tool's manual page: it names files encrypted by ransomware,
      // keeping the decryption key, and its onion mirror in one section, with
      // the price list of its hosted service in the page's script and the
      // telltales of its search index in a comment.
      {"a manual page on backups against ransomware", "backups.html", kBackupManual, false},
      {"the same page read as plain text", "backups.txt", kBackupManual, true},
      {"a note split by markup and character references", "HOW_TO_RESTORE.htm",
       "<html><body><h1>Attention!</h1><p>All your files <b>were</b> en&shy;crypted.</p>"
       "<p>Send&nbsp;<i>bit</i>coin to the address below to get the de<span>cryptor</span>.</p>"
       "<p>Contact us: <a href=\"http://support7x.onion/\">our support</a></p></body></html>",
       true},
      {"a note in UTF-16LE markup", "RESTORE.html", "\xFF\xFE" + utf16le_of("<p>" + note + "</p>"), true},
  };
  for (const Case& c : cases) {
    const auto hit = match_rules(*engine, c.name, bytes_of(c.data));
    // A case that must not fire demands that no rule hits at all, not merely that this one stays
    // quiet.
    EXPECT_EQ(hit.has_value(), c.fires) << c.what;
    // An unwanted hit has already been reported above, so its details are not compared as well.
    if (hit && c.fires) {
      EXPECT_EQ(hit->name, kRansomNoteRuleName) << c.what;
      EXPECT_EQ(hit->severity, "critical");
      EXPECT_EQ(hit->threat_type, "Ransomware");
    }
  }
}

}  // namespace
}  // namespace app_lib::engine::yara
