// The scrubber as one table of inputs and what comes out. Rows marked
// "mended" are where the scrubber hides more than the plain word rules would:
// secrets written as JSON members, "name: value" or after a blank, credentials
// in URLs, Authorization headers and members of any scheme, tokens after
// several blanks, home folders of this kind of host, and the spellings of
// credentials, accounts and paths that other programs and logs write.
#include "net/error_report/scrub.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace app_lib::error_report {
namespace {

struct Case {
  const char* why;
  std::string input;
  std::string output;
};

TEST(Scrub, TableOfTexts) {
  const std::string long_alnum = "abcdefghijklmnopqrstuvwx";  // 24 letters
  const Case cases[] = {
      // Tokens and keys in single words.
      {"bearer token", "Authorization: Bearer abc.def-123", "Authorization: Bearer [token]"},
      {"bearer at the end", "the header ends with Bearer", "the header ends with Bearer"},
      {"bearer any case", "bearer xyz rest", "bearer [token] rest"},
      {"service token inside a word", "key=(cvnt_AbC123xyz)", "key=([token])"},
      {"two service tokens", "cvnt_aaa/cvnt_bbb!", "[token]/[token]!"},
      {"password value up to the ampersand", "GET /cb?password=hunter2&user=bob failed",
       "GET /cb?password=[removed]&user=bob failed"},
      {"key found in any case, written as it was", "PassWord=Xy'rest", "PassWord=[removed]'rest"},
      {"numbered token", "id 12|" + long_alnum, "id [token]"},
      {"numbered token keeps what follows", "x12|" + long_alnum + "-tail", "x[token]-tail"},
      {"bar with 19 letters and digits", "12|abcdefghijklmnopqrs", "12|abcdefghijklmnopqrs"},
      {"bar without digits before it", "|" + long_alnum, "|" + long_alnum},
      // E-mail addresses.
      {"address before a full stop", "write to ann.lee@mail.example.de.", "write to [email]."},
      {"domain without a dot, or ending in digits", "user@localhost and a@b.12", "user@localhost and a@b.12"},
      {"address inside text", "from <bob+x@corp-mail.com> ok", "from <[email]> ok"},
      // URLs.
      {"query and fragment dropped", "see https://example.com/path/page?q=1#frag now",
       "see https://example.com/path/page now"},
      {"fragment only", "at http://example.com/a#top", "at http://example.com/a"},
      // Drive and network paths.
      {"profile folder", "C:\\Users\\u1", "C:\\Users\\\u2026"},
      {"file in the profile", "C:\\Users\\u1\\notes.txt", "C:\\Users\\\u2026\\\u2026(.txt)"},
      {"desktop file", "C:\\Users\\u1\\Desktop\\Notes.TXT", "C:\\Users\\\u2026\\Desktop\\\u2026(.txt)"},
      {"deeper file", "C:\\Users\\u1\\Documents\\Work\\plan.docx",
       "C:\\Users\\\u2026\\Documents\\\u2026(.docx)"},
      {"temporary file", "C:\\Users\\u1\\AppData\\Local\\Temp\\a.tmp",
       "C:\\Users\\\u2026\\AppData\\\u2026(.tmp)"},
      {"the product's own folder", "C:\\Users\\u1\\AppData\\Roaming\\corvantis\\logs\\app.log",
       "C:\\Users\\\u2026\\AppData\\Roaming\\corvantis\\logs\\app.log"},
      {"system folder", "C:\\Windows\\System32\\drivers\\etc\\hosts",
       "C:\\Windows\\System32\\drivers\\etc\\hosts"},
      {"blanks do not end a path", "C:\\Program Files\\App\\app.exe was locked",
       "C:\\Program Files\\App\\app.exe was locked"},
      {"system folder naming users", "C:\\Windows\\Users\\x.txt", "C:\\\u2026(.txt)"},
      {"colon ends a path", "D:\\Projects\\budget.xlsx: access denied", "D:\\\u2026(.xlsx): access denied"},
      {"network path", "\\\\server\\share\\report.pdf", "\\\\\u2026(.pdf)"},
      {"no network path at \\\\.", "\\\\.\\pipe\\name", "\\\\.\\pipe\\name"},
      {"full stop after the path", "Saved to D:\\Work\\plan.docx.", "Saved to D:\\\u2026(.docx)."},
      {"no extension", "D:\\Work\\README", "D:\\\u2026"},
      {"extension of nine characters", "D:\\Work\\a.abcdefghi", "D:\\\u2026"},
      {"a new drive ends the path", "C:\\a\\x.txt D:\\b\\y.png", "C:\\\u2026(.txt) D:\\\u2026(.png)"},
      {"a semicolon before a blank ends the path", "C:\\a\\x.txt; D:\\b\\y.png",
       "C:\\\u2026(.txt); D:\\\u2026(.png)"},
      {"mended: a drive path glued to a word is a path", "abC:\\x\\y.txt", "abC:\\\u2026(.txt)"},
      {"a drive letter and a slash inside a word is no path", "abC:/x/y.txt", "abC:/x/y.txt"},
      // Nothing to do.
      {"empty", "", ""},
      {"plain text keeps its white space", "nothing to see here\n\t ", "nothing to see here\n\t "},
      // Mended.
      {"mended: JSON member", R"({"password":"hunter2","user":"ann"})",
       R"({"password":"[removed]","user":"ann"})"},
      {"mended: JSON member with blanks", R"({"api_key" : "k-1 2"})", R"({"api_key" : "[removed]"})"},
      {"mended: escaped quote inside a JSON value", R"("secret":"a\"b",)", R"("secret":"[removed]",)"},
      {"mended: name and value", "login failed, password: hunter2", "login failed, password: [removed]"},
      {"mended: key, blank, value of several words", "password= hunter2 next", "password= [removed]"},
      {"mended: quoted value in one word", "password=\"hunter2\"", "password=\"[removed]\""},
      {"mended: quoted value after blanks", "token = 'abc def'", "token = '[removed]'"},
      {"mended: every key of a word, not only the first in key order", "token=abc&password=xyz",
       "token=[removed]&password=[removed]"},
      {"mended: basic credentials", "Authorization: Basic dXNlcjpwYXNz", "Authorization: Basic [token]"},
      {"mended: authorization as a JSON member", R"({"Authorization":"Bearer abc.def"})",
       R"({"Authorization":"Bearer [token]"})"},
      {"mended: authorization member without a scheme", R"("authorization": "raw-token-123")",
       R"("authorization": "[removed]")"},
      {"mended: another scheme", "authorization: Negotiate YIIabc== next",
       "authorization: Negotiate [token] next"},
      {"mended: credentials without a scheme", "Proxy-Authorization: dXNlcjpwYXNz",
       "Proxy-Authorization: [removed]"},
      {"mended: a plain word after authorization is text", "Authorization: denied", "Authorization: denied"},
      {"mended: bearer and two blanks", "Bearer  abc tail", "Bearer  [token] tail"},
      {"mended: bearer before white space only", "Bearer \n", "Bearer \n"},
      {"mended: user and password in a URL", "GET https://ann:s3cret@example.com/x?y=1 failed",
       "GET https://[removed]@example.com/x failed"},
      {"mended: user in another scheme", "ftp://bob@files.example.org/pub",
       "ftp://[removed]@files.example.org/pub"},
      {"mended: home folder", "/home/ann", "/home/\u2026"},
      {"mended: file in a home folder", "cannot open /home/ann/a.txt: denied",
       "cannot open /home/\u2026/\u2026(.txt): denied"},
      {"mended: deeper file in a home folder", "/home/ann/Documents/plan.docx",
       "/home/\u2026/Documents/\u2026(.docx)"},
      {"mended: the product's own folder in a home folder", "/home/ann/.local/share/corvantis/logs/app.log",
       "/home/\u2026/.local/share/corvantis/logs/app.log"},
      {"mended: another absolute path after a blank", "copy /home/ann/a.txt /home/bob/b.txt",
       "copy /home/\u2026/\u2026(.txt) /home/\u2026/\u2026(.txt)"},
      {"mended: home only as a whole component", "/srv/home/ann/x", "/srv/home/ann/x"},
      {"mended, a cost: any code value is hidden", "error code: 0x80070005", "error code: [removed]"},
      // Secrets in other spellings.
      {"escaped JSON member", R"(body {\"password\":\"x\"} sent)",
       R"(body {\"password\":\"[removed]\"} sent)"},
      {"escaped JSON authorization", R"({\"Authorization\":\"Bearer abc.def\"})",
       R"({\"Authorization\":\"Bearer [token]\"})"},
      {"bearer in quotes", R"(header "Bearer abc.def" sent)", R"(header "Bearer [token]" sent)"},
      {"bearer in brackets", "(Bearer abc.def) [bearer xyz]", "(Bearer [token]) [bearer [token]]"},
      {"bearer and a colon", "Bearer: abc.def", "Bearer: [token]"},
      {"bearer as a key", "bearer=abc.def", "bearer=[token]"},
      {"key of two words", "SECRET_KEY=abc123", "SECRET_KEY=[removed]"},
      {"key of several words", "aws_secret_access_key = wJalr/XUtn", "aws_secret_access_key = [removed]"},
      {"short key in a connection string", "Server=db;Pwd=hunter2;Encrypt=yes",
       "Server=db;Pwd=[removed];Encrypt=yes"},
      {"pass", "pass: hunter2", "pass: [removed]"},
      {"cookie header", "Cookie: session=abc; theme=dark\nnext", "Cookie: [removed]\nnext"},
      {"passphrase of several words", "passphrase=open sesame", "passphrase=[removed]"},
      {"private key", "private_key=MIIEvQ", "private_key=[removed]"},
      {"key in camel case", "accessToken: eyJhbGci", "accessToken: [removed]"},
      {"XML element", "<Password>hunter2</Password>", "<Password>[removed]</Password>"},
      {"password of several words", "password: correct horse battery staple", "password: [removed]"},
      {"several words up to the next field", "password: correct horse, user: ann",
       "password: [removed], user: ann"},
      // Paths in other spellings.
      {"device path", R"(\Device\HarddiskVolume3\Users\alice\Documents\a.txt)",
       "\\Device\\HarddiskVolume3\\Users\\\u2026\\Documents\\\u2026(.txt)"},
      {"device path of the system", R"(\Device\HarddiskVolume3\Windows\System32\x.dll)",
       R"(\Device\HarddiskVolume3\Windows\System32\x.dll)"},
      {"long network path", R"(\\?\UNC\server\alice\notes.txt)", "\\\\?\\UNC\\\u2026(.txt)"},
      {"drive by its variable", R"(%SystemDrive%\Users\alice\Desktop\b.pdf)",
       "%SystemDrive%\\Users\\\u2026\\Desktop\\\u2026(.pdf)"},
      {"profile by its variable", R"(%USERPROFILE%\Documents\b.pdf)", "%USERPROFILE%\\\u2026(.pdf)"},
      {"system folder by its variable", R"(%SystemRoot%\System32\drivers\etc\hosts)",
       R"(%SystemRoot%\System32\drivers\etc\hosts)"},
      {"the product's folder by its variable", R"(%APPDATA%\corvantis\logs\app.log)",
       R"(%APPDATA%\corvantis\logs\app.log)"},
      {"profile without a drive", R"(\Users\alice\Documents\c.docx)",
       "\\Users\\\u2026\\Documents\\\u2026(.docx)"},
      {"network path with slashes", "copy //server/share/alice/d.xlsx", "copy //\u2026(.xlsx)"},
      {"account of a domain", R"(access denied for DOMAIN\alice.)", "access denied for DOMAIN\\\u2026."},
      {"the system's accounts", R"(NT AUTHORITY\SYSTEM and BUILTIN\Users)",
       R"(NT AUTHORITY\SYSTEM and BUILTIN\Users)"},
      {"a registry key", R"(HKLM\Software\Corvantis)", R"(HKLM\Software\Corvantis)"},
      {"a name with an apostrophe", R"(C:\Users\o'brien\Documents\e.txt)",
       "C:\\Users\\\u2026\\Documents\\\u2026(.txt)"},
      {"a quoted path still ends at its quote", R"(open 'C:\Work\f.txt' failed)",
       "open 'C:\\\u2026(.txt)' failed"},
      {"climbing out of the product's folder",
       R"(C:\Users\u1\AppData\Roaming\corvantis\..\..\Local\Secret\f.txt)",
       "C:\\Users\\\u2026\\AppData\\\u2026(.txt)"},
      {"climbing out of a system folder", R"(C:\Windows\..\Secret\g.txt)", "C:\\\u2026(.txt)"},
      // Addresses in other spellings.
      {"address with other letters", "from jürgen.müller@example.de today", "from [email] today"},
      {"domain with other letters", "to bob@exämple.de", "to [email]"},
      {"address percent-encoded in a URL", "see https://x.example/u/alice%40example.com/p",
       "see https://x.example/u/[email]/p"},
      // What stays readable.
      {"a word that only looks like a key", "Passed: 12, failed: 0, passwords: 3",
       "Passed: 12, failed: 0, passwords: 3"},
      // Mended: credentials and names in yet other spellings.
      {"mended: digest credentials with their user name",
       R"(Authorization: Digest username="alice", realm="corp", nonce="dcd98b", response="6629fae4")"
       "\nnext",
       "Authorization: Digest [token]\nnext"},
      {"mended: digest credentials unquoted", "Proxy-Authorization: Digest username=alice, realm=corp",
       "Proxy-Authorization: Digest [token]"},
      {"mended: digest credentials as a JSON member",
       R"({"Authorization":"Digest username=\"alice\", response=\"66\""})",
       R"({"Authorization":"Digest [token]"})"},
      {"mended: base64 credentials that end in padding stay one word",
       "authorization: Negotiate YIIabc== next", "authorization: Negotiate [token] next"},
      {"mended: code-host tokens",
       "push failed with ghp_16C7e42F292c6912E7710c838347Ae178B4a and gho_" + long_alnum,
       "push failed with [token] and [token]"},
      {"mended: a code-host token with underscores", "token ghr_1ABCDEFG0123456789_abcdefghijklmnop refused",
       "token [token] refused"},
      {"mended: a code-host token in a URL", "https://ghs_" + long_alnum + "@example.com/repo",
       "https://[removed]@example.com/repo"},
      {"mended: too short for a code-host token", "ghp_short and xghp_" + long_alnum,
       "ghp_short and xghp_" + long_alnum},
      {"mended: a network path as a URL", "cannot open smb://server/share/alice/report.pdf: gone",
       "cannot open smb://\u2026(.pdf): gone"},
      {"mended: a drive path with encoded separators", "file:///C:%5CUsers%5Calice%5CDocuments%5Cplan.docx",
       "file:///C:%5CUsers%5C\u2026%5CDocuments%5C\u2026(.docx)"},
      {"mended: encoded slashes", "open 'C:%2FWork%2Fbudget.xlsx' failed",
       "open 'C:%5C\u2026(.xlsx)' failed"},
      {"mended: a path relative to a drive", R"(C:Users\alice\Desktop\n.txt)",
       "C:Users\\\u2026\\Desktop\\\u2026(.txt)"},
      {"mended: a drive-relative file", R"(D:Work\plan.docx: saved)", "D:\u2026(.docx): saved"},
      {"an account inside a JSON text", R"({"user":"CORP\\alice"})", "{\"user\":\"CORP\\\\\u2026\"}"},
      {"mended: an account of a domain by its at sign", "logon of alice.lee@CORP failed",
       "logon of \u2026@CORP failed"},
      {"mended: an account with digits in its domain", "ann@CORP01.", "\u2026@CORP01."},
      {"mended: a user's registry hive",
       R"(HKEY_USERS\S-1-5-21-3623811015-3361044348-30300820-1013\Software\x)",
       R"(HKEY_USERS\S-1-5-21-)"
       "\u2026"
       R"(\Software\x)"},
      {"mended: the short root and the classes hive", R"(HKU\S-1-5-21-1-2-3-1001_Classes\CLSID)",
       R"(HKU\S-1-5-21-)"
       "\u2026"
       R"(_Classes\CLSID)"},
      {"mended: the system's own identifiers", R"(HKU\S-1-5-18\Software and S-1-5-32-544)",
       R"(HKU\S-1-5-18\Software and S-1-5-32-544)"},
      {"mended: the administrator's home folder", "cannot read /root/.ssh/id_rsa: denied",
       "cannot read /root/.ssh/\u2026: denied"},
      {"mended: a file right in it", "/root/notes.txt", "/root/\u2026(.txt)"},
      {"mended: the product's own folder in it", "/root/.config/corvantis/settings.json",
       "/root/.config/corvantis/settings.json"},
      {"mended: home folders below /var", "/var/home/ann/Documents/plan.docx",
       "/var/home/\u2026/Documents/\u2026(.docx)"},
      {"mended: root only as a whole component", "/srv/root/x and /rooted/y", "/srv/root/x and /rooted/y"},
      {"mended: a key percent-encoded in a URL", "GET /login?user=ann&password%3Dhunter2%26x failed",
       "GET /login?user=ann&password%3D[removed] failed"},
      {"mended: its lower-case form", "token%3dabc123", "token%3d[removed]"},
      {"mended: a tab between key and value", "password\thunter2\nnext", "password\t[removed]\nnext"},
      {"mended: an arrow between key and value", "'password' => 'hunter2', 'user' => 'ann'",
       "'password' => '[removed]', 'user' => 'ann'"},
      {"mended: an arrow without quotes", "secret => open sesame", "secret => [removed]"},
      {"mended: an arrow in one word", "password=>hunter2", "password=>[removed]"},
      {"mended: a tab after a plain word is text", "Passed\t12", "Passed\t12"},
      {"mended: a drive path glued to a word", "at x2C:\\Users\\ann\\notes.txt: failed",
       "at x2C:\\Users\\\u2026\\\u2026(.txt): failed"},
      {"mended: glued with its separator encoded", "x2C:%5CUsers%5Cann%5Ca.txt",
       "x2C:%5CUsers%5C\u2026%5C\u2026(.txt)"},
      {"mended: a URL's scheme is no drive", "see https://example.com/a now",
       "see https://example.com/a now"},
      {"mended: a PEM private key's body",
       "key: -----BEGIN RSA PRIVATE KEY-----\nMIIEowIBAAKCAQEA1x2y\nQ3d4==\n-----END RSA PRIVATE KEY----- "
       "done",
       "key: -----BEGIN RSA PRIVATE KEY-----\n[removed]\n-----END RSA PRIVATE KEY----- done"},
      {"mended: a PEM private key cut short", "-----BEGIN PRIVATE KEY-----\r\nMIIEvQIBADANBgkqhkiG9w0B",
       "-----BEGIN PRIVATE KEY-----\r\n[removed]"},
      {"mended: a certificate is no secret", "-----BEGIN CERTIFICATE-----\nMIIB\n-----END CERTIFICATE-----",
       "-----BEGIN CERTIFICATE-----\nMIIB\n-----END CERTIFICATE-----"},
      {"mended: a chat bot token", "posting with xoxb-1234567890-0987654321-AbCdEfGh failed",
       "posting with [token] failed"},
      {"mended: a chat user token in quotes", "\"xoxp-12345-67890-abcdef\"", "\"[token]\""},
      {"mended: a code host's access token", "glpat-AbCdEf123456_-ghijklmn ok", "[token] ok"},
      {"mended: a short glpat- is a word", "glpat-abc", "glpat-abc"},
      {"mended: a cloud access key id alone", "id AKIAIOSFODNN7EXAMPLE, region x", "id [token], region x"},
      {"mended: a temporary one", "(ASIAY34FZKBOKMUTVV7A)", "([token])"},
      {"mended: an upper-case word that begins alike", "AKIAIOSFODNN7EXAMPLEXYZ", "AKIAIOSFODNN7EXAMPLEXYZ"},
      // Mended: AI and payment services' keys, homes below /export, a
      // password holding an ampersand, and the words after a path.
      {"mended: an AI service's project key",
       "request with sk-proj-AbC123dEf456GhI789jKl012_MnO-345 was refused",
       "request with [token] was refused"},
      {"mended: keys of that kind in other forms",
       "sk-ant-api03-abcdefghij0123456789xyz, sk_live_51HqLyjWDarjtT1zdp7dcXYZ, "
       "pk_test_TYooMQauvdEDq54NiTphI7jx "
       "and (rk_live_abcdefghijklmnopqrstuv)",
       "[token], [token], [token] and ([token])"},
      {"mended: words that only begin alike",
       "sk-learn, task-abcdefghijklmnopqrstuvwxyz and disk_usage_of_the_whole_volume",
       "sk-learn, task-abcdefghijklmnopqrstuvwxyz and disk_usage_of_the_whole_volume"},
      {"mended: home folders below /export", "cannot open /export/home/ann/notes.txt: denied",
       "cannot open /export/home/\u2026/\u2026(.txt): denied"},
      {"mended: a password holding an ampersand", "password=Tr0ub4dor&3", "password=[removed]"},
      {"mended: the same in a query, up to the next field", "login?password=Tr0ub4dor&3&user=ann failed",
       "login?password=[removed]&user=ann failed"},
      {"mended: the same after a blank", "password: Tr0ub4dor&3", "password: [removed]"},
      {"mended: the words after a file's name stay", "C:\\Users\\u1\\notes.txt was locked",
       "C:\\Users\\\u2026\\\u2026(.txt) was locked"},
      {"mended: the same for a home folder", "/home/ann/Documents/plan.docx could not be saved.",
       "/home/\u2026/Documents/\u2026(.docx) could not be saved."},
      {"mended: blanks in folder and file names still belong to the path",
       "C:\\Users\\Ann Lee\\My Documents\\report v2.final draft.docx opened",
       "C:\\Users\\\u2026\\My Documents\\\u2026(.final) opened"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(scrub(c.input), c.output) << c.why << "\n  input: " << c.input;
  }
}

// Homes of the account database outside /home lose the person's name as
// /home/NAME does; other folders beside them and a name that merely begins
// alike stay.
TEST(Scrub, HomesOfTheAccountDatabaseElsewhere) {
  const std::vector<std::string> homes = {"/srv/homes/ann", "/data/users/bob/", "/home/carl"};
  const Case cases[] = {
      {"a file in the home", "cannot open /srv/homes/ann/Documents/plan.docx: denied",
       "cannot open /srv/homes/\u2026/Documents/\u2026(.docx): denied"},
      {"the home itself", "home is /srv/homes/ann.", "home is /srv/homes/\u2026."},
      {"the product's own folder in it", "/data/users/bob/.config/corvantis/settings.json",
       "/data/users/\u2026/.config/corvantis/settings.json"},
      {"a folder beside it", "/srv/homes/shared/x.txt", "/srv/homes/shared/x.txt"},
      {"a name that begins alike", "/srv/homes/annex/x.txt", "/srv/homes/annex/x.txt"},
      {"the usual homes still", "/home/dora/a.txt", "/home/\u2026/\u2026(.txt)"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(scrub(c.input, homes), c.output) << c.why << "\n  input: " << c.input;
  }
  // Without the account, /srv/homes is a folder like any other.
  EXPECT_EQ(scrub("/srv/homes/ann/a.txt", {}), "/srv/homes/ann/a.txt");
}

// The account database of this computer: each person's home elsewhere than
// /home, as getent lists it, loses its name.
TEST(Scrub, HomesOfThisComputersAccounts) {
  FILE* list = ::popen("getent passwd", "r");
  ASSERT_NE(list, nullptr);
  std::vector<std::string> elsewhere;
  for (char line[4096]; std::fgets(line, sizeof line, list);) {
    std::vector<std::string> fields;
    std::string field;
    for (const char* c = line; *c && *c != '\n'; ++c) {
      if (*c == ':') {
        fields.push_back(field);
        field.clear();
      } else {
        field += *c;
      }
    }
    fields.push_back(field);
    if (fields.size() < 7) continue;
    const long uid = std::strtol(fields[2].c_str(), nullptr, 10);
    const std::string& home = fields[5];
    if (uid >= 1000 && uid != 65534 && home.size() > 1 && home.front() == '/' && !home.starts_with("/home/") &&
        !home.starts_with("/var/home/") && home.find("/..") == std::string::npos)
      elsewhere.push_back(home);
  }
  ::pclose(list);
  if (elsewhere.empty()) GTEST_SKIP() << "no account of this computer has its home outside /home";
  for (const auto& home : elsewhere) {
    std::string folder = home;
    while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
    const std::string shown = scrub(folder + "/x/notes.txt");
    EXPECT_EQ(shown.find(folder.substr(folder.rfind('/') + 1) + "/x"), std::string::npos) << shown;
  }
}

TEST(Scrub, SecretsOfOneWordAndHints) {
  // Only the first key in key order is taken by the word rule itself.
  EXPECT_EQ(scrub_secrets("token=abc&password=xyz"), "token=abc&password=[removed]");
  EXPECT_EQ(scrub_secrets("api-key=1&code=2"), "api-key=[removed]&code=2");
  EXPECT_EQ(scrub_secrets("plain"), "plain");
  EXPECT_EQ(extension_hint("C:\\a\\Report Final.PDF copy"), "(.pdf)");
  EXPECT_EQ(extension_hint("C:\\a\\b.txt\\"), "(.txt)");
  EXPECT_EQ(extension_hint("C:\\a\\b"), "");
}

TEST(Scrub, UnicodeWhiteSpaceAndBrokenBytes) {
  // A no-break space separates words as a blank does.
  EXPECT_EQ(scrub("Bearer\u00a0abc"), "Bearer\u00a0[token]");
  // Ill-formed bytes come out as U+FFFD, so what is stored is always text.
  EXPECT_EQ(scrub("a\xff"
                  "b"),
            "a\ufffd"
            "b");
  EXPECT_EQ(first_chars("\u00e9\u00e9\u00e9", 2), "\u00e9\u00e9");
}

}  // namespace
}  // namespace app_lib::error_report
