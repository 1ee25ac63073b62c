#include "gateway.h"

#include <httplib.h>
#include <nlohmann/json.hpp>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace vantrel::sim {

namespace {

// Adapts an OpenSSL free function to unique_ptr, so each handle below is released on every path,
// including when fail throws.
template <typename T, void (*Free)(T*)>
struct Deleter {
    void operator()(T* p) const { Free(p); }
};
using Key = std::unique_ptr<EVP_PKEY, Deleter<EVP_PKEY, EVP_PKEY_free>>;
using Cert = std::unique_ptr<X509, Deleter<X509, X509_free>>;
using Bio = std::unique_ptr<BIO, Deleter<BIO, BIO_free_all>>;

// Every certificate error becomes a runtime_error whose message starts with "certificate: ".
[[noreturn]] void fail(const std::string& what) { throw std::runtime_error("certificate: " + what); }

// PEM text as given, or the contents of the file it names.
std::string pemText(const std::string& textOrPath) {
    // Any text that contains a PEM header is taken as the PEM itself; anything else is treated as
    // a path and read whole, and an unreadable file is reported through fail.
    if (textOrPath.find("-----BEGIN") != std::string::npos) return textOrPath;
    std::ifstream in(textOrPath, std::ios::binary);
    if (!in) fail("cannot read " + textOrPath);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

Cert readCert(const std::string& pem) {
    Bio bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
    // Only the first certificate in the text is read; a parse failure yields null, which is turned
    // into an exception.
    Cert cert(PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr));
    if (!cert) fail("unreadable certificate");
    return cert;
}

Key readKey(const std::string& pem) {
    Bio bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
    Key key(PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr));
    if (!key) fail("unreadable private key");
    return key;
}

Key newKey() {
    // Every key made here is an elliptic-curve key on the P-256 curve.
    Key key(EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256"));
    if (!key) fail("key generation failed");
    return key;
}

std::string toPem(X509* cert) {
    Bio bio(BIO_new(BIO_s_mem()));
    PEM_write_bio_X509(bio.get(), cert);
    char* data = nullptr;
    // BIO_get_mem_data exposes the memory BIO's buffer without copying, so the string copies it
    // before the BIO is freed.
    long n = BIO_get_mem_data(bio.get(), &data);
    return std::string(data, static_cast<std::size_t>(n));
}

std::string toPem(EVP_PKEY* key) {
    Bio bio(BIO_new(BIO_s_mem()));
    // The key is written unencrypted, since no cipher or passphrase is given.
    PEM_write_bio_PrivateKey(bio.get(), key, nullptr, nullptr, 0, nullptr, nullptr);
    char* data = nullptr;
    long n = BIO_get_mem_data(bio.get(), &data);
    return std::string(data, static_cast<std::size_t>(n));
}

void addExtension(X509* cert, X509* issuer, int nid, const char* value) {
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    // The issuer and subject set in the context are where the "hash" and "keyid:always" values
    // read their key identifiers, so the issuer must already carry a subject key identifier before
    // an authority key identifier is added.
    X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
    X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
    if (!ext) fail("bad extension");
    // X509_add_ext keeps its own copy, so the local extension is freed right after; -1 appends it
    // at the end.
    X509_add_ext(cert, ext, -1);
    X509_EXTENSION_free(ext);
}

Cert newCert(EVP_PKEY* key, const std::string& commonName, long days) {
    Cert cert(X509_new());
    // Version field 2 marks an X.509 v3 certificate, which the extensions require.
    X509_set_version(cert.get(), 2);
    unsigned char serial[16];
    RAND_bytes(serial, sizeof serial);
    // Clearing the top bit of the first of 16 random bytes keeps the serial a positive ASN.1
    // integer.
    serial[0] &= 0x7f;
    BIGNUM* bn = BN_bin2bn(serial, sizeof serial, nullptr);
    BN_to_ASN1_INTEGER(bn, X509_get_serialNumber(cert.get()));
    BN_free(bn);
    // Validity starts one hour before now, so a verifier whose clock lags by less than an hour
    // still accepts it; the end is days in seconds, e.g. 90 days gives 7,776,000 s.
    X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
    X509_gmtime_adj(X509_getm_notAfter(cert.get()), days * 24 * 3600);
    X509_set_pubkey(cert.get(), key);
    // Only the common name goes into the subject; the callers set the issuer and extensions.
    X509_NAME_add_entry_by_txt(X509_get_subject_name(cert.get()), "CN", MBSTRING_UTF8,
                               reinterpret_cast<const unsigned char*>(commonName.c_str()), -1, -1, 0);
    return cert;
}

}  // namespace

// Builds a self-signed authority valid for 365 days: issuer equals subject, and it is signed with
// its own key after the extensions are added, so the signature covers them.
PemPair makeCertificateAuthority(const std::string& commonName) {
    Key key = newKey();
    Cert cert = newCert(key.get(), commonName, 365);
    X509_set_issuer_name(cert.get(), X509_get_subject_name(cert.get()));
    addExtension(cert.get(), cert.get(), NID_basic_constraints, "critical,CA:TRUE");
    addExtension(cert.get(), cert.get(), NID_key_usage, "critical,keyCertSign,cRLSign");
    // The subject key identifier lets certificates issued by this authority point back to it
    // through keyid:always.
    addExtension(cert.get(), cert.get(), NID_subject_key_identifier, "hash");
    if (!X509_sign(cert.get(), key.get(), EVP_sha256())) fail("signing failed");
    return {toPem(cert.get()), toPem(key.get())};
}

// Each part of ca may be PEM text or a file path. The new server key is unrelated to the
// authority's key; only the signature comes from caKey.
PemPair issueServerCertificate(const PemPair& ca, const std::vector<std::string>& dnsNames) {
    Cert caCert = readCert(pemText(ca.cert));
    Key caKey = readKey(pemText(ca.key));
    Key key = newKey();
    Cert cert = newCert(key.get(), "127.0.0.1", 90);
    X509_set_issuer_name(cert.get(), X509_get_subject_name(caCert.get()));
    addExtension(cert.get(), caCert.get(), NID_basic_constraints, "critical,CA:FALSE");
    addExtension(cert.get(), caCert.get(), NID_key_usage, "critical,digitalSignature,keyEncipherment");
    addExtension(cert.get(), caCert.get(), NID_ext_key_usage, "serverAuth");
    std::string names = "IP:127.0.0.1,DNS:localhost";
    for (const auto& name : dnsNames) names += ",DNS:" + name;
    addExtension(cert.get(), caCert.get(), NID_subject_alt_name, names.c_str());
    addExtension(cert.get(), caCert.get(), NID_authority_key_identifier, "keyid:always");
    if (!X509_sign(cert.get(), caKey.get(), EVP_sha256())) fail("signing failed");
    return {toPem(cert.get()), toPem(key.get())};
}

// Holds the server and its listening thread; port is the bound port, and url() reuses hostName.
struct IpInfoServer::Impl {
    std::unique_ptr<httplib::SSLServer> server;
    std::thread thread;
    int port = 0;
    std::string hostName;
};

IpInfoServer::IpInfoServer(IpInfoOptions options) : _impl(std::make_unique<Impl>()) {
    _impl->hostName = options.hostName;
    // The host name goes into the certificate's names, so a client connecting to url() can match
    // it.
    PemPair issued = issueServerCertificate(options.ca, {options.hostName});
    Cert cert = readCert(issued.cert);
    Key key = readKey(issued.key);
    // SSL_CTX_use_* take their own references.
    _impl->server = std::make_unique<httplib::SSLServer>(cert.get(), key.get());
    if (!_impl->server->is_valid()) throw std::runtime_error("ip information: TLS set-up failed");

    const Gateway* gateway = options.gateway;
    _impl->server->Get("/json", [gateway](const httplib::Request& req, httplib::Response& res) {
        nlohmann::ordered_json body;
        std::optional<Exit> exit;
        // Ports outside 1..65535 are skipped before the narrowing cast, and no lookup is made
        // without a gateway.
        if (gateway && req.remote_port > 0 && req.remote_port < 65536)
            exit = gateway->exitForPeerPort(static_cast<std::uint16_t>(req.remote_port));
        // An unknown country is left out rather than null: clients read it as text or absent.
        body["ip"] = exit ? exit->ip : req.remote_addr;
        if (exit && !exit->country.empty()) body["country"] = exit->country;
        // no-store keeps clients from caching an answer that depends on which connection asked.
        res.set_header("Cache-Control", "no-store");
        res.set_content(body.dump(), "application/json");
    });

    // Port 0 asks the system for a free port; a fixed port that fails to bind becomes -1, so both
    // failures reach the same check.
    int port = options.port == 0 ? _impl->server->bind_to_any_port("127.0.0.1")
                                 : (_impl->server->bind_to_port("127.0.0.1", options.port) ? options.port : -1);
    if (port <= 0) throw std::runtime_error("ip information: cannot listen");
    _impl->port = port;
    // The thread captures the raw server pointer, which stays valid because the destructor joins
    // the thread before Impl is freed.
    _impl->thread = std::thread([server = _impl->server.get()] { server->listen_after_bind(); });
}

// Polls every millisecond for up to about 2 seconds, then stops the server and joins, so
// destruction blocks until the listener thread has returned.
IpInfoServer::~IpInfoServer() {
    // stop() only acts on a running server; give the thread a moment to get there.
    for (int i = 0; i < 2000 && !_impl->server->is_running(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    _impl->server->stop();
    _impl->thread.join();
}

std::uint16_t IpInfoServer::port() const { return static_cast<std::uint16_t>(_impl->port); }

std::string IpInfoServer::url() const { return "https://" + _impl->hostName + ":" + std::to_string(_impl->port); }

}  // namespace vantrel::sim
