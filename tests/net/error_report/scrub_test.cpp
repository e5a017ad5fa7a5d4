// The scrubber as one table of inputs and what comes out. Rows marked
// "mended" are where the scrubber hides more than the plain word rules would:
// secrets written as JSON members, "name: value" or after a blank, credentials
// in URLs, Authorization headers and members of any scheme, tokens after
// several blanks, home folders of this kind of host, and the spellings of
// credentials, accounts and paths that other programs and logs write.
#include "net/error_report/scrub.h"

#include <gtest/gtest.h>

#include <string>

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
      {"drive letter inside a word", "abC:\\x\\y.txt", "abC:\\x\\y.txt"},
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
  };
  for (const auto& c : cases) {
    EXPECT_EQ(scrub(c.input), c.output) << c.why << "\n  input: " << c.input;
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
