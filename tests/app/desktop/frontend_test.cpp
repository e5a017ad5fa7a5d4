/*
 * Checks the front-end files built into the program and the desktop files that make the app the
 * handler of its own link scheme. The asset tests look files up by path and search their bytes as
 * text. The handler tests lay out a list of default applications in temporary folders, call
 * `write_url_handler` and compare the list afterwards, including lists that must stay untouched.
 * One of them gives files to another account, so it has to run as root.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "app/desktop/temp_folders.h"
#include "platform/desktop/desktop_entries.h"
#include "shell/frontend/assets.h"

#include <fstream>
#include <thread>

#include <sys/stat.h>
#include <unistd.h>

#include "platform/fs/user_access.h"
#include "store/seal/seal.h"

namespace app_lib {
namespace {

std::string text_of(const frontend::Asset& a) {
  return std::string(a.bytes.begin(), a.bytes.end());
}

TEST(FrontendAssets, TheFrontEndIsCompiledIn) {
  // "/" stands for index.html, and a leading slash is optional: the bundle is found below both as
  // "app.js" and as "/app.js".
  auto index = frontend::find_asset("/");
  ASSERT_TRUE(index);
  EXPECT_EQ(index->path, "index.html");
  EXPECT_EQ(index->mime_type, "text/html; charset=utf-8");
  EXPECT_NE(text_of(*index).find("<script type=\"module\" src=\"app.js\">"), std::string::npos);
  // The page's one bundle and its stylesheet are there.
  for (const char* path : {"app.js", "app.css"}) {
    EXPECT_TRUE(frontend::find_asset(path)) << path;
  }
  auto bundle = frontend::find_asset("/app.js");
  EXPECT_EQ(bundle->mime_type, "text/javascript; charset=utf-8");
  const auto router = text_of(*bundle);
  // The names are searched with their quotes, so "/health" is not satisfied by a longer path that
  // merely contains it.
  for (const char* route :
       {"\"/scan\"", "\"/quarantine\"", "\"/web-protection\"", "\"/watching\"", "\"/performance\"",
        "\"/health\"", "\"/privacy\"", "\"/settings\"", "\"/whats-new\"", "\"/history\"", "\"/files\"",
        "\"app://open-page\"", "\"take_pending_page\"", "\"get_scan_progress\""}) {
    EXPECT_NE(router.find(route), std::string::npos) << route;
  }
  const auto paths = frontend::asset_paths();
  EXPECT_TRUE(std::is_sorted(paths.begin(), paths.end()));
}

TEST(FrontendAssets, OnlyItsOwnFilesAreServed) {
  // "index.htm" is the start of a real name, so it shows that only whole names match; the others
  // climb out of a folder or name nothing.
  for (const char* path : {"../CMakeLists.txt", "pages/../../x", "nothing.html", "pages/..", "index.htm"}) {
    EXPECT_FALSE(frontend::find_asset(path)) << path;
  }
}

TEST(DesktopEntries, ExecArgumentsAreQuotedAsTheDesktopWants) {
  namespace de = platform::desktop_entries;
  EXPECT_EQ(de::exec_argument("/opt/corvantis"), "/opt/corvantis");
  EXPECT_EQ(de::exec_argument("/opt/My Apps/corvantis"), "\"/opt/My Apps/corvantis\"");
  // Two rounds of escaping apply: the quoted argument puts a backslash before the quote and the
  // dollar sign, and the desktop file doubles that backslash. Each of the two characters ends up
  // behind two backslashes.
  EXPECT_EQ(de::exec_argument("/a\"b$c"), "\"/a\\\\\"b\\\\$c\"");
  // A single percent sign would start a field code such as %u, so a literal one is doubled.
  EXPECT_EQ(de::exec_argument("100%"), "100%%");
  EXPECT_EQ(de::split_command_line("\"/opt/My Apps/corvantis\" --minimized"),
            (std::vector<std::string>{"/opt/My Apps/corvantis", "--minimized"}));
}

class UrlHandlerEntry : public app_lib::testing::TempFolders {};

TEST_F(UrlHandlerEntry, KeepsOtherDefaultsAndReplacesItsOwnLine) {
  namespace de = platform::desktop_entries;
  const auto places = de::places();
  std::filesystem::create_directories(places.mimeapps.parent_path());
  {
    // The inner block closes the stream, so the list is fully on disk before it is read and
    // rewritten.
    std::ofstream out(places.mimeapps);
    out << "[Added Associations]\ntext/plain=editor.desktop;\n[Default Applications]\n"
           "x-scheme-handler/corvantis=old.desktop\ntext/html=browser.desktop\n";
  }
  ASSERT_TRUE(de::write_url_handler("corvantis", "Corvantis", "/opt/Corvantis/corvantis"));
  std::ifstream in(places.mimeapps);
  const std::string text((std::istreambuf_iterator<char>(in)), {});
  // The app's old line is replaced where it stood, and the other section, the other default and
  // their order stay the same.
  EXPECT_EQ(text,
            "[Added Associations]\ntext/plain=editor.desktop;\n[Default Applications]\n"
            "x-scheme-handler/corvantis=corvantis-url-handler.desktop\ntext/html=browser.desktop\n");
  std::ifstream entry(places.applications / "corvantis-url-handler.desktop");
  const std::string desktop((std::istreambuf_iterator<char>(entry)), {});
  // The %u stays unescaped, because the desktop puts the opened link in its place.
  EXPECT_NE(desktop.find("Exec=/opt/Corvantis/corvantis %u\n"), std::string::npos) << desktop;
  EXPECT_NE(desktop.find("MimeType=x-scheme-handler/corvantis;\n"), std::string::npos) << desktop;
}

// A file that cannot be opened gives an empty text, so a comparison fails instead of throwing.
std::string file_text(const std::filesystem::path& path) {
  std::ifstream in(path);
  return std::string((std::istreambuf_iterator<char>(in)), {});
}

TEST_F(UrlHandlerEntry, AListThatCannotBeReadIsNeverReplaced) {
  namespace de = platform::desktop_entries;
  const auto places = de::places();
  std::filesystem::create_directories(places.mimeapps.parent_path());
  std::filesystem::create_directories(places.applications);
  const std::string theirs = "[Default Applications]\ntext/html=browser.desktop\n";
  { std::ofstream(places.mimeapps) << theirs; }
  // The folders are the person's; the list itself they cannot read (as a
  // list left by another account, or with its read bits taken off, would be).
  for (const auto& entry : std::filesystem::recursive_directory_iterator(dir_))
    ASSERT_EQ(::chown(entry.path().c_str(), 65534, 65534), 0);
  // The iterator visits what is inside the folder but not the folder itself. The list goes back to
  // root only after the loop, which would otherwise give it away again.
  ASSERT_EQ(::chown(dir_.c_str(), 65534, 65534), 0);
  ASSERT_EQ(::chown(places.mimeapps.c_str(), 0, 0), 0);
  ASSERT_EQ(::chmod(places.mimeapps.c_str(), 0600), 0);

  // Starts out as a success, so if the switch of account fails and the lambda returns early, the
  // check after the join fails too.
  std::expected<void, std::string> written;
  // The other account is taken on only in this thread; the main thread keeps its own rights and
  // can still read the 0600 list at the end.
  std::thread person([&] {
    auto acting = platform::user_access::ActingAs::begin({65534, 65534, {}});
    ASSERT_TRUE(acting.has_value()) << acting.error();
    written = de::write_url_handler("corvantis", "Corvantis", "/opt/Corvantis/corvantis");
  });
  person.join();
  ASSERT_FALSE(written.has_value());
  EXPECT_TRUE(written.error().starts_with("could not read " + places.mimeapps.string() +
                                          ", so it was left as it is: "))
      << written.error();
  EXPECT_EQ(file_text(places.mimeapps), theirs);
}

TEST_F(UrlHandlerEntry, AListKeptElsewhereThroughALinkIsChangedThere) {
  namespace de = platform::desktop_entries;
  const auto places = de::places();
  std::filesystem::create_directories(places.mimeapps.parent_path());
  const auto kept = dir_ / "dotfiles" / "mimeapps.list";
  std::filesystem::create_directories(kept.parent_path());
  { std::ofstream(kept) << "[Default Applications]\ntext/html=browser.desktop\n"; }
  std::filesystem::create_symlink(kept, places.mimeapps);
  ASSERT_TRUE(de::write_url_handler("corvantis", "Corvantis", "/opt/Corvantis/corvantis"));
  // The link has to survive: putting a new file in its place would cut the person's own copy off
  // from the desktop.
  EXPECT_TRUE(std::filesystem::is_symlink(places.mimeapps));
  // There was no line for this scheme yet, so one is added at the end of the section.
  EXPECT_EQ(file_text(kept),
            "[Default Applications]\ntext/html=browser.desktop\n"
            "x-scheme-handler/corvantis=corvantis-url-handler.desktop\n");

  // A list far larger than any desktop writes is left alone too.
  std::filesystem::remove(places.mimeapps);
  { std::ofstream(places.mimeapps) << std::string(2u << 20, '#'); }
  // Removing the path took away only the link, so the large list is a plain file of 2u << 20
  // bytes, which is 2,097,152.
  auto refused = de::write_url_handler("corvantis", "Corvantis", "/opt/Corvantis/corvantis");
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(std::filesystem::file_size(places.mimeapps), 2u << 20);
}

}  // namespace
}  // namespace app_lib
