#include "platform/security/root_store.h"

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <algorithm>
#include <memory>
#include <system_error>

#include "base/shared.h"
#include "platform/fs/fs.h"
#include "platform/system/paths.h"

namespace app_lib::platform::root_store {
namespace {

namespace stdfs = std::filesystem;
constexpr std::size_t kCertificateFileLimit = 1u << 20;

struct X509Free {
  void operator()(X509* x) const { X509_free(x); }
};
using X509Ptr = std::unique_ptr<X509, X509Free>;

X509Ptr parse_certificate(std::span<const std::uint8_t> bytes) {
  const unsigned char* p = bytes.data();
  X509Ptr cert(d2i_X509(nullptr, &p, static_cast<long>(bytes.size())));
  if (cert) return cert;
  std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new_mem_buf(bytes.data(), static_cast<int>(bytes.size())),
                                                BIO_free);
  if (!bio) return nullptr;
  return X509Ptr(PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr));
}

std::vector<std::uint8_t> der_of(X509* cert) {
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
  return text::hex_upper({digest, size});
}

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
  std::vector<stdfs::path> files;
  for (const auto& entry : stdfs::directory_iterator(folder, ec)) {
    std::error_code kind_ec;
    if (entry.is_regular_file(kind_ec) && !entry.is_symlink(kind_ec)) files.push_back(entry.path());
  }
  std::sort(files.begin(), files.end());
  for (const auto& file : files) {
    auto text = fs::read_text_up_to(file, kCertificateFileLimit);
    if (!text || text->size() > kCertificateFileLimit) continue;
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(text->data());
    X509Ptr cert = parse_certificate({bytes, text->size()});
    if (!cert) continue;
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
  std::vector<stdfs::path> doomed;
  each_certificate(*folder, [&](const stdfs::path& file, X509* cert) {
    if (thumbprint_of_cert(cert) == wanted) doomed.push_back(file);
    return true;
  });
  for (const auto& file : doomed) {
    std::error_code ec;
    stdfs::remove(file, ec);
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
  auto existing = find(owner, *thumbprint);
  if (!existing) return std::unexpected(existing.error());
  if (*existing) return std::unexpected(std::string("The object or property already exists."));
  const std::vector<std::uint8_t> der = der_of(cert.get());
  const std::string_view text(reinterpret_cast<const char*>(der.data()), der.size());
  if (auto written = fs::replace_file(*folder / (*thumbprint + ".der"), text); !written)
    return std::unexpected(written.error().display());
  return {};
}

}  // namespace app_lib::platform::root_store
