/*
 * Finds, adds and deletes certificates in stores that are plain folders, and gathers the roots
 * added on this computer. The store calls share one path: open_store checks the folder,
 * each_certificate parses its files and hands each certificate to a visitor, and upper-case SHA-1
 * thumbprints decide what matches. host_roots changes nothing: it reads the local files, then
 * ca-certificates.conf, then the browser databases, and leaves out files that hold no certificate.
 * Whatever form a file has, callers get DER bytes.
 */
#include "platform/security/root_store.h"

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <system_error>

#include <fmt/format.h>

#include "base/shared.h"
#include "platform/fs/fs.h"
#include "platform/process/hidden_run.h"
#include "platform/process/tool_lines.h"
#include "platform/system/paths.h"

namespace app_lib::platform::root_store {
namespace {

namespace stdfs = std::filesystem;
constexpr std::size_t kCertificateFileLimit = 1u << 20;

struct X509Free {
  void operator()(X509* x) const { X509_free(x); }
};
using X509Ptr = std::unique_ptr<X509, X509Free>;

// Tries DER first and PEM second; null when neither fits. Of a PEM text with several certificates,
// the first is taken.
X509Ptr parse_certificate(std::span<const std::uint8_t> bytes) {
  // d2i_X509 moves the pointer it is given, so it gets a copy; the PEM attempt starts from the
  // beginning again.
  const unsigned char* p = bytes.data();
  X509Ptr cert(d2i_X509(nullptr, &p, static_cast<long>(bytes.size())));
  if (cert) return cert;
  std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new_mem_buf(bytes.data(), static_cast<int>(bytes.size())),
                                                BIO_free);
  if (!bio) return nullptr;
  return X509Ptr(PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr));
}

std::vector<std::uint8_t> der_of(X509* cert) {
  // The first call, without a buffer, only tells the length. The second writes and moves its
  // pointer past the end, which is why p is separate from out.
  const int size = i2d_X509(cert, nullptr);
  if (size <= 0) return {};
  std::vector<std::uint8_t> out(static_cast<std::size_t>(size));
  unsigned char* p = out.data();
  i2d_X509(cert, &p);
  return out;
}

std::optional<std::string> thumbprint_of_cert(X509* cert) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  if (X509_digest(cert, EVP_sha1(), digest, &size) != 1) return std::nullopt;
  // A SHA-1 digest is 20 bytes, so the text has 40 digits. Searches compare this text, so its case
  // must agree with upper().
  return text::hex_upper({digest, size});
}

// The last part of the home folder's path serves as the account's name: "/home/user1" gives
// "user1". Without a home folder it is "default".
std::string account_name() {
  auto home = home_folder();
  return home ? home->filename().string() : std::string("default");
}

std::string upper(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return static_cast<char>(c >= 'a' && c <= 'z' ? c - 32 : c); });
  return out;
}

std::expected<stdfs::path, std::string> open_store(Owner owner) {
  stdfs::path folder = store_folder(owner);
  std::error_code ec;
  if (!stdfs::is_directory(folder, ec))
    return std::unexpected(std::string("The system cannot find the file specified."));
  return folder;
}

// Each file of the store with the certificate it holds.
template <class Visit>
void each_certificate(const stdfs::path& folder, Visit visit) {
  std::error_code ec;
  // The paths are gathered and sorted before the first visit, so the visits go in name order and a
  // visitor may change the folder.
  std::vector<stdfs::path> files;
  for (const auto& entry : stdfs::directory_iterator(folder, ec)) {
    std::error_code kind_ec;
    // is_regular_file follows links, so links need their own test to be left out.
    if (entry.is_regular_file(kind_ec) && !entry.is_symlink(kind_ec)) files.push_back(entry.path());
  }
  std::sort(files.begin(), files.end());
  for (const auto& file : files) {
    auto text = fs::read_text_up_to(file, kCertificateFileLimit);
    if (!text || text->size() > kCertificateFileLimit) continue;
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(text->data());
    X509Ptr cert = parse_certificate({bytes, text->size()});
    if (!cert) continue;
    // The visitor returns false to stop the walk and true to go on.
    if (!visit(file, cert.get())) return;
  }
}

}  // namespace

stdfs::path store_folder(Owner owner) {
  const stdfs::path base = folders().root / "certs";
  return owner == Owner::LocalMachine ? base / "local_machine" : base / "current_user" / account_name();
}

std::optional<std::string> thumbprint_of(std::span<const std::uint8_t> bytes) {
  X509Ptr cert = parse_certificate(bytes);
  if (!cert) return std::nullopt;
  return thumbprint_of_cert(cert.get());
}

std::expected<std::optional<std::vector<std::uint8_t>>, std::string> find(Owner owner,
                                                                          std::string_view sha1) {
  auto folder = open_store(owner);
  if (!folder) return std::unexpected(folder.error());
  const std::string wanted = upper(sha1);
  std::optional<std::vector<std::uint8_t>> found;
  each_certificate(*folder, [&](const stdfs::path&, X509* cert) {
    // The thumbprint is optional: when it cannot be made it equals no text, and the walk goes on.
    if (thumbprint_of_cert(cert) != wanted) return true;
    found = der_of(cert);
    return false;
  });
  return found;
}

std::expected<void, std::string> remove(Owner owner, std::string_view sha1) {
  auto folder = open_store(owner);
  if (!folder) return std::unexpected(folder.error());
  const std::string wanted = upper(sha1);
  // The walk does not stop at a match, because one certificate may lie in several files, say once
  // as DER and once as PEM.
  std::vector<stdfs::path> doomed;
  each_certificate(*folder, [&](const stdfs::path& file, X509* cert) {
    if (thumbprint_of_cert(cert) == wanted) doomed.push_back(file);
    return true;
  });
  for (const auto& file : doomed) {
    std::error_code ec;
    // A file that is already gone sets no error, so it counts as removed.
    stdfs::remove(file, ec);
    // The first failure ends the call; files deleted before it stay deleted.
    if (ec) return std::unexpected(ec.message());
  }
  return {};
}

std::expected<void, std::string> add(Owner owner, std::span<const std::uint8_t> bytes) {
  auto folder = open_store(owner);
  if (!folder) return std::unexpected(folder.error());
  X509Ptr cert = parse_certificate(bytes);
  if (!cert) return std::unexpected(std::string("ASN1 bad tag value met."));
  auto thumbprint = thumbprint_of_cert(cert.get());
  if (!thumbprint) return std::unexpected(std::string("ASN1 bad tag value met."));
  // The search goes by content and not by file name, so a PEM copy under another name also counts
  // as already there.
  auto existing = find(owner, *thumbprint);
  if (!existing) return std::unexpected(existing.error());
  if (*existing) return std::unexpected(std::string("The object or property already exists."));
  const std::vector<std::uint8_t> der = der_of(cert.get());
  const std::string_view text(reinterpret_cast<const char*>(der.data()), der.size());
  if (auto written = fs::replace_file(*folder / (*thumbprint + ".der"), text); !written)
    return std::unexpected(written.error().display());
  return {};
}

namespace {

// The limit holds for each certutil run, not for a whole database: one with 3 trusted nicknames
// takes 4 runs, so up to 80 seconds.
constexpr auto kToolLimit = std::chrono::seconds(20);

std::optional<std::vector<std::uint8_t>> certificate_file(const stdfs::path& file) {
  auto text = fs::read_text_up_to(file, kCertificateFileLimit);
  if (!text || text->size() > kCertificateFileLimit) return std::nullopt;
  X509Ptr cert = parse_certificate({reinterpret_cast<const std::uint8_t*>(text->data()), text->size()});
  if (!cert) return std::nullopt;
  return der_of(cert.get());
}

// Looks in fixed system folders and not in PATH, so the caller's environment does not decide which
// program runs. The first folder that holds the name wins.
std::optional<stdfs::path> system_tool(std::string_view name) {
  for (const char* folder : {"/usr/sbin", "/usr/bin", "/sbin", "/bin"}) {
    const stdfs::path program = stdfs::path(folder) / name;
    std::error_code ec;
    if (stdfs::is_regular_file(program, ec)) return program;
  }
  return std::nullopt;
}

// The certificate files under a folder and its sub-folders, in name order.
std::vector<stdfs::path> crt_files(const stdfs::path& folder) {
  std::vector<stdfs::path> out;
  std::error_code ec;
  // A missing folder gives an empty list. An error on the way ends the walk, and the files found
  // until then are kept.
  for (auto it = stdfs::recursive_directory_iterator(folder, ec); !ec && it != stdfs::recursive_directory_iterator();
       it.increment(ec)) {
    std::error_code kind;
    if (it->is_regular_file(kind) && it->path().extension() == ".crt") out.push_back(it->path());
  }
  std::sort(out.begin(), out.end());
  return out;
}

// The package's own certificates, as entries of ca-certificates.conf
// ("mozilla/NAME.crt"), from dpkg's list of its files.
std::set<std::string> package_entries(const stdfs::path& root) {
  std::set<std::string> out;
  // The path has no leading slash because joining an absolute path would replace root. This holds
  // for the other paths joined to root as well.
  auto text = fs::read_text_up_to(root / "var/lib/dpkg/info/ca-certificates.list", 4u << 20);
  if (!text) return out;
  constexpr std::string_view kShare = "/usr/share/ca-certificates/";
  each_line(*text, [&](std::string_view line) {
    // "/usr/share/ca-certificates/mozilla/X.crt" becomes "mozilla/X.crt", the form in which the
    // configuration names it.
    if (line.starts_with(kShare) && line.ends_with(".crt")) out.emplace(line.substr(kShare.size()));
  });
  return out;
}

// Each certificate a browser database trusts to vouch for sites ("C" in its
// first trust field), by nickname, as `certutil` lists them.
void from_database(const stdfs::path& folder, HostRoots& out) {
  auto certutil = system_tool("certutil");
  if (!certutil) {
    out.not_read.push_back(fmt::format(
        "The browser's certificate database {} (certutil is not installed, so it was not read)", folder.string()));
    return;
  }
  // The "sql:" prefix tells certutil to use the cert9.db format.
  const std::string where = "sql:" + folder.string();
  auto listed = hidden::run_with_timeout({*certutil, {"-L", "-d", where}, 0}, kToolLimit);
  if (!listed || listed->status != 0) {
    out.not_read.push_back(fmt::format("The browser's certificate database {} (certutil could not read it)",
                                       folder.string()));
    return;
  }
  const std::string text(listed->stdout_bytes.begin(), listed->stdout_bytes.end());
  std::vector<std::string> nicknames;
  each_line(text, [&](std::string_view line) {
    line = text::trim_ascii(line);
    // Nicknames may hold spaces and the trust flags come last, so the line is cut at its last
    // blank: "My Root CA   CT,C,C" gives "My Root CA" and "CT,C,C".
    const auto blank = line.find_last_of(" \t");
    if (blank == std::string_view::npos) return;
    const std::string_view trust = line.substr(blank + 1);
    // Trust flags are three fields with two commas between them, which drops the heading that ends
    // in "Attributes". The heading "SSL,S/MIME,JAR/XPI" passes here but falls at the next test, as
    // "SSL" has no 'C'.
    if (std::count(trust.begin(), trust.end(), ',') != 2) return;
    if (trust.substr(0, trust.find(',')).find('C') == std::string_view::npos) return;
    nicknames.emplace_back(text::trim_ascii(line.substr(0, blank)));
  });
  for (const std::string& nickname : nicknames) {
    // The listing shows only names and flags, so each certificate needs a run of its own; "-a"
    // prints it as PEM. When one fails, only that one is left out.
    auto shown = hidden::run_with_timeout({*certutil, {"-L", "-d", where, "-n", nickname, "-a"}, 0}, kToolLimit);
    if (!shown || shown->status != 0) continue;
    X509Ptr cert = parse_certificate(shown->stdout_bytes);
    if (!cert) continue;
    out.added.push_back(AddedRoot{AddedRoot::Place::BrowserDatabase, der_of(cert.get()), folder, nickname});
  }
}

void from_databases(HostRoots& out) {
  auto home = home_folder();
  if (!home) return;
  std::error_code ec;
  // The database file is looked for first, so a person without one gets no entry in not_read.
  if (stdfs::exists(*home / ".pki/nssdb/cert9.db", ec)) from_database(*home / ".pki/nssdb", out);
  std::vector<stdfs::path> profiles;
  // Without a Firefox folder the error_code form gives an empty loop instead of an exception.
  for (const auto& entry : stdfs::directory_iterator(*home / ".mozilla/firefox", ec)) {
    std::error_code kind;
    if (entry.is_directory(kind) && stdfs::exists(entry.path() / "cert9.db", kind)) profiles.push_back(entry.path());
  }
  std::sort(profiles.begin(), profiles.end());
  for (const auto& profile : profiles) from_database(profile, out);
}

}  // namespace

stdfs::path ca_conf_path(const stdfs::path& root) {
  return root / "etc/ca-certificates.conf";
}

HostRoots host_roots(const stdfs::path& root) {
  HostRoots out;
  if (root.empty()) return out;
  for (const auto& file : crt_files(root / "usr/local/share/ca-certificates"))
    if (auto der = certificate_file(file)) out.added.push_back(AddedRoot{AddedRoot::Place::LocalFile, *der, file, {}});
  // Read before the configuration, because it serves twice: its entries give the shipped
  // thumbprints, and below they tell the package's lines from added ones.
  const std::set<std::string> own = package_entries(root);
  const stdfs::path share = root / "usr/share/ca-certificates";
  for (const std::string& entry : own) {
    if (auto der = certificate_file(share / entry))
      if (auto thumbprint = thumbprint_of(*der)) out.shipped.insert(*thumbprint);
  }
  if (auto conf = fs::read_text_up_to(ca_conf_path(root), 4u << 20)) {
    each_line(*conf, [&](std::string_view line) {
      line = text::trim_ascii(line);
      if (line.empty() || line.front() == '#' || line.front() == '!') return;
      // With "mozilla/X.crt" in the package's list, that line is passed over while "local/Y.crt"
      // is added. Entries with ".." are skipped, as such a path can climb out of the share folder.
      if (own.contains(std::string(line)) || line.find("..") != std::string_view::npos) return;
      if (auto der = certificate_file(share / line))
        out.added.push_back(AddedRoot{AddedRoot::Place::ConfEntry, *der, share / line, std::string(line)});
    });
  }
  from_databases(out);
  return out;
}

std::optional<std::string> without_conf_entry(std::string_view text, std::string_view entry) {
  // Lines are trimmed before comparing because host_roots stores its entries trimmed. An entry
  // given with blanks around it matches no line.
  return without_lines(text, [&](std::string_view line) { return text::trim_ascii(line) == entry; });
}

std::expected<void, std::string> rebuild_system_store() {
  auto tool = system_tool("update-ca-certificates");
  if (!tool)
    return std::unexpected(std::string("update-ca-certificates is not installed, so the system's store was not rebuilt"));
  // "--fresh" drops the links in /etc/ssl/certs before making them anew, so links to removed roots
  // do not stay behind.
  auto ran = hidden::run_with_timeout({*tool, {"--fresh"}, 0}, std::chrono::seconds(120));
  if (!ran) return std::unexpected(std::string("update-ca-certificates did not finish"));
  if (ran->status != 0)
    return std::unexpected("update-ca-certificates failed (" + hidden::exit_code_text(ran->status) + ")");
  return {};
}

SystemStore system_store(const stdfs::path& root) {
  SystemStore out;
  std::error_code ec;
  const auto given = [&](const char* name) -> std::optional<stdfs::path> {
    const char* value = std::getenv(name);
    // A variable set to nothing counts as not set.
    if (value == nullptr || *value == '\0') return std::nullopt;
    // SSL_CERT_DIR may list folders separated by ":"; the first one is taken.
    std::string_view text(value);
    // "/a:/b" gives "/a"; without a colon, find returns npos and the whole value is taken.
    return stdfs::path(std::string(text.substr(0, text.find(':'))));
  };
  if (auto file = given("SSL_CERT_FILE"); file && stdfs::is_regular_file(*file, ec)) out.file = *file;
  if (auto folder = given("SSL_CERT_DIR"); folder && stdfs::is_directory(*folder, ec)) out.folder = *folder;
  // The defaults apply only when neither variable led to something that exists. With SSL_CERT_FILE
  // alone in force, folder stays empty. The variables' paths are not placed under root.
  if (!out.file && !out.folder) {
    if (stdfs::is_regular_file(root / "etc/ssl/certs/ca-certificates.crt", ec))
      out.file = root / "etc/ssl/certs/ca-certificates.crt";
    if (stdfs::is_directory(root / "etc/ssl/certs", ec)) out.folder = root / "etc/ssl/certs";
  }
  return out;
}

}  // namespace app_lib::platform::root_store
