// Signature checks with OpenSSL's CMS: a detached signature beside the file,
// verified over the file's bytes against the code-signing authorities in the
// trust folder. OpenSSL fetches nothing here: no revocation lists, no
// authority look-ups.
#include "platform/security/codesign.h"

// cms.h declares its PEM readers and writers only when pem.h came first.
#include <openssl/pem.h>

#include <openssl/bio.h>
#include <openssl/cms.h>
#include <openssl/err.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <algorithm>
#include <memory>
#include <span>
#include <string_view>
#include <vector>

#include "platform/fs/fs.h"
#include "platform/packages/package_manager_apt.h"
#include "platform/system/paths.h"

namespace app_lib::platform::codesign {

namespace stdfs = std::filesystem;

namespace {

constexpr std::size_t kMaxSignatureBytes = 1 << 20;
constexpr std::size_t kMaxTrustFileBytes = 4 << 20;
constexpr std::size_t kMaxNameUnits = 255;

struct BioFree {
  void operator()(BIO* b) const { BIO_free_all(b); }
};
struct CmsFree {
  void operator()(CMS_ContentInfo* c) const { CMS_ContentInfo_free(c); }
};
struct StoreFree {
  void operator()(X509_STORE* s) const { X509_STORE_free(s); }
};
struct X509Free {
  void operator()(X509* x) const { X509_free(x); }
};
struct NamesFree {
  void operator()(GENERAL_NAMES* n) const { GENERAL_NAMES_free(n); }
};
using Bio = std::unique_ptr<BIO, BioFree>;
using Cms = std::unique_ptr<CMS_ContentInfo, CmsFree>;
using Store = std::unique_ptr<X509_STORE, StoreFree>;
using Cert = std::unique_ptr<X509, X509Free>;

// Leaves no OpenSSL errors behind on the thread for the next caller to trip on.
struct ClearErrors {
  ~ClearErrors() { ERR_clear_error(); }
};

// Every file here is read as the platform's file reader opens it: no last
// link followed, no fifo or device waited on, regular files only.
std::optional<std::string> read_limited(const stdfs::path& path, std::size_t limit) {
  auto text = platform::fs::read_text_up_to(path, limit);
  if (!text || text->size() > limit) return std::nullopt;
  return std::move(*text);
}

// The checked file as OpenSSL reads it, through an open `ReadFile`.
BIO_METHOD* read_file_method() {
  static BIO_METHOD* method = [] {
    BIO_METHOD* m = BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK, "corvantis read file");
    if (m == nullptr) return m;
    BIO_meth_set_create(m, [](BIO* bio) {
      BIO_set_init(bio, 1);
      return 1;
    });
    BIO_meth_set_destroy(m, [](BIO* bio) {
      delete static_cast<platform::fs::ReadFile*>(BIO_get_data(bio));
      BIO_set_data(bio, nullptr);
      return 1;
    });
    BIO_meth_set_read(m, [](BIO* bio, char* out, int size) {
      auto* file = static_cast<platform::fs::ReadFile*>(BIO_get_data(bio));
      if (file == nullptr || size <= 0) return 0;
      auto got = file->read(std::span(reinterpret_cast<std::uint8_t*>(out), static_cast<std::size_t>(size)));
      return got ? static_cast<int>(*got) : -1;
    });
    BIO_meth_set_ctrl(
        m, [](BIO*, int command, long, void*) -> long { return command == BIO_CTRL_FLUSH ? 1 : 0; });
    return m;
  }();
  return method;
}

Bio open_content(const stdfs::path& path) {
  auto file = platform::fs::ReadFile::open(path);
  if (!file || read_file_method() == nullptr) return nullptr;
  Bio bio(BIO_new(read_file_method()));
  if (bio) BIO_set_data(bio.get(), new platform::fs::ReadFile(std::move(*file)));
  return bio;
}

Cms parse_signature(const std::string& bytes) {
  Bio bio(BIO_new_mem_buf(bytes.data(), static_cast<int>(bytes.size())));
  if (!bio) return nullptr;
  std::string_view text(bytes);
  auto first = text.find_first_not_of(" \t\r\n");
  if (first != std::string_view::npos && text.substr(first).starts_with("-----BEGIN")) {
    return Cms(PEM_read_bio_CMS(bio.get(), nullptr, nullptr, nullptr));
  }
  return Cms(d2i_CMS_bio(bio.get(), nullptr));
}

// Every certificate in the trust folder's *.pem files, in name order.
Store trust_store() {
  std::error_code ec;
  std::vector<stdfs::path> files;
  for (stdfs::directory_iterator it(trust_folder(), ec), end; !ec && it != end; it.increment(ec)) {
    if (it->path().extension() == ".pem" && it->is_regular_file(ec)) files.push_back(it->path());
  }
  std::sort(files.begin(), files.end());
  Store store(X509_STORE_new());
  if (!store) return nullptr;
  int added = 0;
  for (const auto& file : files) {
    auto text = read_limited(file, kMaxTrustFileBytes);
    if (!text) continue;
    Bio bio(BIO_new_mem_buf(text->data(), static_cast<int>(text->size())));
    if (!bio) continue;
    while (X509* cert = PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr)) {
      Cert owned(cert);
      if (X509_STORE_add_cert(store.get(), owned.get()) == 1) ++added;
    }
  }
  if (added == 0) return nullptr;
  // The signer is held to code signing below; the chain check itself takes any
  // purpose, since OpenSSL's CMS check would otherwise ask for e-mail signing.
  X509_STORE_set_purpose(store.get(), X509_PURPOSE_ANY);
  return store;
}

bool allows_code_signing(X509* leaf) {
  if ((X509_get_extension_flags(leaf) & EXFLAG_XKUSAGE) == 0) return true;
  return (X509_get_extended_key_usage(leaf) & (XKU_CODE_SIGN | XKU_ANYEKU)) != 0;
}

std::string asn1_text(const ASN1_STRING* value) {
  unsigned char* utf8 = nullptr;
  int len = ASN1_STRING_to_UTF8(&utf8, value);
  if (len < 0 || utf8 == nullptr) return {};
  std::string out(reinterpret_cast<char*>(utf8), static_cast<std::size_t>(len));
  OPENSSL_free(utf8);
  // A NUL ends the name, as it ends a Windows text.
  if (auto nul = out.find('\0'); nul != std::string::npos) out.resize(nul);
  return out;
}

std::string subject_entry(X509* cert, int nid) {
  X509_NAME* name = X509_get_subject_name(cert);
  int at = X509_NAME_get_index_by_NID(name, nid, -1);
  if (at < 0) return {};
  return asn1_text(X509_NAME_ENTRY_get_data(X509_NAME_get_entry(name, at)));
}

std::string alt_name_email(X509* cert) {
  std::unique_ptr<GENERAL_NAMES, NamesFree> names(
      static_cast<GENERAL_NAMES*>(X509_get_ext_d2i(cert, NID_subject_alt_name, nullptr, nullptr)));
  if (!names) return {};
  for (int i = 0; i < sk_GENERAL_NAME_num(names.get()); ++i) {
    const GENERAL_NAME* gn = sk_GENERAL_NAME_value(names.get(), i);
    if (gn->type == GEN_EMAIL) {
      std::string text = asn1_text(gn->d.rfc822Name);
      if (!text.empty()) return text;
    }
  }
  return {};
}

// The first `kMaxNameUnits` UTF-16 units of a UTF-8 text, never splitting a
// character.
std::string cut_to_units(const std::string& text) {
  std::size_t units = 0;
  std::size_t i = 0;
  while (i < text.size()) {
    auto b = static_cast<unsigned char>(text[i]);
    std::size_t len = b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
    std::size_t need = len == 4 ? 2 : 1;
    if (units + need > kMaxNameUnits) break;
    units += need;
    i += len;
  }
  return text.substr(0, std::min(i, text.size()));
}

std::string display_name(X509* cert) {
  for (int nid : {NID_commonName, NID_organizationalUnitName, NID_organizationName, NID_pkcs9_emailAddress}) {
    std::string text = subject_entry(cert, nid);
    if (!text.empty()) return cut_to_units(text);
  }
  return cut_to_units(alt_name_email(cert));
}

}  // namespace

stdfs::path trust_folder() {
  return folders().root / "trust" / "code-signing";
}

// A package file of the archive is trusted when its digest is one the
// archive's index gives for its package and version: the archive took that
// index only from release files whose signatures it verified. Its signer is
// the Origin of the archive it comes from.
namespace deb_check {

Signature deb_signature(const stdfs::path& file) {
  namespace apt = package_manager::apt;
  Signature result;
  const auto fields = apt::deb_fields(file);
  if (!fields) return result;
  const auto sum = apt::file_sha256(file);
  if (!sum) return result;
  const auto indexed = apt::indexed_sha256(fields->name, fields->version);
  if (std::find(indexed.begin(), indexed.end(), *sum) == indexed.end()) return result;
  result.trusted = true;
  auto origin = apt::upgrade_origin(fields->name, fields->version);
  if (!origin.empty() && origin.size() <= kMaxNameUnits) result.signer = std::move(origin);
  return result;
}

}  // namespace deb_check

Signature check(const stdfs::path& file) {
  if (file.extension() == ".deb") return deb_check::deb_signature(file);
  ClearErrors clear;
  Signature result;
  stdfs::path signature_path = file;
  signature_path += ".p7s";
  auto bytes = read_limited(signature_path, kMaxSignatureBytes);
  if (!bytes) return result;
  Cms cms = parse_signature(*bytes);
  if (!cms || OBJ_obj2nid(CMS_get0_type(cms.get())) != NID_pkcs7_signed) return result;
  Store store = trust_store();
  if (!store) return result;
  Bio content = open_content(file);
  if (!content) return result;
  if (CMS_verify(cms.get(), nullptr, store.get(), content.get(), nullptr, CMS_BINARY) != 1) return result;

  STACK_OF(X509)* signers = CMS_get0_signers(cms.get());
  if (signers == nullptr) return result;
  X509* leaf = sk_X509_num(signers) > 0 ? sk_X509_value(signers, 0) : nullptr;
  bool ok = leaf != nullptr && allows_code_signing(leaf);
  std::string name = ok ? display_name(leaf) : std::string();
  sk_X509_free(signers);
  if (!ok) return result;
  result.trusted = true;
  if (!name.empty()) result.signer = std::move(name);
  return result;
}

}  // namespace app_lib::platform::codesign
