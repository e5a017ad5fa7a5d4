#include "engine/site_check/trust.h"

#include <memory>

#include <openssl/x509.h>
#include <openssl/x509_vfy.h>
#include <openssl/x509v3.h>

#include "engine/site_check/address.h"

namespace app_lib::engine::site_check {

namespace trust_detail {

struct StoreFree {
  void operator()(X509_STORE* s) const { X509_STORE_free(s); }
};
struct CertFree {
  void operator()(X509* c) const { X509_free(c); }
};
struct CtxFree {
  void operator()(X509_STORE_CTX* c) const { X509_STORE_CTX_free(c); }
};
struct StackFree {
  void operator()(STACK_OF(X509) * s) const { sk_X509_pop_free(s, X509_free); }
};

X509* from_der(const std::vector<std::uint8_t>& der) {
  const unsigned char* p = der.data();
  return d2i_X509(nullptr, &p, static_cast<long>(der.size()));
}

// The store the chain is judged against: the roots named in the set-up, else
// the computer's store, else the library's default places.
std::unique_ptr<X509_STORE, StoreFree> make_store(const api::tls::Config& trust) {
  std::unique_ptr<X509_STORE, StoreFree> store(X509_STORE_new());
  if (!store) return store;
  if (trust.ca_file) {
    X509_STORE_load_file(store.get(), trust.ca_file->c_str());
    return store;
  }
  bool loaded = false;
  if (trust.store_file) loaded |= X509_STORE_load_file(store.get(), trust.store_file->c_str()) == 1;
  if (trust.store_folder) loaded |= X509_STORE_load_path(store.get(), trust.store_folder->c_str()) == 1;
  if (!loaded) X509_STORE_set_default_paths(store.get());
  return store;
}

}  // namespace trust_detail

std::optional<TrustProblem> trust_check(const ServedChain& chain, std::int64_t not_before,
                                        std::int64_t not_after, std::string_view host, std::int64_t now,
                                        const api::tls::Config& trust) {
  using namespace trust_detail;
  const std::string name = trim_two_chars(host);
  if (!usable_server_name(name)) return std::nullopt;

  std::unique_ptr<X509, CertFree> leaf(from_der(chain.end_entity));
  if (!leaf) return TrustProblem::Other;
  std::unique_ptr<STACK_OF(X509), StackFree> untrusted(sk_X509_new_null());
  if (!untrusted) return TrustProblem::Other;
  for (const auto& der : chain.intermediates) {
    if (X509* cert = from_der(der)) {
      if (!sk_X509_push(untrusted.get(), cert)) X509_free(cert);
    }
  }
  auto store = make_store(trust);
  std::unique_ptr<X509_STORE_CTX, CtxFree> ctx(X509_STORE_CTX_new());
  if (!store || !ctx || X509_STORE_CTX_init(ctx.get(), store.get(), leaf.get(), untrusted.get()) != 1) {
    return TrustProblem::Other;
  }
  X509_VERIFY_PARAM* param = X509_STORE_CTX_get0_param(ctx.get());
  X509_VERIFY_PARAM_set_time(param, static_cast<time_t>(now < 0 ? 0 : now));
  X509_VERIFY_PARAM_set_purpose(param, X509_PURPOSE_SSL_SERVER);
  // Keys and signatures below 112 bits of strength (RSA under 2048 bits, SHA-1)
  // are refused, as browsers refuse them.
  X509_VERIFY_PARAM_set_auth_level(param, 2);
  if (address_literal(name)) {
    X509_VERIFY_PARAM_set1_ip_asc(param, name.c_str());
  } else {
    X509_VERIFY_PARAM_set1_host(param, name.c_str(), name.size());
  }
  if (X509_verify_cert(ctx.get()) == 1) return std::nullopt;

  switch (X509_STORE_CTX_get_error(ctx.get())) {
    case X509_V_ERR_CERT_HAS_EXPIRED:
    case X509_V_ERR_CERT_NOT_YET_VALID:
      return not_before <= now && now < not_after ? TrustProblem::Other : TrustProblem::Dates;
    case X509_V_ERR_CERT_REVOKED:
      return TrustProblem::Revoked;
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT:
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY:
    case X509_V_ERR_UNABLE_TO_VERIFY_LEAF_SIGNATURE:
    case X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT:
    case X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN:
    case X509_V_ERR_CERT_UNTRUSTED:
      return TrustProblem::Chain;
    case X509_V_ERR_HOSTNAME_MISMATCH:
    case X509_V_ERR_IP_ADDRESS_MISMATCH:
      return TrustProblem::Name;
    default:
      return TrustProblem::Other;
  }
}

}  // namespace app_lib::engine::site_check
