// Certificate expiry, the renewal rule, and obtaining certificates through a fake
// `tailscale` tool on PATH.
#include <gtest/gtest.h>

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <sys/stat.h>

#include <ctime>
#include <memory>

#include "certs/certs.h"
#include "identity/identity.h"
#include "netinfo/fake_tailscale.h"

namespace zemrix::certs {
namespace {

namespace fs = std::filesystem;
using std::chrono::days;
using std::chrono::hours;
using std::chrono::minutes;
using std::chrono::seconds;
using std::chrono::system_clock;
using testing::FakeTailscale;
using testing::read_file;
using testing::TempDir;
using testing::write_file;

// NAME is both the Common Name of test certificates and the name ensure_cert is asked for.
const std::string DNS_URL = "https://login.tailscale.com/admin/dns";
const std::string NAME = "pc.tail9.ts.net";

// Writes a self-signed certificate (and, unless `key` is empty, its private key) that
// expires at `not_after`.
void make_certificate(const fs::path& cert, const fs::path& key, std::time_t not_after) {
  // An EC P-256 key is quick to generate; ASSERT macros in this void helper return early on
  // failure.
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> pkey(
      EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256"), &EVP_PKEY_free);
  std::unique_ptr<X509, decltype(&X509_free)> x509(X509_new(), &X509_free);
  ASSERT_TRUE(pkey && x509);
  ASSERT_EQ(X509_set_version(x509.get(), X509_VERSION_3), 1);
  ASSERT_EQ(ASN1_INTEGER_set(X509_get_serialNumber(x509.get()), 1), 1);
  // notBefore lies an hour in the past, so the certificate is already valid when the tests read
  // it.
  ASSERT_TRUE(X509_gmtime_adj(X509_getm_notBefore(x509.get()), -3600));
  // notAfter is set to the exact second given; ASN1_TIME_set uses UTCTime up to 2049 and
  // GeneralizedTime from 2050 on.
  ASSERT_TRUE(ASN1_TIME_set(X509_getm_notAfter(x509.get()), not_after));
  X509_NAME* subject = X509_get_subject_name(x509.get());
  ASSERT_EQ(X509_NAME_add_entry_by_txt(subject, "CN", MBSTRING_ASC,
                                       reinterpret_cast<const unsigned char*>(NAME.c_str()),
                                       -1, -1, 0),
            1);
  // Issuer equals subject and the certificate is signed with its own key, making it self-signed.
  ASSERT_EQ(X509_set_issuer_name(x509.get(), subject), 1);
  ASSERT_EQ(X509_set_pubkey(x509.get(), pkey.get()), 1);
  ASSERT_GT(X509_sign(x509.get(), pkey.get(), EVP_sha256()), 0);

  // The BIO is freed at scope exit, which flushes and closes the file.
  std::unique_ptr<BIO, decltype(&BIO_free)> cert_out(BIO_new_file(cert.c_str(), "w"), &BIO_free);
  ASSERT_TRUE(cert_out && PEM_write_bio_X509(cert_out.get(), x509.get()) == 1);
  if (key.empty()) return;
  std::unique_ptr<BIO, decltype(&BIO_free)> key_out(BIO_new_file(key.c_str(), "w"), &BIO_free);
  ASSERT_TRUE(key_out && PEM_write_bio_PrivateKey(key_out.get(), pkey.get(), nullptr, nullptr,
                                                  0, nullptr, nullptr) == 1);
}

std::time_t from_now(system_clock::duration d) {
  return system_clock::to_time_t(system_clock::now() + d);
}

// timegm reads the fields as UTC whatever the local time zone is, unlike mktime.
std::time_t utc(int year, int month, int day, int hour, int minute, int second) {
  std::tm fields{};
  fields.tm_year = year - 1900;
  fields.tm_mon = month - 1;
  fields.tm_mday = day;
  fields.tm_hour = hour;
  fields.tm_min = minute;
  fields.tm_sec = second;
  return timegm(&fields);
}

mode_t mode_of(const fs::path& path) {
  struct stat info {};
  // Keeps the permission bits plus setuid, setgid and sticky; returns 0 when stat fails, which
  // never equals 0600.
  return ::stat(path.c_str(), &info) == 0 ? (info.st_mode & 07777) : 0;
}

// ---- _expiry ---------------------------------------------------------------------

TEST(Expiry, ReadsNotAfterAsUtc) {
  TempDir dir;
  const auto cert = dir.path() / "a.crt";
  // 2061 lies past 2049, so both the UTCTime and the GeneralizedTime forms of notAfter are read.
  for (const std::time_t when : {utc(2030, 5, 17, 12, 34, 56), utc(2061, 1, 2, 3, 4, 5)}) {
    make_certificate(cert, {}, when);
    EXPECT_EQ(_expiry(cert), system_clock::from_time_t(when)) << when;
  }
}

TEST(Expiry, FirstCertificateOfTheFileCounts) {
  TempDir dir;
  const auto first = dir.path() / "first.crt", second = dir.path() / "second.crt";
  make_certificate(first, {}, utc(2031, 1, 1, 0, 0, 0));
  make_certificate(second, {}, utc(2035, 1, 1, 0, 0, 0));
  const auto chain = dir.path() / "chain.crt";
  // Text before the first PEM block is skipped, and the first certificate's expiry (2031) wins
  // over the later one (2035).
  write_file(chain, "leading text\n" + read_file(first) + read_file(second));
  EXPECT_EQ(_expiry(chain), system_clock::from_time_t(utc(2031, 1, 1, 0, 0, 0)));
}

TEST(Expiry, NothingForUnreadableFiles) {
  TempDir dir;
  const auto key_only = dir.path() / "key.pem";
  make_certificate(dir.path() / "x.crt", key_only, utc(2031, 1, 1, 0, 0, 0));
  const auto cert_text = read_file(dir.path() / "x.crt");
  // Each of these must give nullopt instead of throwing, as must a key-only file, a missing path
  // and a directory.
  const std::pair<const char*, std::string> files[] = {
      {"empty", ""},
      {"text", "not a certificate\n"},
      {"truncated", cert_text.substr(0, cert_text.size() / 2)},
      {"bad base64",
       "-----BEGIN CERTIFICATE-----\n!!!!\n-----END CERTIFICATE-----\n"},
  };
  for (const auto& [name, content] : files) {
    write_file(dir.path() / name, content);
    EXPECT_EQ(_expiry(dir.path() / name), std::nullopt) << name;
  }
  EXPECT_EQ(_expiry(key_only), std::nullopt);
  EXPECT_EQ(_expiry(dir.path() / "missing.crt"), std::nullopt);
  EXPECT_EQ(_expiry(dir.path()), std::nullopt);
}

// ---- _still_valid ----------------------------------------------------------------

TEST(StillValid, NeedsMoreThanTwentyOneWholeDays) {
  TempDir dir;
  const auto cert = dir.path() / "c.crt", key = dir.path() / "c.key";
  const std::time_t expiry = utc(2032, 3, 4, 5, 6, 7);
  make_certificate(cert, key, expiry);
  // The third argument is the moment to judge at; judging at expiry minus `left` makes the
  // remaining time exact.
  const auto at_expiry = system_clock::from_time_t(expiry);
  const struct {
    system_clock::duration left;
    bool valid;
  } cases[] = {
      {days(90), true},
      {days(22) + minutes(1), true},
      {days(22), true},
      {days(22) - seconds(1), false},
      {days(21) + hours(23), false},
      {days(1), false},
      {seconds(0), false},
      {-days(3), false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(_still_valid(cert, key, at_expiry - c.left), c.valid)
        << std::chrono::duration_cast<seconds>(c.left).count() << " s left";
  }
}

// The certificate alone is not enough: a missing key, a directory in place of the key, or an
// unreadable certificate each give false.
TEST(StillValid, BothFilesAndAReadableCertificateNeeded) {
  TempDir dir;
  const auto cert = dir.path() / "c.crt", key = dir.path() / "c.key";
  make_certificate(cert, key, from_now(days(60)));
  EXPECT_TRUE(_still_valid(cert, key));
  EXPECT_FALSE(_still_valid(cert, dir.path() / "missing.key"));
  EXPECT_FALSE(_still_valid(dir.path() / "missing.crt", key));
  EXPECT_FALSE(_still_valid(cert, dir.path()));
  write_file(cert, "garbage");
  EXPECT_FALSE(_still_valid(cert, key));
}

// ---- ensure_cert -----------------------------------------------------------------

// A settings folder and a fake tool whose `cert` command records its arguments and
// copies a freshly issued pair (valid 90 days, key readable by all) to the given paths.
class EnsureCert : public ::testing::Test {
 protected:
  // The issued key is made readable by all, so a 0600 key afterwards shows that ensure_cert
  // narrowed the mode itself instead of inheriting it from the copy.
  void SetUp() override {
    make_certificate(tool.dir() / "issued.crt", tool.dir() / "issued.key", from_now(days(90)));
    ::chmod((tool.dir() / "issued.key").c_str(), 0644);
    issues_both_files();
  }

  void issues_both_files() {
    // For the call `cert --cert-file C --key-file K NAME`, $3 is C and $5 is K; the script exits 0
    // only when both copies succeed.
    tool.runs("cert", "echo \"$@\" > '" + args_file().string() + "'; cp '" +
                          (tool.dir() / "issued.crt").string() + "' \"$3\" && cp '" +
                          (tool.dir() / "issued.key").string() + "' \"$5\" && exit 0; exit 1");
  }

  fs::path args_file() const { return tool.dir() / "cert.args"; }
  // The arguments file is written on every run, so its existence shows the tool ran; tests delete
  // it between cases.
  bool tool_ran() const { return fs::exists(args_file()); }
  // Certificates live in the `.certs` folder of the settings directory, named after the DNS name.
  fs::path certs() const { return settings.path() / ".certs"; }
  fs::path cert_path(const std::string& name = NAME) const { return certs() / (name + ".crt"); }
  fs::path key_path(const std::string& name = NAME) const { return certs() / (name + ".key"); }

  // Returns the CertError text, or records a failure and returns an empty string when ensure_cert
  // does not throw.
  std::string error_of(std::optional<std::string> name) {
    try {
      ensure_cert(std::move(name), settings.path());
    } catch (const CertError& e) {
      return e.what();
    }
    ADD_FAILURE() << "no CertError";
    return "";
  }

  FakeTailscale tool;
  TempDir settings;
};

TEST_F(EnsureCert, FetchesMissingCertificateAndRestrictsTheKey) {
  const auto files = ensure_cert(NAME, settings.path());
  EXPECT_EQ(files.cert_file, cert_path());
  EXPECT_EQ(files.key_file, key_path());
  EXPECT_EQ(files.name, NAME);
  // Pins the exact argument order the tool receives, including the trailing newline that echo
  // adds.
  EXPECT_EQ(read_file(args_file()), "cert --cert-file " + cert_path().string() + " --key-file " +
                                        key_path().string() + " " + NAME + "\n");
  EXPECT_EQ(read_file(files.cert_file), read_file(tool.dir() / "issued.crt"));
  // The issued key was 0644, so 0600 here was set by ensure_cert.
  EXPECT_EQ(mode_of(files.key_file), 0600u);
}

TEST_F(EnsureCert, NameFromTailscaleStatusWhenNoneGiven) {
  tool.prints("status", R"({"BackendState":"Running","Self":{"TailscaleIPs":["100.64.0.5"],
                              "DNSName":"pc.tail9.ts.net."}})");
  // Both an absent and an empty name lead to the status lookup, whose DNSName loses its trailing
  // dot.
  for (const auto& name : {std::optional<std::string>(), std::optional<std::string>("")}) {
    const auto files = ensure_cert(name, settings.path());
    EXPECT_EQ(files.name, NAME);
    EXPECT_EQ(files.cert_file, cert_path());
  }
}

TEST_F(EnsureCert, ReusesOrRenewsByRemainingDays) {
  const struct {
    const char* what;
    bool write_key;
    std::optional<system_clock::duration> left;  // nothing: the certificate is garbage
    bool renewed;
  } cases[] = {
      {"22 days left", true, days(22) + minutes(1), false},
      {"60 days left", true, days(60), false},
      {"21 days 23 hours left", true, days(21) + hours(23), true},
      {"expired", true, -days(2), true},
      {"certificate without key", false, days(60), true},
      {"not a PEM certificate", true, std::nullopt, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case starts from a fresh certificate folder and no record of a previous tool run.
    fs::remove_all(certs());
    fs::remove(args_file());
    fs::create_directories(certs());
    make_certificate(cert_path(), c.write_key ? key_path() : fs::path(),
                     from_now(c.left.value_or(days(60))));
    // Overwrites the certificate with a bare PEM header that cannot be parsed, forcing a renewal.
    if (!c.left) write_file(cert_path(), "-----BEGIN CERTIFICATE-----\nAAAA\n");
    const std::string before = read_file(cert_path());

    const auto files = ensure_cert(NAME, settings.path());
    // Renewal must coincide with both a tool run and new certificate content; 22 days plus a
    // minute leaves slack for the time that passes since from_now.
    EXPECT_EQ(tool_ran(), c.renewed);
    EXPECT_EQ(read_file(files.cert_file) != before, c.renewed);
    if (c.renewed) {
      // A renewed key must again be restricted to 0600.
      EXPECT_EQ(mode_of(files.key_file), 0600u);
    }
  }
}

TEST_F(EnsureCert, ValidFilesNeedNoTool) {
  fs::create_directories(certs());
  make_certificate(cert_path(), key_path(), from_now(days(30)));
  // Thirty days left is above the 22-day threshold, so the uninstalled tool is never needed.
  tool.uninstall();
  EXPECT_EQ(ensure_cert(NAME, settings.path()).cert_file, cert_path());
}

TEST_F(EnsureCert, NoMagicDnsName) {
  tool.prints("status", R"({"BackendState":"Running","Self":{"TailscaleIPs":["100.64.0.5"]}})");
  // Without a DNSName in the status, ensure_cert fails before the cert command runs.
  EXPECT_EQ(error_of(std::nullopt), "Tailscale nema MagicDNS ime.\n"
                                    "   TLS zahtijeva MagicDNS. Ukljuci ga u admin konzoli:\n"
                                    "   " + DNS_URL);
  EXPECT_FALSE(tool_ran());
}

TEST_F(EnsureCert, StatusErrorLeadsTheMagicDnsText) {
  tool.prints("status", R"({"BackendState":"Stopped"})");
  EXPECT_EQ(error_of(std::nullopt),
            "Tailscale je instaliran ali nije aktivan (state: Stopped). Pokreni: tailscale up\n"
            "   TLS zahtijeva MagicDNS. Ukljuci ga u admin konzoli:\n"
            "   " + DNS_URL);
}

TEST_F(EnsureCert, TailscaleNotInstalled) {
  tool.uninstall();
  const std::string text = error_of(std::nullopt);
  // Only the prefix is pinned, since more text follows; with an explicit name, the failure comes
  // from looking for the tool itself and gives a different message.
  EXPECT_EQ(text.rfind("Tailscale nije instaliran (https://tailscale.com/download)\n", 0), 0u)
      << text;
  EXPECT_EQ(error_of(NAME), "Tailscale CLI nije pronadjen.");
}

TEST_F(EnsureCert, FailedOrIncompleteRunGivesTheChecklist) {
  const std::string checklist = "`tailscale cert " + NAME + "` nije uspio.\n"
                                "   Provjeri redom:\n"
                                "   1. HTTPS Certificates su ukljuceni: " + DNS_URL + "\n"
                                "   2. MagicDNS je ukljucen za tailnet\n"
                                "   3. Komanda je pokrenuta kao administrator";
  // A nonzero exit, even with both files written, and a zero exit with only the certificate both
  // count as failure, so success needs the exit code and both files together.
  const std::pair<const char*, std::string> scripts[] = {
      {"exits 1", "exit 1"},
      {"writes both files but exits 2",
       "cp '" + (tool.dir() / "issued.crt").string() + "' \"$3\"; cp '" +
           (tool.dir() / "issued.key").string() + "' \"$5\"; exit 2"},
      {"writes only the certificate",
       "cp '" + (tool.dir() / "issued.crt").string() + "' \"$3\"; exit 0"},
  };
  for (const auto& [what, script] : scripts) {
    SCOPED_TRACE(what);
    fs::remove_all(certs());
    tool.runs("cert", script);
    EXPECT_EQ(error_of(NAME), checklist);
  }
}

TEST_F(EnsureCert, NamesThatAreNotDnsNamesAreRefused) {
  // Refused: path separators and `..`, a leading hyphen that would read as an option, a leading
  // dot, a space, a trailing newline, and non-ASCII bytes.
  for (const std::string name : {"../escape", "a/b.ts.net", "-x.ts.net", ".hidden", "pc ts.net",
                                 "pc.ts.net\n", "ra\xC4\x8Dunar.ts.net"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(error_of(name).rfind("Neispravno DNS ime za sertifikat: ", 0), 0u);
  }
  // Refusal happens before the tool runs, and nothing is written outside the settings folder.
  EXPECT_FALSE(tool_ran());
  EXPECT_FALSE(fs::exists(settings.path() / "escape.crt"));
}

TEST_F(EnsureCert, SettingsDirectoryComesFromIdentityByDefault) {
  // Without a directory argument, ensure_cert and cert_dir take the settings directory that
  // identity reports.
  identity::_use_settings_dir_for_tests(settings.path());
  EXPECT_EQ(cert_dir(), certs());
  EXPECT_EQ(ensure_cert(NAME).cert_file, cert_path());
  EXPECT_TRUE(fs::is_regular_file(cert_path()));
}

}  // namespace
}  // namespace zemrix::certs
