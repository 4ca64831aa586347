/*
 * Keeps the agent's lasting settings in one JSON file: its nine-digit ID, the link secret and the
 * account key derived from it, the salted hash of the unattended password, the download folder and
 * the pairing token. Every getter reads the file again; a value that is missing is created and
 * written back. Every write builds the whole object anew and replaces the file through a private
 * temporary file that is renamed over it. The folder is chosen once, on first use, and cached
 * under a mutex; a test may set it beforehand.
 */
#include "identity/identity.h"

#include "common/paths.h"
#include "common/text.h"

#include <fcntl.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <system_error>
#include <vector>

namespace zemrix::identity {

namespace fs = std::filesystem;
using json = nlohmann::ordered_json;
using Bytes = std::vector<unsigned char>;

namespace {

// Sizes in bytes; 32 is the length of a SHA-256 digest, the PBKDF2 output used here.
constexpr const char* SETTINGS_FILE = "agent_config.json";
constexpr size_t SALT_BYTES = 16;
constexpr size_t HASH_BYTES = 32;
constexpr size_t SECRET_BYTES = 32;

// ---- settings directory -------------------------------------------------------------

struct SettingsDir {
  std::mutex mutex;
  std::optional<fs::path> dir;
};

SettingsDir& settings_dir_state() {
  static SettingsDir state;
  return state;
}

fs::path choose_settings_dir() {
  // Builds that are not packaged keep their settings beside the program.
  if (!paths::packaged_build()) return paths::program_dir();
  // A packaged build may run from a temporary folder that is removed after every exit,
  // so its settings always live in the user's configuration folder.
  auto base = paths::env_nonempty("XDG_CONFIG_HOME");
  // For example, with XDG_CONFIG_HOME unset and home /home/a, this gives
  // /home/a/.config/zemrix-agent.
  fs::path dir = (base ? fs::path(*base) : paths::home_dir() / ".config") / "zemrix-agent";
  std::error_code ignored;  // a directory that cannot be made shows at the first write
  fs::create_directories(dir, ignored);
  return dir;
}

// ---- hex and randomness -------------------------------------------------------------


std::string to_hex(const Bytes& bytes) { return lower_hex(bytes.data(), bytes.size()); }

// The bytes of an even-length hex text, or nothing when it is not one.
std::optional<Bytes> from_hex(std::string_view text) {
  // An odd length is rejected before any digit is read; for example, "0aff" gives the bytes 0x0a
  // 0xff and "0af" gives nothing.
  if (text.size() % 2 != 0) return std::nullopt;
  Bytes out;
  out.reserve(text.size() / 2);
  for (size_t i = 0; i < text.size(); i += 2) {
    const int high = hex_value(text[i]);
    const int low = hex_value(text[i + 1]);
    if (high < 0 || low < 0) return std::nullopt;
    out.push_back(static_cast<unsigned char>(high << 4 | low));
  }
  return out;
}

Bytes random_bytes(size_t count) {
  Bytes out(count);
  // When the generator fails, this throws rather than hand back bytes that may be predictable.
  if (RAND_bytes(out.data(), static_cast<int>(count)) != 1)
    throw std::runtime_error("siguran izvor slucajnih brojeva nije dostupan");
  return out;
}

// Uniform in [0, bound) by rejection sampling, so no value is more likely than another.
uint32_t random_below(uint32_t bound) {
  // `limit` is the largest multiple of `bound` that is at most 2^32, and `bound` must not be zero.
  // For bound 900000000, limit is 3600000000, so about 16% of draws are thrown away and drawn
  // again.
  const uint64_t span = uint64_t{1} << 32;
  const uint64_t limit = span - span % bound;
  for (;;) {
    const Bytes b = random_bytes(4);
    // The four bytes are read big-endian into one 32-bit value.
    const uint32_t value = uint32_t{b[0]} << 24 | uint32_t{b[1]} << 16 | uint32_t{b[2]} << 8 | b[3];
    if (value < limit) return value % bound;
  }
}

Bytes pbkdf2(std::string_view password, const Bytes& salt) {
  Bytes out(HASH_BYTES);
  if (PKCS5_PBKDF2_HMAC(password.data(), static_cast<int>(password.size()), salt.data(),
                        static_cast<int>(salt.size()), PBKDF2_ROUNDS, EVP_sha256(),
                        static_cast<int>(out.size()), out.data()) != 1)
    throw std::runtime_error("PBKDF2 nije uspio");
  return out;
}

// ---- reading and writing the file ---------------------------------------------------

class UniqueFd {
 public:
  explicit UniqueFd(int fd) : fd_(fd) {}
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  ~UniqueFd() { reset(); }
  int get() const { return fd_; }
  // Closes now and reports close's own failure (delayed write errors show up there).
  bool reset() {
    if (fd_ < 0) return true;
    const bool ok = ::close(fd_) == 0;
    fd_ = -1;
    return ok;
  }

 private:
  int fd_;
};

// The whole file, or nothing on any I/O error (a missing file included).
std::optional<std::string> read_file(const fs::path& path) {
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) return std::nullopt;
  std::string text;
  char buffer[4096];
  for (;;) {
    const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
    // A read interrupted by a signal is retried; any other error throws away the part already
    // read.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::nullopt;
    if (n == 0) return text;
    text.append(buffer, static_cast<size_t>(n));
  }
}

// A missing, unreadable or malformed file, or one whose top level is not an object, reads as an
// empty object, so the getters below then create fresh values.
json read_settings() {
  const auto text = read_file(settings_path());
  if (!text) return json::object();
  try {
    json settings = json::parse(*text);
    if (settings.is_object()) return settings;
  } catch (const json::exception&) {
  }
  return json::object();
}

[[noreturn]] void throw_write_error(const fs::path& target, int error) {
  throw fs::filesystem_error("podesavanja nisu upisana", target,
                             std::error_code(error, std::system_category()));
}

bool write_all(int fd, std::string_view text) {
  while (!text.empty()) {
    const ssize_t n = ::write(fd, text.data(), text.size());
    if (n < 0 && errno == EINTR) continue;
    // A write that returns zero with text left is turned into EIO, so the caller still finds a
    // meaningful errno.
    if (n == 0) errno = EIO;
    if (n <= 0) return false;
    text.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

void sync_directory(const fs::path& dir) {
  UniqueFd fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (fd.get() >= 0) ::fsync(fd.get());  // durability of the rename only; failure is harmless
}

// Replaces the file atomically: a private temporary file in the same folder (created
// 0600 and exclusively by mkostemp) is written, synced and renamed over the target, so
// a crash never leaves a half-written file and the secret is never readable by others.
void write_settings(const json& settings) {
  std::string text;
  try {
    text = settings.dump(2) + "\n";
  } catch (const json::exception& e) {
    throw std::runtime_error(std::string("podesavanja nisu upisana: ") + e.what());
  }

  const fs::path target = settings_path();
  // For example, target /x/agent_config.json gives /x/.agent_config.json.XXXXXX. mkostemp replaces
  // the X's in place, which is why this is a writable string.
  std::string temp = (target.parent_path() / ("." + target.filename().string() + ".XXXXXX")).string();
  UniqueFd fd(::mkostemp(temp.data(), O_CLOEXEC));
  if (fd.get() < 0) throw_write_error(target, errno);

  // The error number is evaluated at the call, before the close and unlink can change errno, and
  // is then passed on in the thrown error.
  auto fail = [&](int error) {
    fd.reset();
    ::unlink(temp.c_str());
    throw_write_error(target, error);
  };
  ::fchmod(fd.get(), 0600);  // a strict umask could have taken the owner's bits
  if (!write_all(fd.get(), text)) fail(errno);
  if (::fsync(fd.get()) != 0) fail(errno);
  // Close is checked because some write errors are reported only there.
  if (!fd.reset()) fail(errno);
  // The rename stays within one folder, so the target is replaced in one step.
  if (::rename(temp.c_str(), target.c_str()) != 0) fail(errno);
  sync_directory(target.parent_path());
}

// Read, change and write: keys the change does not touch are kept, in their stored order, because
// ordered_json is used.
template <typename Change>
void change_settings(Change&& change) {
  json settings = read_settings();
  change(settings);
  write_settings(settings);
}

// The pointer refers into `settings` and is valid only while that object lives and is not changed.
const std::string* string_at(const json& settings, const char* key) {
  auto it = settings.find(key);
  if (it == settings.end() || !it->is_string()) return nullptr;
  return &it->get_ref<const std::string&>();
}

// ---- field rules --------------------------------------------------------------------

bool is_valid_id(const std::string* id) {
  // Exactly nine ASCII digits; a missing value or a non-string gives a null pointer and so fails
  // here.
  return id && id->size() == 9 &&
         std::all_of(id->begin(), id->end(), [](char c) { return c >= '0' && c <= '9'; });
}

// 100000000 plus a value in [0, 900000000) lies between 100000000 and 999999999, so the ID always
// has nine digits and never a leading zero.
std::string new_agent_id() { return std::to_string(100000000u + random_below(900000000u)); }

std::string pretty_id(const std::string& id) {
  // For example, "123456789" becomes "123 456 789"; this relies on the ID already having nine
  // characters.
  return id.substr(0, 3) + " " + id.substr(3, 3) + " " + id.substr(6, 3);
}

}  // namespace

// ---- settings directory -------------------------------------------------------------

fs::path _persistent_dir() {
  auto& state = settings_dir_state();
  std::lock_guard lock(state.mutex);
  if (!state.dir) state.dir = choose_settings_dir();
  return *state.dir;
}

fs::path settings_path() { return _persistent_dir() / SETTINGS_FILE; }

void _use_settings_dir_for_tests(fs::path dir) {
  auto& state = settings_dir_state();
  std::lock_guard lock(state.mutex);
  state.dir = std::move(dir);
}

// ---- identity -----------------------------------------------------------------------

std::string agent_id(bool pretty) {
  json settings = read_settings();
  const std::string* stored = string_at(settings, "agentId");
  std::string id;
  if (is_valid_id(stored)) {
    id = *stored;
  } else {
    id = new_agent_id();
    settings["agentId"] = id;
    write_settings(settings);
  }
  return pretty ? pretty_id(id) : id;
}

std::string link_secret() {
  json settings = read_settings();
  if (const std::string* stored = string_at(settings, "linkSecret"); stored && !stored->empty())
    return *stored;
  // 32 random bytes give 64 lowercase hex characters.
  std::string secret = to_hex(random_bytes(SECRET_BYTES));
  settings["linkSecret"] = secret;
  write_settings(settings);
  return secret;
}

std::string kljuc_naloga_racunara() {
  // An empty secret has already been replaced by `link_secret`, but a stored secret that is not
  // hex throws here and is not replaced.
  const auto key = from_hex(link_secret());
  if (!key) throw std::runtime_error("tajni kljuc veze nije heksadecimalan tekst");
  std::array<unsigned char, EVP_MAX_MD_SIZE> mac{};
  unsigned int mac_size = 0;
  // HMAC-SHA256 over the fixed label, keyed by the secret's bytes, so the same secret always gives
  // the same 64-character key.
  if (!HMAC(EVP_sha256(), key->data(), static_cast<int>(key->size()),
            reinterpret_cast<const unsigned char*>(ACCOUNT_KEY_LABEL.data()), ACCOUNT_KEY_LABEL.size(),
            mac.data(), &mac_size))
    throw std::runtime_error("HMAC nije uspio");
  return lower_hex(mac.data(), mac_size);
}

// ---- unattended password ------------------------------------------------------------

void set_unattended_password(std::optional<std::string> password) {
  // No password, or an empty one, removes the record, so `has_unattended_password` then reports
  // false.
  if (!password || password->empty()) {
    change_settings([](json& settings) { settings.erase("unattended"); });
    return;
  }
  // A fresh salt on every change means the same password is stored with a different hash each
  // time.
  const Bytes salt = random_bytes(SALT_BYTES);
  const Bytes hash = pbkdf2(*password, salt);
  change_settings([&](json& settings) {
    settings["unattended"] = json{{"salt", to_hex(salt)}, {"hash", to_hex(hash)}};
  });
}

// Only the key's presence is checked, so a malformed record still counts here even though
// `check_unattended_password` rejects it.
bool has_unattended_password() { return read_settings().contains("unattended"); }

bool check_unattended_password(std::string_view candidate) {
  // An empty candidate never matches, whatever is stored.
  if (candidate.empty()) return false;
  const json settings = read_settings();
  auto record = settings.find("unattended");
  if (record == settings.end() || !record->is_object() || record->empty()) return false;

  const std::string* salt_hex = string_at(*record, "salt");
  const std::string* hash_hex = string_at(*record, "hash");
  if (!salt_hex || !hash_hex) return false;
  const auto salt = from_hex(*salt_hex);
  const auto stored = from_hex(*hash_hex);
  // The stored hash must decode to exactly 32 bytes; the salt may have any length that decodes as
  // hex.
  if (!salt || !stored || stored->size() != HASH_BYTES) return false;

  const Bytes computed = pbkdf2(candidate, *salt);
  // CRYPTO_memcmp does not stop at the first byte that differs, so how long the check takes does
  // not depend on where the bytes differ.
  return CRYPTO_memcmp(computed.data(), stored->data(), HASH_BYTES) == 0;
}

// ---- download folder and pairing code -----------------------------------------------

std::string download_dir() {
  const json settings = read_settings();
  const std::string* stored = string_at(settings, "downloadDir");
  // The value is stored as given but trimmed when read, so a value made only of spaces reads back
  // as an empty string, the same as no setting at all.
  return stored ? trim(*stored) : std::string();
}

void set_download_dir(std::string path) {
  change_settings([&](json& settings) {
    // An empty path removes the key rather than storing an empty value.
    if (path.empty())
      settings.erase("downloadDir");
    else
      settings["downloadDir"] = std::move(path);
  });
}

std::optional<std::string> paired_token() {
  const json settings = read_settings();
  const std::string* stored = string_at(settings, "pairedToken");
  // A token that is missing or is not a string gives nothing, while a stored empty string comes
  // back as an empty string.
  if (!stored) return std::nullopt;
  return *stored;
}

void set_paired_token(std::string token) {
  // The token is always stored, an empty one too, so this never removes the key.
  change_settings([&](json& settings) { settings["pairedToken"] = std::move(token); });
}

}  // namespace zemrix::identity
