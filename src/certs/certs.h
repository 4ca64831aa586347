// The TLS certificate for the agent's MagicDNS name, issued by `tailscale cert` and kept
// in the `.certs` folder of the settings directory. Checked once at each start with
// --tls: a certificate with at least RENEW_BEFORE_DAYS + 1 whole days left is reused,
// anything else is fetched again (overwriting both files).
#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace zemrix::certs {

inline constexpr int RENEW_BEFORE_DAYS = 21;
inline constexpr std::string_view CERT_DIR_NAME = ".certs";
inline constexpr std::string_view TAILSCALE_DNS_SETTINGS_URL =
    "https://login.tailscale.com/admin/dns";

// No certificate can be had. what() is a Montenegrin text of one or more lines ("\n"
// between lines, none at the end) telling the person at the host what to do.
class CertError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct CertFiles {
  std::filesystem::path cert_file;  // CERT_DIR / "{name}.crt", PEM
  std::filesystem::path key_file;   // CERT_DIR / "{name}.key", PEM, mode 0600
  std::string name;                 // the DNS name the certificate is for
};

// CERT_DIR: `.certs` inside `settings_dir`, or inside identity::_persistent_dir() when
// `settings_dir` is empty. Not created here.
std::filesystem::path cert_dir(const std::filesystem::path& settings_dir = {});

// The notAfter time (UTC) of the first certificate in a PEM file; nothing when the file
// cannot be read or holds no readable certificate.
std::optional<std::chrono::system_clock::time_point> _expiry(const std::filesystem::path& cert);

// True when both files exist, the certificate's expiry is readable, and more than
// RENEW_BEFORE_DAYS whole days (rounded down) remain after `now`.
bool _still_valid(const std::filesystem::path& cert, const std::filesystem::path& key,
                  std::chrono::system_clock::time_point now = std::chrono::system_clock::now());

// Returns usable certificate files for `name` (the MagicDNS name from tailscale_status()
// when nothing or an empty text is given), running `tailscale cert` (up to 90 seconds)
// unless the files on disk are still valid. `settings_dir` as for cert_dir(); CERT_DIR is
// created when missing. Throws CertError with instructions when no certificate can be
// had, and also when the name is not a plain DNS name (letters, digits, '-' and '.',
// beginning with a letter or digit), so that it can never leave CERT_DIR or be taken for
// an option of the tool.
CertFiles ensure_cert(std::optional<std::string> name = {},
                      std::filesystem::path settings_dir = {});

}  // namespace zemrix::certs
