// CSV import and export of the vault: quoting that survives the round trip
// (quotes, commas, line breaks, UTF-8), the reader's rules for quotes and line
// ends, header matching, and rows skipped for want of a name or password.
#include <algorithm>
#include <random>

#include <gtest/gtest.h>

#include "engine/password/vault.h"
#include "support/own_seal_key.h"
#include "support/temp_folder.h"

namespace app_lib::engine::password {
namespace {

using test_support::TempFolder;

// Checks CSV text at two levels: csv_rows and csv_field on bare text, then import_csv and
// export_csv on whole vaults. csv_field writes one cell and csv_rows reads a text back into rows,
// so the two have to agree on quoting. The vault tests add header matching, skipped rows, formula
// cells and names taken from addresses. Each vault opened within a test gets its own folder, so an
// import can be checked against a vault that holds nothing else.
TEST(PasswordCsv, ReaderRules) {
  using Rows = std::vector<std::vector<std::string>>;
  // A quote may open in the middle of a cell: in ab"c,d"e the comma lies between quotes and is
  // data, giving the single cell abc,de. An empty line is a row with one empty cell, but the line
  // end closing the text starts no further row. An unclosed quote runs to the end of the text.
  const std::pair<std::string, Rows> cases[] = {
      {"a,b\r\nc,d\n", {{"a", "b"}, {"c", "d"}}},
      {"a,b\rc,d", {{"a", "b"}, {"c", "d"}}},
      {"a\n\nb\n", {{"a"}, {""}, {"b"}}},
      {"ab\"c,d\"e", {{"abc,de"}}},
      {"\"x \"\"y\"\"\nz\",w", {{"x \"y\"\nz", "w"}}},
      {"\"open", {{"open"}}},
      {"", {}},
  };
  for (const auto& [text, rows] : cases) EXPECT_EQ(csv_rows(text), rows) << text;
  EXPECT_EQ(csv_field("plain"), "plain");
  EXPECT_EQ(csv_field("a\rb"), "a\rb");
  EXPECT_EQ(csv_field("say \"hi\", then\nbye"), "\"say \"\"hi\"\", then\nbye\"");
}

// Whatever rows a text reads as, writing them out and reading again gives the
// same rows (texts without carriage returns, which the writer leaves bare).
TEST(PasswordCsv, RowsWrittenBackReadTheSame) {
  // The fixed seed gives the same texts on each run, so a failure can be repeated. None of the
  // pieces starts a formula, so csv_field adds no apostrophe here.
  std::mt19937 random(24);
  const std::string pieces[] = {"a", "é", ",", "\"", "\n", " "};
  for (int round = 0; round < 3000; ++round) {
    std::string text;
    for (int i = static_cast<int>(random() % 12); i > 0; --i) text += pieces[random() % std::size(pieces)];
    const auto rows = csv_rows(text);
    std::string written;
    for (const auto& row : rows) {
      // Each row gets its line end, even one with a single empty cell: that is written as a bare
      // line break, which reads back as the same row.
      for (std::size_t i = 0; i < row.size(); ++i) written += (i ? "," : "") + csv_field(row[i]);
      written += '\n';
    }
    // Rows are compared, not texts, since one row can be spelled in several ways: ab"c" and abc
    // read the same.
    ASSERT_EQ(csv_rows(written), rows) << text;
  }
}

class PasswordCsvVault : public ::testing::Test {
 protected:
  TempFolder temp_;
  // Must be declared after temp_: members are built in order, and this one takes its path from
  // that folder. They are destroyed in reverse, so the folder outlasts it.
  test_support::OwnSealKey seal_key_{temp_ / "config"};
};

TEST_F(PasswordCsvVault, ExportedTextImportsBackWhole) {
  auto vault = PasswordVault::open(temp_ / "a").value();
  EXPECT_EQ(vault.export_csv().value(), "name,url,username,password,notes,category\n");
  // The entries stand in the order in which the vault lists them, because the export and the
  // comparison by index below rely on it. The second has empty cells and text beyond ASCII.
  const PlainEntry entries[] = {
      {"1", "Bank, \"main\"", "https://bank.example", "amy", "p,a\"s\ns", "line one\nline \"two\", end",
       "Money", "t", "t"},
      {"2", "Zürich café", "", "", "密码", "", "", "t", "t"},
  };
  for (const auto& e : entries) ASSERT_TRUE(vault.save(e));
  const std::string text = vault.export_csv().value();
  // Ids and times are not exported, so the import has to make new ones.
  EXPECT_EQ(text,
            "name,url,username,password,notes,category\n\"Bank, \"\"main\"\"\",https://bank.example,amy,"
            "\"p,a\"\"s\ns\",\"line one\nline \"\"two\"\", end\",Money\nZürich café,,,密码,,\n");

  auto other = PasswordVault::open(temp_ / "b").value();
  EXPECT_EQ(other.import_csv(text).value().imported, 2u);
  auto items = other.list().value();
  ASSERT_EQ(items.size(), 2u);
  for (std::size_t i = 0; i < 2; ++i) {
    const auto got = other.get(items[i].id).value();
    EXPECT_EQ(got.site_name, entries[i].site_name);
    EXPECT_EQ(got.site_url, entries[i].site_url);
    EXPECT_EQ(got.username, entries[i].username);
    EXPECT_EQ(got.password, entries[i].password);
    EXPECT_EQ(got.notes, entries[i].notes);
    // The category in the text is not taken over: "Money" and the empty one both become
    // "Imported".
    EXPECT_EQ(got.category, "Imported");
    EXPECT_EQ(got.id.size(), 36u);
    // In the 36-character form of a UUID, index 14 is the first character of the third group,
    // which holds the version: 4, a random one.
    EXPECT_EQ(got.id[14], '4');
    EXPECT_EQ(got.created_at, got.updated_at);
    EXPECT_TRUE(got.created_at.ends_with("+00:00")) << got.created_at;
  }
  EXPECT_EQ(other.import_csv(text).value().imported, 2u) << "an import adds copies";
  EXPECT_EQ(other.count(), 4u);
}

TEST_F(PasswordCsvVault, HeadersAndSkippedRows) {
  // The cases share this vault and only the last one may store anything, so the single item found
  // at the end also shows that the failed imports left nothing behind.
  auto vault = PasswordVault::open(temp_ / "v").value();
  struct Case {
    std::string text;
    std::string error;  // empty: imports `count`
    std::uint64_t count = 0;
  };
  // The last case shows that column names match whatever their capitals and surrounding blanks. Of
  // its three rows, the first is stored, the second has only blanks for a password, and the third
  // has neither name nor address, so one is imported.
  const Case cases[] = {
      {"", "CSV file is empty or invalid."},
      {"username,password\nx,y\n", "Could not find a 'name' or 'site_name' column in CSV header."},
      {"name,url\nx,y\n", "Could not find a 'password' column in CSV header."},
      {"name,password\n", "Nothing was imported: the text has a header line and no rows."},
      {"name,password\nNo pass,\n,pw\n",
       "Nothing was imported: no row has both a name (or an address) and a password."},
      {"name;url;username;password\nSite;https://s;bob;pw\n",
       "The columns of this text are separated by semicolons; only comma-separated text can be imported. "
       "Save it again with commas between the columns."},
      {"Title, URL ,Login_Username,Password,Extra\nSite,https://s,bob, pw ,zz\nNo pass,,,   ,\n,,,pw,\n", "",
       1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto got = vault.import_csv(c.text);
    if (!c.error.empty()) {
      ASSERT_FALSE(got);
      EXPECT_EQ(got.error().carried(), c.error);
    } else {
      EXPECT_EQ(got.value().imported, c.count);
    }
  }
  const auto items = vault.list().value();
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(items[0].site_url, "https://s");
  EXPECT_EQ(items[0].username, "bob");
  // The cell was " pw ": blanks around a password are dropped on import.
  EXPECT_EQ(vault.get(items[0].id).value().password, "pw");

  // The leftmost of two name columns wins.
  auto second = PasswordVault::open(temp_ / "w").value();
  ASSERT_EQ(second.import_csv("title,name,password\nLeft,Right,p\n").value().imported, 1u);
  EXPECT_EQ(second.list().value()[0].site_name, "Left");
}

// A cell a spreadsheet would run as a formula is exported as text (one "'"
// before it, quoted) and imports back as it was; a file that starts with a
// byte-order mark, as spreadsheets save them, imports.
TEST_F(PasswordCsvVault, FormulaCellsAndAByteOrderMark) {
  struct Case {
    std::string value;
    std::string written;
  };
  // A cell is marked when it starts with =, +, - or @, or with an apostrophe followed by such a
  // character. The latter is needed for the way back: '=x written bare would lose its apostrophe
  // on import and become =x, so it goes out as ''=x. 'abc and a=b cannot be mistaken and stay
  // bare.
  const Case cases[] = {
      {"=1+1", "\"'=1+1\""}, {"+x", "\"'+x\""},   {"-5", "\"'-5\""},
      {"@a", "\"'@a\""},     {"'=x", "\"''=x\""}, {"=a,\"b\"", "\"'=a,\"\"b\"\"\""},
      {"'abc", "'abc"},      {"a=b", "a=b"},      {"x-", "x-"},
  };
  for (const auto& c : cases) EXPECT_EQ(csv_field(c.value), c.written) << c.value;

  auto vault = PasswordVault::open(temp_ / "a").value();
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const std::string& v = cases[i].value;
    // The same value goes into five fields, so comparing each with the name after the import
    // covers every one of those columns. The index as last digit keeps the ids distinct; without
    // that the entries would share one id.
    ASSERT_TRUE(
        vault.save({"00000000-0000-4000-8000-00000000000" + std::to_string(i), v, v, v, v, v, "", "t", "t"}));
  }
  const std::string text = vault.export_csv().value();
  auto other = PasswordVault::open(temp_ / "b").value();
  ASSERT_EQ(other.import_csv(text).value().imported, std::size(cases));
  std::vector<std::string> names, back;
  for (const auto& c : cases) names.push_back(c.value);
  const auto items = other.list().value();
  for (const auto& item : items) {
    const auto got = other.get(item.id).value();
    EXPECT_EQ(got.site_url, got.site_name);
    EXPECT_EQ(got.username, got.site_name);
    EXPECT_EQ(got.password, got.site_name);
    EXPECT_EQ(got.notes, got.site_name);
    back.push_back(got.site_name);
  }
  // The listing does not follow the order of the cases, so both sides are sorted before they are
  // compared.
  std::sort(names.begin(), names.end());
  std::sort(back.begin(), back.end());
  EXPECT_EQ(back, names);

  auto marked = PasswordVault::open(temp_ / "c").value();
  // The three bytes of the mark stand directly before "name". Left in place they would become part
  // of the first column's name, and no name column would be found.
  ASSERT_EQ(marked.import_csv("\xEF\xBB\xBFname,password\nx,y\n").value().imported, 1u);
  EXPECT_EQ(marked.list().value()[0].site_name, "x");
}

// A browser's export names no site: the address's host is the name. Rows
// without a password (another manager's secure notes) and columns with
// values that no entry field takes are said in the answer; the export's own
// bookkeeping columns are not.
TEST_F(PasswordCsvVault, ABrowsersExportAndWhatAnImportLeavesOutAreSaid) {
  const std::string firefox =
      "\"url\",\"username\",\"password\",\"httpRealm\",\"formActionOrigin\",\"guid\",\"timeCreated\","
      "\"timeLastUsed\",\"timePasswordChanged\"\n"
      "\"https://amy@mail.example.org:8443/login?x=1\",\"amy\",\"s3cret\",,\"https://mail.example.org\","
      "\"{0b1c}\",\"1700000000000\",\"1700000000000\",\"1700000000000\"\n"
      "\"http://[fe80::1]/admin\",\"root\",\"pw\",,,\"{0b1d}\",\"1\",\"1\",\"1\"\n";
  const std::string manager =
      "folder,favorite,type,name,notes,fields,reprompt,login_uri,login_username,login_password,login_totp,Login\n"
      "Work,1,login,Mail,,,0,https://m.example,amy,pw1,otpauth://totp/x,amy-login\n"
      ",,note,Locker code,4711,,0,,,,,\n"
      ",,login,Shop,,,0,https://s.example,bob,pw2,,\n";
  const struct {
    const char* folder;
    const std::string& text;
    CsvImport said;
    std::vector<std::string> names;  // as listed
  } cases[] = {
      {"browser", firefox, {2, 0, {}}, {"fe80::1", "mail.example.org"}},
      {"manager", manager, {2, 1, {"folder", "type", "login_totp", "Login"}}, {"Mail", "Shop"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.folder);
    auto vault = PasswordVault::open(temp_ / c.folder).value();
    const auto imported = vault.import_csv(c.text);
    ASSERT_TRUE(imported) << imported.error().carried();
    EXPECT_EQ(*imported, c.said);
    std::vector<std::string> names;
    const auto listed = vault.list().value();
    for (const auto& item : listed) names.push_back(item.site_name);
    EXPECT_EQ(names, c.names);
  }

  // A name column still wins over the address.
  auto named = PasswordVault::open(temp_ / "w").value();
  ASSERT_TRUE(named.import_csv("url,name,password\nhttps://a.example,My bank,p\n"));
  EXPECT_EQ(named.list().value().at(0).site_name, "My bank");
}

TEST(PasswordCsv, AnAddressesHost) {
  // What stands before the @ and the port after the host are cut off. An IPv6 address loses its
  // brackets, and the colons inside them do not start a port. The scheme may be missing, blanks
  // around the text are dropped, and text that is no address comes back unchanged.
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"https://www.example.com/path", "www.example.com"},
      {"https://user:pw@host.example:8443/x?y#z", "host.example"},
      {"http://[2001:db8::1]:80/", "2001:db8::1"},
      {"example.net/login", "example.net"},
      {" android://abc@com.example.app/ ", "com.example.app"},
      {"not an address", "not an address"},
  };
  for (const auto& [url, host] : cases) EXPECT_EQ(url_host(url), host) << url;
}

}  // namespace
}  // namespace app_lib::engine::password
