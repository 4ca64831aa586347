// Name cleaning and non-clashing paths.
#include "transfer/transfer.h"

#include "common/text.h"
#include "common/utf8.h"

#include <openssl/evp.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>

namespace zemrix::transfer {

namespace fs = std::filesystem;

namespace {

size_t utf8_length(char32_t c) { return c < 0x80 ? 1 : c < 0x800 ? 2 : c < 0x10000 ? 3 : 4; }

// White space as Unicode counts it (the separators and the ASCII/C1 spacing controls).
bool is_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || (c >= 0x1C && c <= 0x20) || c == 0x85 || c == 0xA0 ||
         c == 0x1680 || (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 ||
         c == 0x202F || c == 0x205F || c == 0x3000;
}

bool is_unsafe(char32_t c) { return c < 0x80 && _UNSAFE.find(static_cast<char>(c)) != std::string_view::npos; }

// True when anything at all is at `path`, a link included (the link itself is looked at,
// never what it points to). An error other than "not there" counts as free: creating the
// file then reports the real reason.
bool taken(const fs::path& path) {
  struct stat info;
  return ::lstat(path.c_str(), &info) == 0;
}

std::string md5_prefix(std::string_view name) {
  std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
  unsigned int size = 0;
  if (EVP_Digest(name.data(), name.size(), digest.data(), &size, EVP_md5(), nullptr) != 1)
    throw std::runtime_error("MD5 nije dostupan");
  return lower_hex(digest.data(), 3);
}

}  // namespace

std::string safe_name(std::string_view name) {
  std::u32string chars = utf8::decode_lossy(name);
  const auto first = std::find_if_not(chars.begin(), chars.end(), is_space);
  const auto last = std::find_if_not(chars.rbegin(), std::make_reverse_iterator(first), is_space).base();
  chars = std::u32string(first, last);
  std::replace_if(chars.begin(), chars.end(), is_unsafe, U'_');
  const auto kept = std::find_if(chars.begin(), chars.end(), [](char32_t c) { return c != U'.' && c != U' '; });
  chars.erase(chars.begin(), kept);
  if (chars.empty()) return "fajl";

  std::string out;
  size_t count = 0;
  for (char32_t c : chars) {
    if (count == NAME_MAX_CHARS || out.size() + utf8_length(c) > NAME_MAX_BYTES) break;
    utf8::append(out, c);
    ++count;
  }
  return out;
}

fs::path unique_path(const fs::path& folder, std::string_view name) {
  const fs::path direct = folder / std::string(name);
  if (!taken(direct)) return direct;

  const size_t dot = name.rfind('.');
  const std::string_view stem = dot == std::string_view::npos ? name : name.substr(0, dot);
  const std::string_view suffix = dot == std::string_view::npos ? std::string_view() : name.substr(dot);
  auto numbered = [&](std::string_view base, unsigned n) {
    return folder / (std::string(base) + " (" + std::to_string(n) + ")" + std::string(suffix));
  };
  for (unsigned n = 2; n <= 999; ++n)
    if (fs::path candidate = numbered(stem, n); !taken(candidate)) return candidate;

  // Every numbered name is in use: a name marked with the name's MD5, and numbers after
  // that, so the answer is still a free path.
  const std::string marked = std::string(stem) + " (" + md5_prefix(name) + ")";
  if (fs::path candidate = folder / (marked + std::string(suffix)); !taken(candidate)) return candidate;
  for (unsigned n = 2;; ++n)
    if (fs::path candidate = numbered(marked, n); !taken(candidate)) return candidate;
}

}  // namespace zemrix::transfer
