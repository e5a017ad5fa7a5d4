// The password window's decisions: which try is accepted, when it closes, the
// cap on what is read of the field, that the typed text does not outlive the
// check, and the window's texts.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/uninstall_lock/lock.h"
#include "engine/uninstall_lock/prompt.h"

namespace app_lib::protection_service::uninstall_prompt {
namespace {

constexpr std::string_view kSalt = "00112233445566778899aabbccddeeff";

// A stand-in for the lock's hashing, quick and predictable: the hex of the
// password's bytes and the salt, padded; a salt it cannot use is refused as
// the lock's hashing refuses a damaged one. It notes what it was given.
struct FakeHasher {
  std::vector<std::string> passwords;
  std::expected<std::string, std::string> operator()(std::string_view password, std::string_view salt) {
    passwords.emplace_back(password);
    if (salt != kSalt) return std::unexpected(std::string("The saved password is damaged."));
    return made(password);
  }
  static std::string made(std::string_view password) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string out;
    for (unsigned char c : password) {
      out += digits[c >> 4];
      out += digits[c & 15];
    }
    out.resize(64, 'f');
    return out;
  }
};

TEST(UninstallPrompt, TriesEndAsTheRightOneOrTheFifthWrongOne) {
  using enum Outcome;
  struct Case {
    const char* name;
    std::string salt;
    std::string stored;
    std::vector<std::string> typed;
    std::vector<Outcome> outcomes;
    bool accepted;
    std::uint32_t wrong_tries;
  };
  const auto right = FakeHasher::made("right");
  std::string upper = right;
  for (auto& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  const Case cases[] = {
      {"right at the third try", std::string(kSalt), right, {"wrong", "Right", "right"}, {TryAgain, TryAgain, Accepted},
       true, 2},
      {"five wrong", std::string(kSalt), right, {"a", "b", "c", "d", "e"},
       {TryAgain, TryAgain, TryAgain, TryAgain, Closed}, false, 5},
      {"the empty text is a password like any other", std::string(kSalt), FakeHasher::made(""), {""}, {Accepted},
       true, 0},
      {"the empty text is wrong for another", std::string(kSalt), right, {""}, {TryAgain}, false, 1},
      {"a stored hash in capitals never matches", std::string(kSalt), upper, {"right"}, {TryAgain}, false, 1},
      {"a damaged salt makes every try wrong", "0011zz", right, {"right", "right", "right", "right", "right"},
       {TryAgain, TryAgain, TryAgain, TryAgain, Closed}, false, 5},
  };
  for (const auto& c : cases) {
    FakeHasher hasher;
    PromptState state{{c.salt, c.stored, "ada", false}};
    std::vector<Outcome> outcomes;
    for (auto typed : c.typed) outcomes.push_back(check_password(state, typed, std::ref(hasher)));
    EXPECT_EQ(outcomes, c.outcomes) << c.name;
    EXPECT_EQ(state.accepted, c.accepted) << c.name;
    EXPECT_EQ(state.wrong_tries, c.wrong_tries) << c.name;
    EXPECT_EQ(hasher.passwords, c.typed) << c.name << ": each try is hashed as typed";
  }
}

TEST(UninstallPrompt, OnlyTheFirst128CharactersAreHashedAndTheTypedTextIsWiped) {
  std::string e_acute;
  for (int i = 0; i < 128; ++i) e_acute += "\u00e9";
  FakeHasher hasher;
  PromptState state{{std::string(kSalt), FakeHasher::made(e_acute), "ada", false}};
  std::string typed = e_acute + "\u00e9x";
  EXPECT_EQ(check_password(state, typed, std::ref(hasher)), Outcome::Accepted);
  ASSERT_EQ(hasher.passwords.size(), 1u);
  EXPECT_EQ(hasher.passwords[0], e_acute);
  EXPECT_TRUE(typed.empty());
  EXPECT_TRUE(state.accepted);
}

// With the lock's own hashing: a lock made for a password takes that password
// and no other.
TEST(UninstallPrompt, TheLocksOwnHashingDecides) {
  auto made = uninstall_lock::hash_new_password("p\u00e4ssw\u00f6rd", "ada");
  ASSERT_TRUE(made) << made.error();
  PromptState state{*made};
  std::string wrong = "passwort";
  std::string right = "p\u00e4ssw\u00f6rd";
  EXPECT_EQ(check_password(state, wrong, uninstall_lock::hash_password), Outcome::TryAgain);
  EXPECT_EQ(check_password(state, right, uninstall_lock::hash_password), Outcome::Accepted);
  EXPECT_TRUE(state.accepted);
  EXPECT_EQ(state.wrong_tries, 1u);
}

TEST(UninstallPrompt, FirstCharactersCountsCharactersNotBytes) {
  const struct {
    std::string text;
    std::size_t characters;
    std::string kept;
  } cases[] = {
      {"abc", 2, "ab"},
      {"abc", 5, "abc"},
      {"", 3, ""},
      {"p\u00e4ss", 2, "p\u00e4"},
      {"\u20ac\U0001F511z", 2, "\u20ac\U0001F511"},
      {"ab\xE2\x82", 5, "ab"},  // a character cut short at the end is left out
      {"abc", 0, ""},
  };
  for (const auto& c : cases) EXPECT_EQ(text::utf8_prefix(c.text, c.characters), c.kept) << c.text;
}

TEST(UninstallPrompt, Texts) {
  EXPECT_EQ(intro_text("Corvantis"), "This computer has an uninstall password. Enter it to remove Corvantis.");
  EXPECT_EQ(explanation_text("Corvantis", false),
            "Forgotten it? Open Corvantis, go to Settings, and choose \u201cForgot it?\u201d under Uninstall password.");
  EXPECT_EQ(explanation_text("Corvantis", true),
            "Your company set this password. If you do not have it, ask whoever runs its console.");
}

}  // namespace
}  // namespace app_lib::protection_service::uninstall_prompt
