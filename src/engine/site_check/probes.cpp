/*
 * Carries out the network looks of a site check and turns failures into plain values. https_probe
 * runs one handshake on its own io_context; the verify callback record_chain stores the chain in a
 * ChainSlot and then refuses it, so a filled slot is the success case and https_failure_of is
 * asked only when the slot is empty. ask_server and connect_test send HTTP requests and read the
 * time from the Date header through date_of. dns_probe resolves the host and drops repeated
 * addresses.
 */
#include "engine/site_check/probes.h"

#include <algorithm>
#include <mutex>

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <asio/connect.hpp>
#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/ssl.hpp>
#include <nlohmann/json.hpp>

#include "base/records/api_replies.h"
#include "base/shared.h"
#include "net/api/plain.h"
#include "net/api/readers.h"
#include "platform/system/paths.h"

namespace app_lib::engine::site_check {

namespace probes_detail {

// Where the HTTPS probe's verifier leaves the chain the site showed.
struct ChainSlot {
  // Guards the chain between the verify callback and https_probe.
  std::mutex mutex;
  // Stays empty until the callback has run, which is how https_probe tells a shown certificate
  // from a failed exchange.
  std::optional<ServedChain> chain;
};

// Given a null pointer, i2d_X509 allocates the buffer itself, so the bytes are copied out and the
// buffer goes back through OPENSSL_free. A certificate that cannot be encoded gives an empty
// vector.
std::vector<std::uint8_t> der_of(X509* certificate) {
  unsigned char* out = nullptr;
  const int n = i2d_X509(certificate, &out);
  if (n <= 0 || out == nullptr) return {};
  std::vector<std::uint8_t> bytes(out, out + n);
  OPENSSL_free(out);
  return bytes;
}

// Takes the place of the certificate check: copies the chain out and refuses
// it, so that every handshake ends right after the site has shown it.
int record_chain(X509_STORE_CTX* ctx, void* arg) {
  auto* slot = static_cast<ChainSlot*>(arg);
  ServedChain chain;
  // The get0 calls only lend their objects, so everything kept past this callback must be copied.
  X509* leaf = X509_STORE_CTX_get0_cert(ctx);
  if (leaf != nullptr) chain.end_entity = der_of(leaf);
  if (STACK_OF(X509)* sent = X509_STORE_CTX_get0_untrusted(ctx)) {
    for (int i = 0; i < sk_X509_num(sent); ++i) {
      X509* certificate = sk_X509_value(sent, i);
      // The list the site sent normally begins with its own certificate, which is already stored
      // as end_entity; skipping it keeps it out of the intermediates.
      if (i == 0 && leaf != nullptr && X509_cmp(certificate, leaf) == 0) continue;
      chain.intermediates.push_back(der_of(certificate));
    }
  }
  if (auto* ssl = static_cast<SSL*>(X509_STORE_CTX_get_ex_data(ctx, SSL_get_ex_data_X509_STORE_CTX_idx()))) {
    const unsigned char* response = nullptr;
    // The size is -1 when no stapled answer is held, and ocsp_response then stays empty.
    const long size = SSL_get_tlsext_status_ocsp_resp(ssl, &response);
    if (size > 0 && response != nullptr) chain.ocsp_response.assign(response, response + size);
  }
  {
    std::lock_guard lock(slot->mutex);
    slot->chain = std::move(chain);
  }
  // Returning 0 makes the handshake fail even for a good certificate, so the error it ends with
  // says nothing about the site.
  X509_STORE_CTX_set_error(ctx, X509_V_ERR_APPLICATION_VERIFICATION);
  return 0;
}

// Keeps the first place of each address: A, B, A gives A, B.
std::vector<asio::ip::address> distinct(const asio::ip::tcp::resolver::results_type& results) {
  std::vector<asio::ip::address> out;
  for (const auto& entry : results) {
    auto address = entry.endpoint().address();
    if (std::find(out.begin(), out.end(), address) == out.end()) out.push_back(address);
  }
  return out;
}

std::optional<std::int64_t> date_of(const api::Response& response) {
  auto value = response.header("Date");
  return value ? http_date_seconds(*value) : std::nullopt;
}

}  // namespace probes_detail

HttpsFailure https_failure_of(const asio::error_code& error) {
  // The cuts are tested first because stream_truncated belongs to the stream category, which would
  // otherwise be classed as Tls further down.
  if (error == asio::error::connection_reset || error == asio::error::connection_aborted ||
      error == asio::error::broken_pipe || error == asio::error::eof ||
      error == asio::ssl::error::stream_truncated) {
    return HttpsFailure::Cut;
  }
  if (error.category() == asio::error::get_ssl_category()) {
#ifdef SSL_R_UNEXPECTED_EOF_WHILE_READING
    // OpenSSL versions that define this reason report a connection closed without a TLS goodbye as
    // an SSL error, so it has to be picked out before the rest become Tls.
    if (ERR_GET_REASON(static_cast<unsigned long>(error.value())) == SSL_R_UNEXPECTED_EOF_WHILE_READING)
      return HttpsFailure::Cut;
#endif
    return HttpsFailure::Tls;
  }
  if (error.category() == asio::ssl::error::get_stream_category()) return HttpsFailure::Tls;
  return HttpsFailure::Other;
}

HttpsOutcome https_probe(const SiteAddress& site, std::chrono::milliseconds limit) {
  using asio::ip::tcp;
  const auto deadline = std::chrono::steady_clock::now() + limit;
  // Declared outside the try block so that it outlives the TLS context holding its address and can
  // still be read in the catch block.
  probes_detail::ChainSlot slot;
  try {
    asio::io_context io;
    asio::ssl::context tls(asio::ssl::context::tls_client);
    SSL_CTX_set_cert_verify_callback(tls.native_handle(), probes_detail::record_chain, &slot);
    // With verify_none a client would carry on despite the callback's refusal; verify_peer makes
    // the refusal end the handshake.
    tls.set_verify_mode(asio::ssl::verify_peer);
    // ALPN wire form: a length byte, then that many characters, here 8 for "http/1.1".
    static constexpr unsigned char kAlpn[] = {8, 'h', 't', 't', 'p', '/', '1', '.', '1'};
    SSL_CTX_set_alpn_protos(tls.native_handle(), kAlpn, sizeof kAlpn);
    asio::ssl::stream<tcp::socket> stream(io, tls);
    const std::string bare = trim_two_chars(site.host);
    // Server name indication carries host names only, so it is left out for an IP address.
    if (!address_literal(bare)) SSL_set_tlsext_host_name(stream.native_handle(), bare.c_str());
    // Servers staple an OCSP answer only when asked; record_chain picks it up.
    SSL_set_tlsext_status_type(stream.native_handle(), TLSEXT_STATUSTYPE_ocsp);

    tcp::resolver resolver(io);
    asio::error_code error;
    const auto endpoints = resolver.resolve(bare, std::to_string(site.port), error);
    if (error) return HttpsFailure::Other;

    bool done = false;
    asio::error_code result;
    asio::async_connect(
        stream.lowest_layer(), endpoints, [&](const asio::error_code& connected, const tcp::endpoint&) {
          if (connected) {
            result = connected;
            done = true;
            return;
          }
          stream.async_handshake(asio::ssl::stream_base::client, [&](const asio::error_code& shaken) {
            result = shaken;
            done = true;
          });
        });
    // Time spent resolving comes off the limit: 3 of 10 seconds used there leaves 7 for connecting
    // and shaking hands.
    const auto left = deadline - std::chrono::steady_clock::now();
    if (left > std::chrono::steady_clock::duration::zero()) io.run_for(left);
    if (!done) {
      asio::error_code ignored;
      // Closing the socket cancels what is pending, and the second run lets the handlers finish
      // while the locals they capture still exist. They end with an aborted error, which is
      // classed as Other.
      stream.lowest_layer().close(ignored);
      io.restart();
      io.run();
    }
    {
      std::lock_guard lock(slot.mutex);
      // Looked at before the error, since a recorded chain comes with a failed handshake.
      if (slot.chain) return std::move(*slot.chain);
    }
    if (!done || !result) return HttpsFailure::Other;
    return https_failure_of(result);
  } catch (...) {
    std::lock_guard lock(slot.mutex);
    if (slot.chain) return std::move(*slot.chain);
    return HttpsFailure::Other;
  }
}

ServerCheck ask_server(const api::ApiClient& client, const std::optional<std::string>& host,
                       std::chrono::milliseconds limit) {
  ServerCheck check;
  api::Request request = host ? api::Request::post_json(client.url("/api/v1/desktop/website-certificate"),
                                                        nlohmann::json{{"host", *host}}.dump())
                              : api::Request::get(client.url("/up"));
  request.header("Accept", "application/json");
  if (host) request.bearer = client.token();
  request.timeout = limit;
  auto response = client.send(request);
  if (!response) {
    // Set only when no response came, so it is false whenever answered is true.
    check.certificate_refused = api::error_is_certificate(response.error());
    return check;
  }
  // An error status also counts as an answer, and its Date header still gives the time.
  check.answered = true;
  check.server_time = probes_detail::date_of(*response);
  if (!host || !response->status.is_success()) return check;
  auto said = api::read_reply<api::Envelope<std::optional<ServerAnswer>>>(*response);
  if (!said || !said->data) return check;
  check.saw = server_view(*said->data);
  for (const auto& text : said->data->addresses) {
    asio::error_code error;
    auto address = asio::ip::make_address(text, error);
    // An address that does not parse is dropped alone; the others stay.
    if (!error) check.addresses.push_back(address);
  }
  if (said->data->at) {
    // The time in the reply body replaces the Date header's, but only when it can be read.
    if (auto at = time::rfc3339_seconds(*said->data->at)) check.server_time = at;
  }
  return check;
}

std::string connect_test_url() {
  // A variable set to empty text counts as not set.
  if (auto set = platform::env("CORVANTIS_CONNECT_TEST_URL"); set && !set->empty()) return *set;
  return "http://www.msftconnecttest.com/connecttest.txt";
}

ConnectTestResult connect_test(const std::string& api_base_url, const std::string& test_url,
                               std::chrono::milliseconds limit) {
  ConnectTestResult result;
  api::HttpSettings settings;
  settings.user_agent = api::user_agent();
  settings.timeout = limit;
  settings.tls = api::tls::client_config();
  auto http = api::HttpClient::create(settings);
  if (!http) return result;
  api::Request first = api::Request::get(test_url);
  first.max_body_bytes = 4096;
  if (auto response = (*http)->send(first)) {
    const auto candidate = probes_detail::date_of(*response);
    const std::string body = response->body.substr(0, 39);
    switch (judge_connect_answer(response->status.code, body)) {
      case ConnectAnswer::Intercepted:
        result.intercepted = true;
        break;
      case ConnectAnswer::Expected:
        result.reached = true;
        // The date is taken only from the expected page, so the clock of an intercepting page is
        // not used.
        if (candidate) result.server_date = candidate;
        break;
      case ConnectAnswer::Other:
        break;
    }
  }
  // An expected page without a usable date still goes on to the second request, which may supply
  // one.
  if (result.server_date || result.intercepted) return result;
  const std::string expected = api_base_url + "/up";
  if (expected.size() < 8 || !expected.starts_with("https://")) return result;
  auto response = (*http)->send(api::Request::get("http://" + expected.substr(8)));
  if (!response) return result;
  auto location = response->header("Location");
  // Only a redirect to exactly the HTTPS address counts as reached; one leading elsewhere changes
  // nothing.
  if (location && *location == expected) {
    result.reached = true;
    if (auto date = probes_detail::date_of(*response)) result.server_date = date;
  }
  return result;
}

std::vector<asio::ip::address> dns_probe(const SiteAddress& site) {
  if (auto literal = address_literal(site.host)) return {*literal};
  try {
    asio::io_context io;
    asio::ip::tcp::resolver resolver(io);
    asio::error_code error;
    auto results = resolver.resolve(site.host, std::to_string(site.port), error);
    // A failed look-up gives an empty list, which the caller cannot tell apart from a host without
    // addresses.
    if (error) return {};
    return probes_detail::distinct(results);
  } catch (...) {
    return {};
  }
}

}  // namespace app_lib::engine::site_check
