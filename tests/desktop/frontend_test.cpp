/*
 * Checks the files the desktop app serves to its window and the entries it writes for the desktop.
 * The asset tests look files up by request path in the compiled-in set and search the bundle's
 * text for the routes and messages the page needs. The entry tests quote and split command lines,
 * then register a URL handler in temporary folders and read the written files back. Only that last
 * test writes to disk.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "desktop/temp_folders.h"
#include "frontend/assets.h"
#include "platform/desktop_entries.h"

#include <fstream>

namespace app_lib {
namespace {

std::string text_of(const frontend::Asset& a) {
  return std::string(a.bytes.begin(), a.bytes.end());
}

TEST(FrontendAssets, TheFrontEndIsCompiledIn) {
  // The bare slash stands for index.html; below, the bundle is found both as app.js and as
  // /app.js.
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
  for (const char* route :
       {"\"/scan\"", "\"/quarantine\"", "\"/web-protection\"", "\"/watching\"", "\"/performance\"",
        "\"/health\"", "\"/privacy\"", "\"/settings\"", "\"/whats-new\"", "\"/history\"", "\"/files\"",
        "\"app://open-page\"", "\"take_pending_page\"", "\"get_scan_progress\""}) {
    // The search text includes the double quotes, so "/health" has to be a whole string in the
    // bundle and not part of a longer path.
    EXPECT_NE(router.find(route), std::string::npos) << route;
  }
  const auto paths = frontend::asset_paths();
  EXPECT_TRUE(std::is_sorted(paths.begin(), paths.end()));
}

TEST(FrontendAssets, OnlyItsOwnFilesAreServed) {
  // Lookup is by exact name: paths that climb out find nothing, and neither does index.htm, though
  // it is the start of a real name.
  for (const char* path : {"../CMakeLists.txt", "pages/../../x", "nothing.html", "pages/..", "index.htm"}) {
    EXPECT_FALSE(frontend::find_asset(path)) << path;
  }
}

TEST(DesktopEntries, ExecArgumentsAreQuotedAsTheDesktopWants) {
  namespace de = platform::desktop_entries;
  EXPECT_EQ(de::exec_argument("/opt/corvantis"), "/opt/corvantis");
  EXPECT_EQ(de::exec_argument("/opt/My Apps/corvantis"), "\"/opt/My Apps/corvantis\"");
  // Two layers of escaping: quoting puts a backslash before the quote and the dollar sign, and the
  // entry file's own string rules double that backslash.
  EXPECT_EQ(de::exec_argument("/a\"b$c"), "\"/a\\\\\"b\\\\$c\"");
  // A single percent sign starts a field code in an Exec line, so a literal one is doubled.
  EXPECT_EQ(de::exec_argument("100%"), "100%%");
  EXPECT_EQ(de::split_command_line("\"/opt/My Apps/corvantis\" --minimized"),
            (std::vector<std::string>{"/opt/My Apps/corvantis", "--minimized"}));
}

class UrlHandlerEntry : public testing::TempFolders {};

TEST_F(UrlHandlerEntry, KeepsOtherDefaultsAndReplacesItsOwnLine) {
  namespace de = platform::desktop_entries;
  const auto places = de::places();
  std::filesystem::create_directories(places.mimeapps.parent_path());
  {
    // The inner block closes the stream, so the text is on disk before the handler is written.
    std::ofstream out(places.mimeapps);
    out << "[Added Associations]\ntext/plain=editor.desktop;\n[Default Applications]\n"
           "x-scheme-handler/corvantis=old.desktop\ntext/html=browser.desktop\n";
  }
  ASSERT_TRUE(de::write_url_handler("corvantis", "Corvantis", "/opt/Corvantis/corvantis"));
  std::ifstream in(places.mimeapps);
  const std::string text((std::istreambuf_iterator<char>(in)), {});
  // The whole text is compared: the line for this scheme is replaced where it stood, and the other
  // section, the other default and their order are kept.
  EXPECT_EQ(text,
            "[Added Associations]\ntext/plain=editor.desktop;\n[Default Applications]\n"
            "x-scheme-handler/corvantis=corvantis-url-handler.desktop\ntext/html=browser.desktop\n");
  std::ifstream entry(places.applications / "corvantis-url-handler.desktop");
  const std::string desktop((std::istreambuf_iterator<char>(entry)), {});
  // The desktop puts the opened link in place of %u.
  EXPECT_NE(desktop.find("Exec=/opt/Corvantis/corvantis %u\n"), std::string::npos) << desktop;
  EXPECT_NE(desktop.find("MimeType=x-scheme-handler/corvantis;\n"), std::string::npos) << desktop;
}

}  // namespace
}  // namespace app_lib
