/*
 * Pins how command arguments are read and refused, that a call is answered once, and how the
 * shared helpers word errors, check digests and match exclusions. Texts are mostly compared whole,
 * so a changed wording fails here. The matcher is built from rows and a path comparison passed in,
 * which lets Windows-style rules be tested with a comparison written here and local rules with the
 * platform's own.
 */
#include "app/ipc.h"

#include <gtest/gtest.h>

#include "app/router.h"
#include "base/args.h"
#include "engine/firewall/add_rule.h"
#include "platform/fs/path_compare.h"

namespace app_lib {
namespace {

// Never registered as state, so asking for it has to fail.
struct Shared {};

// The command name matters only because the refusal texts quote it; nothing is run.
ipc::Invoke call_with(json::Value args) {
  ipc::Invoke call;
  call.command = "open_mac_settings";
  call.body = std::move(args);
  return call;
}

TEST(CommandArguments, TextsOfTheShell) {
  EXPECT_EQ(call_with(json::Value::object()).arg<std::string>("page").error(),
            "invalid args `page` for command `open_mac_settings`: command open_mac_settings missing required "
            "key page");
  EXPECT_EQ(
      call_with({{"page", 5}}).arg<std::string>("page").error(),
      "invalid args `page` for command `open_mac_settings`: invalid type: integer `5`, expected a string");
  EXPECT_EQ(call_with({{"page", nullptr}}).arg<std::string>("page").error(),
            "invalid args `page` for command `open_mac_settings`: invalid type: null, expected a string");
  EXPECT_EQ(call_with({{"page", "privacy"}}).arg<std::string>("page").value(), "privacy");

  // For an optional argument a missing key and an explicit null both succeed with an empty value,
  // where the required form above refuses each with its own text.
  EXPECT_FALSE(call_with(json::Value::object()).optional_arg<std::string>("page").value());
  EXPECT_FALSE(call_with({{"page", nullptr}}).optional_arg<std::string>("page").value());
  EXPECT_EQ(*call_with({{"page", "x"}}).optional_arg<std::string>("page").value(), "x");

  ipc::Invoke bytes = call_with(json::Value::object());
  // A bytes body has no keys at all, so even an optional argument is an error here instead of
  // counting as absent.
  bytes.body = std::vector<std::uint8_t>{1, 2};
  EXPECT_EQ(bytes.optional_arg<std::string>("page").error(),
            "invalid args `page` for command `open_mac_settings`: command open_mac_settings expected a value "
            "for key "
            "page but the IPC call used a bytes payload");
  EXPECT_EQ(
      call_with({}).state<Shared>("db").error(),
      "state not managed for field `db` on command `open_mac_settings`. You must call `.manage()` before "
      "using this command");
}

TEST(CommandArguments, ResolverAnswersOnce) {
  int answers = 0;
  ipc::Resolver r([&](ipc::Answer) { ++answers; });
  // Copies share one answered state: resolving through `r` makes the copy's later `reject` do
  // nothing, and the copy reports itself answered.
  auto copy = r;
  r.resolve(json::Value(1));
  copy.reject("late");
  EXPECT_EQ(answers, 1);
  EXPECT_TRUE(copy.answered());
}

// A megabyte of outside input comes back as a short text: the reader quotes
// its first characters only, an unknown command name is cut the same way, and
// no refusal is answered longer than the answer limit.
TEST(CommandArguments, RefusalsQuoteOnlyTheStartOfHugeInput) {
  const std::string huge(1 << 20, 'q');
  const std::string cut = std::string(text::kQuotedChars, 'q') + "…";
  EXPECT_EQ(call_with({{"page", huge}}).arg<std::uint32_t>("page").error(),
            "invalid args `page` for command `open_mac_settings`: invalid type: string \"" + cut +
                "\", expected u32");
  EXPECT_EQ(not_found_text(huge), "Command " + cut + " not found");
  // Only the opening quote and the cut text are compared; the rest of the port's message is left
  // open. `cut.size()` counts bytes, so the ellipsis is included in full.
  EXPECT_EQ(engine::firewall::parse_port(huge + "x").error().substr(0, 1 + cut.size()), "\"" + cut);

  std::string answered;
  ipc::Resolver r([&](ipc::Answer a) { answered = a.error(); });
  r.reject("Cannot open " + huge);
  // "Cannot open " takes 12 characters, so the limit less 12 is left for the input. The ellipsis
  // comes on top of the limit.
  EXPECT_EQ(answered, "Cannot open " + std::string(ipc::kAnswerErrorChars - 12, 'q') + "…");
}

TEST(SharedHelpers, ErrorTextAndDigestArgument) {
  // Scan and config errors show their message alone, while database and IO errors get a prefix,
  // which stays even when the message is empty.
  EXPECT_EQ(error_text(AppError::scan("The file is gone.")), "The file is gone.");
  EXPECT_EQ(error_text(AppError::config("x")), "x");
  EXPECT_EQ(error_text(AppError::database("locked")), "Database error: locked");
  EXPECT_EQ(error_text(AppError::io(IoError::from_errno(2))),
            "IO error: No such file or directory (os error 2)");
  EXPECT_EQ(AppError::database("").display(), "Database error: ");

  // 64 digits in mixed case, which must come back as written. The refusals below are 63 digits, 65
  // digits, a letter outside hex, and no value.
  const std::string hex64 = "0123456789abcdefABCDEF0123456789abcdef0123456789ABCDEF0123456789";
  EXPECT_EQ(hex_digest_arg(hex64), hex64);
  EXPECT_FALSE(hex_digest_arg(hex64.substr(1)));
  EXPECT_FALSE(hex_digest_arg(hex64 + "0"));
  EXPECT_FALSE(hex_digest_arg("g" + hex64.substr(1)));
  EXPECT_FALSE(hex_digest_arg(std::nullopt));
  EXPECT_TRUE(utf8_arg_text("--silent"));
  // The byte C3 opens a two-byte UTF-8 sequence, and "(" cannot continue it.
  EXPECT_FALSE(utf8_arg_text("\xc3("));
}

// Has no owner field, unlike `OwnedRow` below; `ExclusionMatcher::build` accepts rows of either
// type.
struct Row {
  std::string kind;
  std::string path;
  std::optional<std::string> sha256;
};

// The Windows file system's comparison, for the rule's Windows-style
// examples: any letter case, "/" read as "\\", a leading "\\\\?\\" undone.
PathPlace windows_place(std::string_view path, std::string_view folder) {
  const auto form = [](std::string_view text) {
    std::string out;
    // Slashes are unified before the prefix is looked for, so a prefix written with "/" is undone
    // as well. Dropping trailing separators afterwards makes "D:\Tools\" and "D:\Tools" the same
    // folder.
    for (char c : text) out += c == '/' ? '\\' : (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    if (out.starts_with("\\\\?\\")) out.erase(0, 4);
    while (!out.empty() && out.back() == '\\') out.pop_back();
    return out;
  };
  const std::string p = form(path), f = form(folder);
  if (p == f) return PathPlace::Same;
  // A shared beginning is not enough; a separator must follow it. With "c:\data", 7 characters
  // long, "c:\data\x.exe" has a backslash at index 7 and is inside, while "c:\database\z.exe" has
  // "b" there and is outside. The size check comes first so that the index exists.
  return p.size() > f.size() && p.starts_with(f) && p[f.size()] == '\\' ? PathPlace::Inside : PathPlace::Outside;
}

TEST(SharedHelpers, ExclusionMatcherNeedsWholeFolders) {
  const std::vector<Row> rows = {{"folder", "C:/Data", std::nullopt},
                                 {"folder", "\\\\?\\D:\\Tools\\", std::nullopt},
                                 {"file", "C:\\a.exe", "ABCDEF"},
                                 {"file", "C:\\b.exe", std::nullopt}};
  const auto m = ExclusionMatcher::build(rows, windows_place);
  EXPECT_TRUE(m.folder_excludes_text("c:\\data\\x.exe"));
  EXPECT_TRUE(m.folder_excludes_text("C:\\DATA\\sub\\y.dll"));
  // The folder's own path is not excluded, only what lies inside it.
  EXPECT_FALSE(m.folder_excludes_text("C:\\Data"));
  EXPECT_FALSE(m.folder_excludes_text("C:\\Database\\z.exe"));
  EXPECT_TRUE(m.folder_excludes_text("d:/tools/t.exe"));
  EXPECT_FALSE(m.folder_excludes_text("D:\\Tools2\\t.exe"));
  // Hashes match in any letter case but only whole, so the start of one does not count.
  EXPECT_TRUE(m.hash_excluded("abcdef"));
  EXPECT_FALSE(m.hash_excluded("abc"));
  EXPECT_FALSE(ExclusionMatcher::build(std::vector<Row>{}, windows_place).folder_excludes_text("C:\\x"));
}

// On this computer paths compare as its file system does: byte for byte, so
// an excluded folder covers its own files and no folder of another case.
TEST(SharedHelpers, ExclusionMatcherComparesAsThisFileSystemDoes) {
  const std::vector<Row> rows = {{"folder", "/srv/Data", std::nullopt}, {"folder", "/home/a/Tools/", std::nullopt}};
  const auto m = ExclusionMatcher::build(rows, platform::fs::place_of);
  // The second row ends in "/" and still covers its files, but neither "/home/a/tools" nor
  // "/home/a/Tools2".
  const std::pair<const char*, bool> cases[] = {
      {"/srv/Data/x.bin", true},       {"/srv/Data/sub/y.so", true},   {"/home/a/Tools/t", true},
      {"/srv/data/x.bin", false},      {"/srv/DATA/x.bin", false},     {"/srv/Data", false},
      {"/srv/Database/z.bin", false},  {"/home/a/tools/t", false},     {"/home/a/Tools2/t", false},
  };
  for (const auto& [path, excluded] : cases) EXPECT_EQ(m.folder_excludes_text(path), excluded) << path;
}

// An empty `owner_sid` makes the row count for everyone; a set one limits it to files of that
// owner.
struct OwnedRow {
  std::string kind;
  std::string path;
  std::optional<std::string> sha256;
  std::optional<std::string> owner_sid;
};

TEST(SharedHelpers, APersonsTrustCoversOnlyThatPersonsFiles) {
  // Two people trust the same content, so the matcher has to keep both owners for hash BBBB;
  // keeping only one would fail one of the truster cases.
  const std::vector<OwnedRow> rows = {{"file", "/opt/tool", "AAAA", std::nullopt},
                                      {"file", "/home/a/tool", "BBBB", "S-1-22-1-54321"},
                                      {"file", "/home/c/tool", "BBBB", "S-1-22-1-54323"}};
  const auto m = ExclusionMatcher::build(rows, platform::fs::place_of);
  struct Case {
    const char* name;
    const char* sha256;
    // Empty when the owner is unknown, which satisfies only trust that counts for everyone.
    std::string file_owner;
    bool excluded;
  };
  const Case cases[] = {
      {"everyone's trust, any owner", "aaaa", "S-1-22-1-54322", true},
      {"everyone's trust, owner unknown", "AAAA", "", true},
      {"the truster's own file", "bbbb", "S-1-22-1-54321", true},
      {"the truster's file, SID in lower case", "BBBB", "s-1-22-1-54321", true},
      {"a second truster of the same content", "bbbb", "S-1-22-1-54323", true},
      {"another person's file", "bbbb", "S-1-22-1-54322", false},
      {"a file whose owner is unknown", "bbbb", "", false},
      {"content no one trusted", "cccc", "S-1-22-1-54321", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(m.hash_excluded(c.sha256, [&] { return c.file_owner; }), c.excluded);
  }
  // Without an owner to ask, only the trust that counts for everyone holds.
  EXPECT_TRUE(m.hash_excluded("aaaa"));
  EXPECT_FALSE(m.hash_excluded("bbbb"));
  // Records whether the owner callback ran. AAAA is trusted for everyone, so the answer is settled
  // without it.
  bool asked = false;
  EXPECT_TRUE(m.hash_excluded("aaaa", [&] {
    asked = true;
    return std::string();
  }));
  EXPECT_FALSE(asked) << "the owner is read only when a person's trust has the hash";
}

}  // namespace
}  // namespace app_lib
