// Reading certificate expiry with OpenSSL and obtaining certificates from `tailscale cert`.
#include "certs/certs.h"

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <cctype>
#include <ctime>
#include <memory>

#include "identity/identity.h"
#include "netinfo/netinfo.h"

namespace zemrix::certs {
namespace {

namespace fs = std::filesystem;

constexpr double TAILSCALE_CERT_TIMEOUT_S = 90;

using BioPtr = std::unique_ptr<BIO, decltype(&BIO_free)>;
using X509Ptr = std::unique_ptr<X509, decltype(&X509_free)>;

// Certificates carry no pass phrase; refusing one keeps OpenSSL from prompting on the
// terminal for a PEM block marked as encrypted.
int no_pass_phrase(char*, int, int, void*) { return 0; }

bool is_dns_name(std::string_view name) {
  if (name.empty() || !std::isalnum(static_cast<unsigned char>(name.front()))) return false;
  for (const char c : name) {
    const auto u = static_cast<unsigned char>(c);
    if (!(u < 0x80 && (std::isalnum(u) || c == '-' || c == '.'))) return false;
  }
  return true;
}

std::string magic_dns_name_or_throw() {
  const auto status = netinfo::tailscale_status();
  if (status.dns_name) return *status.dns_name;
  throw CertError(status.error.value_or("Tailscale nema MagicDNS ime.") +
                  "\n   TLS zahtijeva MagicDNS. Ukljuci ga u admin konzoli:\n   " +
                  std::string(TAILSCALE_DNS_SETTINGS_URL));
}

CertError cert_run_failed(const std::string& name) {
  return CertError("`tailscale cert " + name + "` nije uspio.\n" +
                   "   Provjeri redom:\n" +
                   "   1. HTTPS Certificates su ukljuceni: " +
                   std::string(TAILSCALE_DNS_SETTINGS_URL) + "\n" +
                   "   2. MagicDNS je ukljucen za tailnet\n" +
                   "   3. Komanda je pokrenuta kao administrator");
}

bool is_file(const fs::path& path) {
  std::error_code ec;
  return fs::is_regular_file(path, ec);
}

}  // namespace

fs::path cert_dir(const fs::path& settings_dir) {
  const fs::path base = settings_dir.empty() ? identity::_persistent_dir() : settings_dir;
  return base / CERT_DIR_NAME;
}

std::optional<std::chrono::system_clock::time_point> _expiry(const fs::path& cert) {
  BioPtr bio(BIO_new_file(cert.c_str(), "r"), &BIO_free);
  X509Ptr x509(bio ? PEM_read_bio_X509(bio.get(), nullptr, &no_pass_phrase, nullptr) : nullptr,
               &X509_free);
  std::tm fields{};
  const ASN1_TIME* not_after = x509 ? X509_get0_notAfter(x509.get()) : nullptr;
  const bool ok = not_after && ASN1_TIME_to_tm(not_after, &fields) == 1;
  ERR_clear_error();
  if (!ok) return std::nullopt;
  return std::chrono::system_clock::from_time_t(timegm(&fields));
}

bool _still_valid(const fs::path& cert, const fs::path& key,
                  std::chrono::system_clock::time_point now) {
  if (!is_file(cert) || !is_file(key)) return false;
  const auto expiry = _expiry(cert);
  if (!expiry) return false;
  const auto whole_days = std::chrono::floor<std::chrono::days>(*expiry - now).count();
  return whole_days > RENEW_BEFORE_DAYS;
}

CertFiles ensure_cert(std::optional<std::string> name, fs::path settings_dir) {
  const std::string dns_name =
      (name && !name->empty()) ? std::move(*name) : magic_dns_name_or_throw();
  if (!is_dns_name(dns_name)) {
    throw CertError("Neispravno DNS ime za sertifikat: \"" + dns_name + "\"");
  }

  const fs::path dir = cert_dir(settings_dir);
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) {
    throw CertError("Folder za sertifikate se ne moze napraviti: " + dir.string() + " (" +
                    ec.message() + ")");
  }

  CertFiles files{dir / (dns_name + ".crt"), dir / (dns_name + ".key"), dns_name};
  if (_still_valid(files.cert_file, files.key_file)) return files;

  const auto cli = netinfo::_tailscale_cli();
  if (!cli) throw CertError("Tailscale CLI nije pronadjen.");

  const auto out = netinfo::_run({*cli, "cert", "--cert-file", files.cert_file.string(),
                                  "--key-file", files.key_file.string(), dns_name},
                                 TAILSCALE_CERT_TIMEOUT_S);
  if (!out || !is_file(files.cert_file) || !is_file(files.key_file)) {
    throw cert_run_failed(dns_name);
  }

  // Only the owner may read the private key; a failure here does not stop TLS.
  fs::permissions(files.key_file, fs::perms::owner_read | fs::perms::owner_write,
                  fs::perm_options::replace, ec);
  return files;
}

}  // namespace zemrix::certs
