/*
 * Checks how hosts that imitate a known brand are recognised, and which sign is given as the
 * reason. Tables of hosts go through la::check, and expect_verdicts compares brand and sign or
 * expects no match. The other tests take the steps beneath it one at a time: joining tokens into
 * brand words, reducing text to its skeleton, recognising official hosts and telling whether two
 * words are one edit apart. Many expectations depend on the content and order of the brand table.
 */
#include "engine/web_protection/lookalike.h"

#include <gtest/gtest.h>

namespace lookalike_test {

namespace wp = app_lib::web_protection;
namespace la = app_lib::web_protection::lookalike;

struct Expect {
  const char* host;
  const char* brand;  // nullptr: no match
  // Not compared when brand is null, so those rows leave it empty.
  wp::Sign sign;
};

wp::Sign scam(std::vector<std::string> words) { return wp::Sign{wp::ScamWords{std::move(words)}}; }
wp::Sign risky(std::string tld) { return wp::Sign{wp::RiskyTld{std::move(tld)}}; }
const wp::Sign kLetters{wp::LookAlikeLetters{}};
const wp::Sign kMisspelled{wp::Misspelled{}};

// Each host's verdict: its brand and sign, or no match.
void expect_verdicts(std::span<const Expect> cases) {
  for (const auto& c : cases) {
    const auto match = la::check(c.host);
    if (!c.brand) {
      EXPECT_FALSE(match) << c.host << " matched " << (match ? match->brand->name : "");
      continue;
    }
    // A missing match is reported and skipped, so it is never dereferenced and the remaining hosts
    // are still checked.
    if (!match) {
      ADD_FAILURE() << c.host << " matched nothing";
      continue;
    }
    EXPECT_EQ(match->brand->name, c.brand) << c.host;
    EXPECT_EQ(match->reason, c.sign) << c.host;
  }
}

// A brand's name alone is not enough: statebankofindia.co passes, while the same name under xyz is
// risky. Where several signs apply, one is reported: sbikyc.xyz gives its scam word and not the
// ending, and go0glepay.xyz gives its letters.
TEST(LookalikeTest, TableOfHosts) {
  // Place matters for look-alike letters: onllnesbl counts in the label right before co.in, but
  // not in a.b.onllnesbl.xyz.in, where the label before the suffix is xyz.
  const Expect cases[] = {
      {"onlinesbi.sbi", nullptr, {}},
      {"www.hdfcbank.com", nullptr, {}},
      {"anything.gov.in", nullptr, {}},
      {"statebankofindia.co", nullptr, {}},
      {"sbi-kyc-update.com", "State Bank of India", scam({"kyc", "update"})},
      {"sbikyc.xyz", "State Bank of India", scam({"kyc"})},
      {"sbi.xyz", "State Bank of India", risky("xyz")},
      {"sbi.link", "State Bank of India", scam({"link"})},
      {"hdfcbank.com.verify-now.top", "HDFC Bank", scam({"verify"})},
      {"upi-kyc.xyz", "UPI (NPCI)", scam({"kyc"})},
      {"upi-help.com", nullptr, {}},
      {"aadhaar-update.in", "Aadhaar (UIDAI)", scam({"update"})},
      {"tneb-bill-pay.com", "TNEB / TNPDCL", scam({"bill", "pay"})},
      {"tnebbillpay.com", "TNEB / TNPDCL", scam({"billpay"})},
      {"electricitybill-pay.xyz", "Electricity bill", risky("xyz")},
      {"state-bank-of-india.xyz", "State Bank of India", risky("xyz")},
      {"icicibnak-login.com", "ICICI Bank", scam({"login"})},
      {"arnazon.in", "Amazon", kLetters},
      {"go0glepay.xyz", "Google Pay", kLetters},
      {"onlinesbl.com", "State Bank of India", kLetters},
      {"hdfcbnak.com", "HDFC Bank", kMisspelled},
      {"icicbank.com", "ICICI Bank", kMisspelled},
      {"paytrn.com", nullptr, {}},
      {"a.b.sbl-onllnesbl.co.in", "State Bank of India", kLetters},
      {"a.b.onllnesbl.xyz.in", nullptr, {}},
      {"example.com", nullptr, {}},
      // A key spelled over tokens, across dots too.
      {"pay-tm-kyc.com", "Paytm", scam({"kyc"})},
      {"x-y-state.bank-of-india.top", "State Bank of India", risky("top")},
  };
  expect_verdicts(cases);
}

// The label's pieces against the long keys: the first key in table order wins
// whatever the piece's place or the kind of likeness, and a misspelling is
// found wherever its one edit stands, the first byte too.
TEST(LookalikeTest, ImitatedKeyIsTheFirstInTableOrder) {
  // Amazon stands before Flipkart in the table and wins from either side of the hyphen; HDFC Bank
  // stands before Amazon and wins even as a misspelling against look-alike letters. The single
  // edits are a swap (dhfcbank), an added letter (xhdfcbank) and a changed one (hdfcbanj). In
  // myntar-kyc.com the scam word only lets the match through; the sign stays Misspelled.
  const Expect cases[] = {
      {"fl1pkart-arnazon.com", "Amazon", kLetters},
      {"arnazon-fl1pkart.com", "Amazon", kLetters},
      {"arnazon-hdfcbnak.com", "HDFC Bank", kMisspelled},
      {"dhfcbank.com", "HDFC Bank", kMisspelled},
      {"xhdfcbank.in", "HDFC Bank", kMisspelled},
      {"hdfcbanj.com", "HDFC Bank", kMisspelled},
      {"www.hdfcbank.com-x.hdfcbanks.co.in", "HDFC Bank", kMisspelled},
      // Keys under eight letters are misspelled only beside scam words.
      {"myntar.com", nullptr, {}},
      {"myntar-kyc.com", "Myntra", kMisspelled},
  };
  expect_verdicts(cases);
}

TEST(LookalikeTest, BrandWordsSpelledOverTwoToFourTokens) {
  const auto& sbi = la::brands()[0];
  // The cases below are written for this brand's keys, so a reordered table stops the test here.
  ASSERT_EQ(sbi.name, "State Bank of India");
  struct Case {
    std::vector<std::string_view> tokens;
    bool named;
  };
  // Neighbouring tokens are joined and must then equal a key: "stateb" and "ank" give statebank,
  // while "state" and "bankof" only begin with it and fail. An empty token or a stray one beside
  // the key does no harm.
  const Case cases[] = {
      {{"state", "bank"}, true},
      {{"stat", "ebank", "of", "india"}, true},
      {{"x", "state", "bank", "of", "india"}, true},
      {{"s", "t", "a", "tebank"}, true},
      {{"s", "t", "a", "t", "ebank"}, false},  // five tokens are never joined
      {{"state", "bankof"}, false},
      {{"statebank", "of"}, true},
      {{"", "state", "bank"}, true},
      {{"stateb", "ank", "x"}, true},
      {{"states", "bank"}, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(la::brand_words(sbi, c.tokens).has_value(), c.named) << ::testing::PrintToString(c.tokens);
    EXPECT_EQ(la::named_strongly(sbi, c.tokens), c.named) << ::testing::PrintToString(c.tokens);
  }
  // Look-alikes fall together into one spelling: rn becomes m, vv becomes w, 0 becomes o, $
  // becomes s, and both 1 and i become l. So "rnvv0" gives "mwo".
  const std::pair<const char*, const char*> skeletons[] = {
      {"arnazon", "amazon"}, {"rnvv0", "mwo"}, {"g00gle", "google"}, {"1ci$1", "lclsl"}, {"paytm", "paytm"}, {"", ""}};
  for (const auto& [text, shown] : skeletons) EXPECT_EQ(la::skeleton(text), shown) << text;
}

// The official name must end the host and begin at a dot: xsbi.co.in and sbi.co.in.evil.com both
// fail. A parent such as co.in is not official merely because a name below it is.
TEST(LookalikeTest, OfficialIsTheNameOrBelowIt) {
  const std::pair<const char*, bool> cases[] = {
      {"sbi.co.in", true},   {"www.sbi.co.in", true}, {"a.b.sbi.co.in", true}, {"xsbi.co.in", false},
      {"co.in", false},      {"sbi.co.in.evil.com", false}, {"sbi", true}, {"online.sbi", true},
      {"x.gov.in", true},    {"gov.in.x", false},      {"", false},
  };
  for (const auto& [host, official] : cases) EXPECT_EQ(la::is_official(host), official) << host;
}

TEST(LookalikeTest, InternationalisedNameInCyrillicLetters) {
  // "раytm.com" with a Cyrillic "р" and "а".
  const auto match = la::check("xn--ytm-5cd3f.com");
  // The host comes in its ASCII form, so the label has to be decoded before its letters can be
  // compared with the key paytm.
  ASSERT_TRUE(match);
  EXPECT_EQ(match->brand->name, "Paytm");
  EXPECT_EQ(match->reason, kLetters);
}

// One edit is a letter added, dropped or changed, or two neighbours swapped. Equal words are not
// one edit apart, and "badc" needs two swaps.
TEST(LookalikeTest, OneEditApart) {
  EXPECT_TRUE(la::one_edit_apart("hdfcbnak", "hdfcbank"));
  EXPECT_TRUE(la::one_edit_apart("icicbank", "icicibank"));
  EXPECT_TRUE(la::one_edit_apart("abcd", "abce"));
  EXPECT_FALSE(la::one_edit_apart("abcd", "abcd"));
  EXPECT_FALSE(la::one_edit_apart("abcd", "ab"));
  EXPECT_FALSE(la::one_edit_apart("abcd", "badc"));
  // Pins the size of the brand table: adding or removing a brand means changing this number too.
  EXPECT_EQ(la::brands().size(), 89u);
}

}  // namespace lookalike_test
