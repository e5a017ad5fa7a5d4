// Scrubbing of the texts that go into a problem report, so that tokens,
// passwords, e-mail addresses, URL queries and credentials, user names and the
// person's own file and folder names never leave the computer. Text rules
// only, with one look-up: the home folders of the account database that lie
// outside /home. Functions that never fail; the result is always valid UTF-8 (ill-formed input bytes become
// U+FFFD first).
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>

namespace app_lib::error_report {

// The text that begins the tokens of the maker's service.
inline constexpr std::string_view kServiceTokenPrefix = "cvnt_";

// The passes, in order, each on the output of the one before:
//  1. words: "Bearer" and "Basic" (any case, also after punctuation or before
//     a colon: "\"Bearer", "(Bearer", "Bearer:") hide the next word as
//     "[token]", keeping the punctuation around it; every other word goes
//     through `scrub_secrets`;
//  2. secrets across words: the value after a secret key (see
//     `is_secret_key`) written as `"key":"value"`, `\"key\":\"value\"`,
//     `key: value`, `key = "value"`, `key => value`, a key and a tab before
//     its value, or `<Key>value</Key>` becomes "[removed]"
//     ("[token]" after "bearer"); an unquoted value may hold several words
//     and runs to the line's end or the next field (a cookie to the line's
//     end); the credentials of an Authorization header or member after its
//     scheme word become "[token]" (without a scheme, "[removed]"), to the
//     header's end when they are a list of "name=value" (a digest);
//  3. credentials in URLs: the user part of "scheme://user:password@host"
//     becomes "[removed]";
//  4. e-mail addresses, with letters of any script and with the at sign
//     percent-encoded ("%40"), become "[email]"; an account written
//     "name@CORP" (a domain of upper-case letters and digits without a dot)
//     loses the name;
//  5. http and https URLs lose their query and fragment;
//  6. file paths: drive paths (also with percent-encoded separators,
//     "file:///C:%5CUsers", and relative to a drive, "C:Users\"), network
//     paths ("\\server", "//server", "\\?\UNC\server", "smb://server"),
//     device paths ("\Device\HarddiskVolume3\..."), paths below a variable
//     ("%SystemDrive%\..."), "\Users\..." without a drive and home folders
//     (/home/NAME, /var/home/NAME, /export/home/NAME, /root, and the account
//     database's homes elsewhere, as /srv/homes/NAME) lose the user's name
//     and their own folder and file names, keeping a hint at the file's type
//     ("C:\Users\…\Desktop\…(.txt)"); a path ends after its file name's
//     last piece with an extension when words follow it on the line ("…(.txt)
//     was locked"), blanks before it belonging to the path; accounts written "DOMAIN\name" lose
//     the name, and the security identifier of an account ("S-1-5-21-...", as
//     in "HKEY_USERS\S-1-5-21-...") loses its numbers. A path that climbs
//     out with ".." is never shown as a system or product folder. A drive
//     path glued to a word ("x2C:\Users\...") counts where a backslash
//     follows its colon.
// Before them all, the body of a PEM private key after its BEGIN line
// becomes "[removed]" (to its END line, or the text's end).
std::string scrub(std::string_view text);
// The same with `homes` (home folders, as "/srv/homes/ann") taken for the
// account database's.
std::string scrub(std::string_view text, std::span<const std::string> homes);

// The token and key rules for one word: a service token, a code host's token
// ("ghp_", "gho_", "ghu_", "ghs_" or "ghr_" and 20 or more
// letters, digits and "_"; "glpat-" and 20 or more letters, digits, "_" and
// "-"), a chat service's token ("xoxb-", "xoxp-", "xoxa-", "xoxr-", "xoxs-",
// "xoxe-", "xapp-" and 10 or more letters, digits and "-"), a cloud access
// key id ("AKIA" or "ASIA" and 16 upper-case letters and digits), an AI or
// payment service's API key ("sk-" and 20 or more letters, digits, "_" and
// "-", as "sk-proj-..."; "sk_", "pk_" or "rk_" and 20 or more letters, digits
// and "_") or a numbered token ("12|" and 20 or more letters
// and digits) becomes "[token]"; otherwise the value after the first secret
// key found ("password=", "passwd=", "secret=", "token=", "api_key=",
// "apikey=", "api-key=", "code=", searched in this order, any case, the "="
// also percent-encoded as "%3D" or followed by ">") becomes "[removed]",
// inside its quotes when it is quoted; unquoted, it runs to a quote, or to an
// "&" that begins a query's next field ("&user="): any other "&" is the
// value's own. An empty
// value is left as it is (a value after a blank is the multi-word rule's).
std::string scrub_secrets(std::string_view word);

// Whether a key ("password", "SECRET_KEY", "accessToken", "pin_code",
// "Cookie") names a secret: the scrubber hides the value written after it,
// and a problem's context keeps no value under it.
bool is_secret_key(std::string_view key);

// "(.ext)" for the first blank-separated piece of the path's file name whose
// text after its last "." is 1 to 8 ASCII letters and digits (lower-cased), or
// empty.
std::string extension_hint(std::string_view path);

// Unicode White_Space.
bool is_white_space(char32_t c);
// Whether the text holds anything but white space.
bool has_content(std::string_view text);

// At most `chars` characters (not bytes) of the text, made valid UTF-8 first.
std::string first_chars(std::string_view text, std::size_t chars);

}  // namespace app_lib::error_report
