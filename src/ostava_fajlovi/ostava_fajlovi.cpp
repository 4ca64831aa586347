/*
 * Filters path lists down to existing regular files in both directions of the file clipboard:
 * citaj passes what _procitaj_putanje reports through samo_fajlovi, and upisi filters before
 * handing the list to _postavi_putanje, so the MAX_FAJLOVA cap and the regular-file rule hold for
 * reading and placing alike. opis streams a file through OpenSSL's SHA-256 and counts the same
 * bytes it hashes. The two block builders write the Windows file-copy formats byte by byte in
 * little-endian order, independent of the host's byte order. Errors are swallowed by citaj, logged
 * by upisi and thrown by opis.
 */
#include "ostava_fajlovi/ostava_fajlovi.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <memory>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <system_error>

#include "clipboard/utf8.h"
#include "common/log.h"
#include "common/text.h"
#include "ostava_fajlovi/platform.h"

namespace zemrix::ostava_fajlovi {
namespace {

namespace fs = std::filesystem;

// 1 MiB per read; the buffer is allocated once per opis call.
constexpr std::size_t READ_PIECE = 1 << 20;

// The existing regular files among `putanje`, in order, at most MAX_FAJLOVA.
std::vector<std::string> samo_fajlovi(const std::vector<std::string>& putanje) {
  std::vector<std::string> fajlovi;
  for (const auto& putanja : putanje) {
    // Checked before each path, so the list stops at MAX_FAJLOVA; the error_code overload makes a
    // missing or unreadable path be skipped instead of throwing. Duplicates are kept.
    if (fajlovi.size() == MAX_FAJLOVA) break;
    std::error_code error;
    if (!putanja.empty() && fs::is_regular_file(putanja, error)) fajlovi.push_back(putanja);
  }
  return fajlovi;
}

// Closes on scope exit, also when fail throws from inside the read loop.
class FileDescriptor {
 public:
  explicit FileDescriptor(int fd) : fd_(fd) {}
  ~FileDescriptor() { ::close(fd_); }
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

struct FreeDigest {
  void operator()(EVP_MD_CTX* ctx) const { EVP_MD_CTX_free(ctx); }
};
using Digest = std::unique_ptr<EVP_MD_CTX, FreeDigest>;

// errno is passed in by the caller right after the failing call, before anything else can
// overwrite it.
[[noreturn]] void fail(const char* what, const std::string& putanja, int error) {
  throw fs::filesystem_error(what, putanja, std::error_code(error, std::generic_category()));
}

// Least significant byte first: 20 becomes 14 00 00 00.
void put_u32(std::vector<std::uint8_t>& out, std::uint32_t value) {
  for (int shift = 0; shift < 32; shift += 8) {
    out.push_back(static_cast<std::uint8_t>(value >> shift));
  }
}

// Low byte first: 'A' (0x0041) becomes 41 00.
void put_u16(std::vector<std::uint8_t>& out, char16_t unit) {
  out.push_back(static_cast<std::uint8_t>(unit & 0xFF));
  out.push_back(static_cast<std::uint8_t>(unit >> 8));
}

}  // namespace

void to_json(nlohmann::ordered_json& json, const OpisFajla& opis) {
  json = nlohmann::ordered_json{
      {"ime", opis.ime}, {"velicina", opis.velicina}, {"sha256", opis.sha256}};
}

std::vector<std::string> citaj() {
  try {
    // Any exception from the platform read ends as an empty list, which is what keeps citaj from
    // throwing.
    return samo_fajlovi(_procitaj_putanje());
  } catch (...) {
    return {};
  }
}

bool upisi(const std::vector<std::string>& putanje) {
  const auto fajlovi = samo_fajlovi(putanje);
  // Nothing to place: returns before touching the platform, so the clipboard keeps its old
  // content.
  if (fajlovi.empty()) return false;
  try {
    _postavi_putanje(fajlovi);
    return true;
  } catch (const std::exception& e) {
    log_line(std::string("[ostava] upis fajlova nije uspio: ") + e.what());
    return false;
  }
}

OpisFajla opis(const std::string& putanja) {
  const int opened = ::open(putanja.c_str(), O_RDONLY | O_CLOEXEC);
  if (opened < 0) fail("fajl se ne može otvoriti", putanja, errno);
  const FileDescriptor file(opened);

  // Freed by FreeDigest on every exit path, including the throws below.
  const Digest digest(EVP_MD_CTX_new());
  if (!digest || EVP_DigestInit_ex(digest.get(), EVP_sha256(), nullptr) != 1) {
    throw std::runtime_error("SHA-256 nije dostupan");
  }
  std::vector<unsigned char> piece(READ_PIECE);
  std::uint64_t size = 0;  // of the content hashed, so that size and hash always agree
  for (;;) {
    // Reads until end of file; an interrupted read is retried, not treated as an error.
    const ssize_t got = ::read(file.get(), piece.data(), piece.size());
    if (got < 0) {
      if (errno == EINTR) continue;
      fail("fajl se ne može pročitati", putanja, errno);
    }
    if (got == 0) break;
    EVP_DigestUpdate(digest.get(), piece.data(), static_cast<std::size_t>(got));
    size += static_cast<std::uint64_t>(got);
  }
  unsigned char sum[EVP_MAX_MD_SIZE];
  unsigned length = 0;
  EVP_DigestFinal_ex(digest.get(), sum, &length);
  // The name is only the last component, "/tmp/a.txt" gives "a.txt"; SHA-256 yields 32 bytes,
  // hence 64 hex digits.
  return {fs::path(putanja).filename().string(), size, lower_hex(sum, length)};
}

std::vector<std::uint8_t> _hdrop_blok(const std::vector<std::string>& putanje) {
  // Five 32-bit fields, 20 bytes, so the path list starts right after the header, where pFiles
  // points.
  constexpr std::uint32_t HEADER_SIZE = 20;
  std::vector<std::uint8_t> block;
  put_u32(block, HEADER_SIZE);  // pFiles
  put_u32(block, 0);            // pt.x
  put_u32(block, 0);            // pt.y
  put_u32(block, 0);            // fNC
  put_u32(block, 1);            // fWide
  for (const auto& putanja : putanje) {
    // Each path ends with a zero unit and one more zero ends the list; an empty list gives the
    // header plus one zero, 22 bytes.
    for (char16_t unit : clipboard::utf8::to_utf16(putanja)) put_u16(block, unit);
    put_u16(block, 0);
  }
  put_u16(block, 0);
  return block;
}

std::vector<std::uint8_t> _drop_effect_blok() {
  std::vector<std::uint8_t> block;
  // DROPEFFECT_COPY 1 becomes 01 00 00 00.
  put_u32(block, DROPEFFECT_COPY);
  return block;
}

}  // namespace zemrix::ostava_fajlovi
