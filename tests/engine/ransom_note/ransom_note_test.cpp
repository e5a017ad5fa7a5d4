// The ransom-note rule as the engine loads it from the built-in file.
#include "base/bytes.h"
#include "engine/ransom_note/ransom_note.h"
#include "engine/rules/patterns.h"

#include <gtest/gtest.h>

#include "base/records/rules.h"
#include "engine/rules/engine.h"
#include "engine/temp_folder.h"

namespace app_lib::engine::yara {
namespace {

using testing::TempFolder;

std::string times(std::string_view text, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += std::string(text) + " ";
  return out;
}

TEST(RansomNote, TheRuleReadsAsARuleOfItsOwnShape) {
  auto rule = codec::from_value<YaraRule>(ransom_note_rules());
  ASSERT_TRUE(rule) << rule.error().display();
  EXPECT_EQ(rule->name, kRansomNoteRuleName);
  EXPECT_EQ(rule->condition, "all_groups");
  EXPECT_EQ(rule->max_file_size, 1048576u);
  ASSERT_EQ(rule->strings.size(), 55u);
  EXPECT_EQ(rule->strings[0].id, "encrypted_0");
  EXPECT_EQ(rule->strings[13].id, "encrypted_13");
  EXPECT_EQ(rule->strings[14].id, "demand_0");
  EXPECT_EQ(rule->strings[31].id, "way_back_0");
  EXPECT_EQ(rule->strings[53].id, "way_back_22");
  const StringPattern& last = rule->strings[54];
  EXPECT_EQ(last.id, "telltale_0");
  EXPECT_EQ(last.value, "ransom");
  EXPECT_TRUE(last.word && last.telltale && !last.group);
  EXPECT_EQ(rule->at_most, (AtMost{"ransomware", 10}));
  EXPECT_EQ(rule->within, 4096u);
}

// A page of prose between the sections of a manual.
std::string prose(int section) {
  std::string out = "<h2>Section " + std::to_string(section) + "</h2>\n";
  for (int i = 0; i < 50; ++i)
    out += "<p>The program reads its settings at start and keeps a log of what it did each day.</p>\n";
  return out;
}

TEST(RansomNote, Notes) {
  TempFolder folder;
  auto engine = YaraEngine::create(folder.path());
  const std::string note = "All your files were encrypted. Send bitcoin to get the decryptor.";
  struct Case {
    const char* what;
    std::string name;
    std::string data;
    bool fires;
  };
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
      {"the demand through ransom inside ransomware", "r.txt",
       "Files were encrypted by ransomware. Use the decryptor.", true},
      {"UTF-16LE note", "r.txt", "\xFF\xFE" + utf16le_of(note), true},
      {"a note of 2 MB", "r.txt", note + std::string(2000000, ' '), false},
      {"a manual that names the phrases chapters apart", "manual.html",
       "<html><body>" + prose(1) + "<p>Backups are encrypted with a key of your own.</p>" + prose(2) + prose(3) +
           prose(4) + "<p>The program is free of charge.</p>" + prose(5) + prose(6) + prose(7) + prose(8) +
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
       "<html><head><style>" + std::string(20000, ' ') + "</style></head><body><p>" + note + "</p></body></html>",
       true},
  };
  for (const Case& c : cases) {
    const auto hit = match_rules(*engine, c.name, bytes_of(c.data));
    EXPECT_EQ(hit.has_value(), c.fires) << c.what;
    if (hit && c.fires) {
      EXPECT_EQ(hit->name, kRansomNoteRuleName) << c.what;
      EXPECT_EQ(hit->severity, "critical");
      EXPECT_EQ(hit->threat_type, "Ransomware");
    }
  }
}

}  // namespace
}  // namespace app_lib::engine::yara
