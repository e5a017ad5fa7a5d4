// Browser caches of fixture profiles: measured, and emptied without going
// through a link or removing the folders.
#include "engine/optimizer/browsers.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>

#include "optimizer_fixture.h"

namespace app_lib::optimizer {
namespace {

namespace stdfs = std::filesystem;

// Lays out browser data under a temporary folder and points LOCALAPPDATA at it, so the functions
// under test walk the fixture instead of real profiles. The lengths of the file contents are the
// sizes the tests expect.
class BrowserCacheTest : public testing::OptimizerTest {
 protected:
  BrowserCacheTest() {
    env("LOCALAPPDATA", folder("Local").string());
    const std::string chrome = "Local/Google/Chrome/User Data/";
    // Chrome's cache files hold 10, 5 and 3 bytes, 18 in all. The bookmarks lie beside the caches
    // and must be neither counted nor removed.
    temp_.write(chrome + "Default/Cache/Cache_Data/f_000001", "0123456789");
    temp_.write(chrome + "Default/Code Cache/js/index", "12345");
    temp_.write(chrome + "Profile 2/Cache/data_0", "abc");
    temp_.write(chrome + "Default/Bookmarks", "keep me");
    temp_.write("Local/Mozilla/Firefox/Profiles/abcd.default/cache2/entries/E1", "1234");
    temp_.write("Outside/precious.txt", "precious");
    // Following this link would add the 8 bytes of precious.txt to the size, and cleaning through
    // it would delete a file outside the cache.
    stdfs::create_directory_symlink(temp_ / "Outside", temp_ / (chrome + "Default/Cache/elsewhere"));
  }

  BrowserCache cache_of(std::string_view browser) {
    // The caches are measured again on each call, so a call after a clean sees the new sizes. A
    // name that is not listed gives a default BrowserCache.
    for (auto& c : browser_caches()) {
      if (c.browser == browser) return c;
    }
    return {};
  }
};

TEST_F(BrowserCacheTest, MeasuresEachBrowsersCacheFolders) {
  const auto caches = browser_caches();
  // All four browsers are listed even when absent; the found flag tells them apart.
  ASSERT_EQ(caches.size(), 4u);
  const auto chrome = cache_of("Google Chrome");
  EXPECT_TRUE(chrome.found);
  // The three are Cache and Code Cache of Default and Cache of Profile 2; Cache_Data lies inside
  // the first and is not an entry of its own.
  EXPECT_EQ(chrome.cache_paths.size(), 3u);
  EXPECT_EQ(chrome.cache_size_bytes, 18u);  // the link's folder is not counted
  EXPECT_EQ(cache_of("Mozilla Firefox").cache_size_bytes, 4u);
  EXPECT_FALSE(cache_of("Brave").found);
  EXPECT_FALSE(cache_of("Microsoft Edge").found);
}

TEST_F(BrowserCacheTest, CleanEmptiesOneBrowsersCachesOnly) {
  const auto cleaned = clean_browser("Google Chrome");
  EXPECT_EQ(cleaned.files_removed, 3u);
  EXPECT_EQ(cleaned.cleaned_bytes, 18u);
  const stdfs::path data = temp_ / "Local/Google/Chrome/User Data";
  // Only files go: the folders stay, and so does the link, which is not among the three removed.
  EXPECT_TRUE(stdfs::is_directory(data / "Default/Cache/Cache_Data"));
  EXPECT_FALSE(stdfs::exists(data / "Default/Cache/Cache_Data/f_000001"));
  EXPECT_TRUE(stdfs::exists(data / "Default/Bookmarks"));
  EXPECT_TRUE(stdfs::is_symlink(data / "Default/Cache/elsewhere"));
  EXPECT_TRUE(stdfs::exists(temp_ / "Outside/precious.txt"));
  EXPECT_EQ(cache_of("Mozilla Firefox").cache_size_bytes, 4u);
  // An unknown browser cleans nothing and gives a result with just its name filled in.
  EXPECT_EQ(clean_browser("Netscape"), BrowserCleanResult{"Netscape"});
}

TEST_F(BrowserCacheTest, ACacheOrProfileFolderThatIsALinkIsNotCleanedThrough) {
  // A cache folder made a link to another folder, and a Firefox profile that
  // is a link to a folder holding a cache2: both are measured, neither is
  // emptied.
  temp_.write("Moved/Cache/kept.bin", "moved!");
  temp_.write("Moved/profile/cache2/entries/E2", "ff");
  const stdfs::path data = temp_ / "Local/Google/Chrome/User Data";
  stdfs::create_directories(data / "Profile 3");
  stdfs::create_directory_symlink(temp_ / "Moved/Cache", data / "Profile 3/Cache");
  stdfs::create_directory_symlink(temp_ / "Moved/profile", temp_ / "Local/Mozilla/Firefox/Profiles/linked");
  // The linked folder is listed beside the three real ones, and the linked Firefox profile adds a
  // second cache2.
  EXPECT_EQ(cache_of("Google Chrome").cache_paths.size(), 4u);
  EXPECT_EQ(cache_of("Mozilla Firefox").cache_paths.size(), 2u);

  // The same count as without the link, so kept.bin was not reached.
  EXPECT_EQ(clean_browser("Google Chrome").files_removed, 3u);
  const auto firefox = clean_browser("Mozilla Firefox");
  EXPECT_EQ(firefox.files_removed, 1u);
  // These are the 4 bytes of E1; the 2 bytes of E2 behind the linked profile are not in the sum.
  EXPECT_EQ(firefox.cleaned_bytes, 4u);
  EXPECT_TRUE(stdfs::exists(temp_ / "Moved/Cache/kept.bin"));
  EXPECT_TRUE(stdfs::exists(temp_ / "Moved/profile/cache2/entries/E2"));
}

// A home laid out as this computer's browsers lay it out: Chrome's caches in
// ~/.cache/google-chrome, its settings in ~/.config/google-chrome, Firefox's
// caches in ~/.cache/mozilla/firefox for the profiles profiles.ini lists.
class BrowserCacheHereTest : public testing::OptimizerTest {
 protected:
  BrowserCacheHereTest() {
    // Variables set on the machine that runs the test would lead the search elsewhere, so they are
    // cleared and HOME alone decides.
    env("LOCALAPPDATA", std::nullopt);
    env("APPDATA", std::nullopt);
    env("XDG_CONFIG_HOME", std::nullopt);
    env("XDG_CACHE_HOME", std::nullopt);
    env("HOME", folder("home").string());
    temp_.write("home/.config/google-chrome/Default/Preferences", "{}");
    temp_.write("home/.config/google-chrome/Default/Bookmarks", "keep me");
    temp_.write("home/.config/google-chrome/Profile 1/Preferences", "{}");
    temp_.write("home/.cache/google-chrome/Default/Cache/Cache_Data/f_000001", "0123456789");
    temp_.write("home/.cache/google-chrome/Profile 1/Code Cache/js/index", "12345");
    // This profile has a cache but no folder under the settings, so it must be neither measured
    // nor emptied.
    temp_.write("home/.cache/google-chrome/Profile 9/Cache/data_0", "not a profile of the settings");
    // The relative path is looked up under the cache folder too, which finds ab.default-release
    // and leaves out the folder named unlisted.
    temp_.write("home/.mozilla/firefox/profiles.ini", "[Profile0]\nIsRelative=1\nPath=ab.default-release\n");
    temp_.write("home/.cache/mozilla/firefox/ab.default-release/cache2/entries/E1", "1234");
    temp_.write("home/.cache/mozilla/firefox/unlisted/cache2/entries/E2", "12");
  }
};

TEST_F(BrowserCacheHereTest, CachesAreMeasuredAndEmptiedInTheCacheFolder) {
  const auto caches = browser_caches();
  ASSERT_EQ(caches.size(), 4u);
  EXPECT_EQ(caches[0].browser, "Google Chrome");
  // 10 bytes of Default and 5 of Profile 1.
  EXPECT_EQ(caches[0].cache_size_bytes, 15u);
  EXPECT_EQ(caches[0].cache_paths.size(), 2u);
  EXPECT_EQ(caches[2].browser, "Mozilla Firefox");
  EXPECT_EQ(caches[2].cache_size_bytes, 4u) << "only the listed profile's cache";

  const auto cleaned = clean_browser("Google Chrome");
  EXPECT_EQ(cleaned.files_removed, 2u);
  EXPECT_EQ(cleaned.cleaned_bytes, 15u);
  EXPECT_TRUE(stdfs::is_directory(temp_ / "home/.cache/google-chrome/Default/Cache/Cache_Data"));
  EXPECT_TRUE(stdfs::exists(temp_ / "home/.config/google-chrome/Default/Bookmarks"));
  EXPECT_TRUE(stdfs::exists(temp_ / "home/.cache/google-chrome/Profile 9/Cache/data_0"));
  EXPECT_EQ(clean_browser("Mozilla Firefox").files_removed, 1u);
  EXPECT_TRUE(stdfs::exists(temp_ / "home/.cache/mozilla/firefox/unlisted/cache2/entries/E2"));
}

// This computer's own browsers: every cache listed is a folder on disk, and a
// browser without one is not found.
TEST(BrowserCacheHere, ThisComputersCachesAreFoldersOnDisk) {
  if (std::getenv("LOCALAPPDATA")) GTEST_SKIP() << "the emulated layout is set for this run";
  // These are the real caches of whoever runs the test, so it only measures; a call of
  // clean_browser here would delete their files.
  for (const auto& cache : browser_caches()) {
    EXPECT_EQ(cache.found, !cache.cache_paths.empty()) << cache.browser;
    for (const auto& path : cache.cache_paths) EXPECT_TRUE(stdfs::is_directory(path)) << path;
  }
}

}  // namespace
}  // namespace app_lib::optimizer
