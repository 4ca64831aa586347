// Copied files on X11: the CLIPBOARD targets of the file managers,
// "x-special/gnome-copied-files" ("copy" and one file URI per line) and "text/uri-list"
// (one URI per CRLF-terminated line).
#include <unistd.h>

#include <climits>
#include <filesystem>
#include <optional>
#include <string_view>

#include "clipboard/x11_selection.h"
#include "common/text.h"
#include "ostava_fajlovi/platform.h"

namespace zemrix::ostava_fajlovi {
namespace {

namespace x11 = clipboard::x11;

constexpr const char* GNOME_COPIED_FILES = "x-special/gnome-copied-files";
constexpr const char* URI_LIST = "text/uri-list";
// Room for thousands of URIs; a longer list is read this far, whole lines only.
constexpr std::size_t LIST_READ_LIMIT = 1 << 20;

bool unreserved(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
         c == '-' || c == '.' || c == '_' || c == '~';
}

bool same_letters(std::string_view a, std::string_view b) { return ascii_lower(a) == ascii_lower(b); }

bool this_host(std::string_view host) {
  if (host.empty() || same_letters(host, "localhost")) return true;
  char name[HOST_NAME_MAX + 1] = {};
  return ::gethostname(name, sizeof name - 1) == 0 && same_letters(host, name);
}

std::string file_uri(const std::string& path) {
  static constexpr char DIGITS[] = "0123456789ABCDEF";
  std::string uri = "file://";
  for (char c : std::filesystem::absolute(path).string()) {
    const auto byte = static_cast<unsigned char>(c);
    if (unreserved(byte) || byte == '/') {
      uri += c;
    } else {
      uri += '%';
      uri += DIGITS[byte >> 4];
      uri += DIGITS[byte & 0x0F];
    }
  }
  return uri;
}

// The local path a "file:" URI names; nothing for other URIs, other hosts and malformed
// escapes.
std::optional<std::string> path_of(std::string_view uri) {
  if (uri.size() < 5 || !same_letters(uri.substr(0, 5), "file:")) return std::nullopt;
  std::string_view rest = uri.substr(5);
  if (rest.substr(0, 2) == "//") {
    const auto path_start = rest.find('/', 2);
    if (path_start == std::string_view::npos || !this_host(rest.substr(2, path_start - 2))) {
      return std::nullopt;
    }
    rest = rest.substr(path_start);
  }
  if (rest.empty() || rest[0] != '/') return std::nullopt;
  rest = rest.substr(0, rest.find_first_of("?#"));

  std::string path;
  for (std::size_t i = 0; i < rest.size(); ++i) {
    if (rest[i] != '%') {
      path += rest[i];
      continue;
    }
    const int high = i + 2 < rest.size() ? hex_value(rest[i + 1]) : -1;
    const int low = high >= 0 ? hex_value(rest[i + 2]) : -1;
    if (low < 0 || (high == 0 && low == 0)) return std::nullopt;
    path += static_cast<char>(high * 16 + low);
    i += 2;
  }
  return path;
}

// The paths in a list of URIs, one a line (LF or CRLF), where "#" starts a comment line
// and a first line "copy" or "cut" says what the file manager's paste would do.
std::vector<std::string> paths_in(std::string_view list, bool truncated) {
  if (truncated) list = list.substr(0, list.rfind('\n') + 1);  // whole lines only
  std::vector<std::string> paths;
  bool first = true;
  while (!list.empty()) {
    const auto end = list.find('\n');
    std::string_view line = list.substr(0, end);
    list = end == std::string_view::npos ? std::string_view() : list.substr(end + 1);
    while (!line.empty() && (line.back() == '\r' || line.back() == '\0')) line.remove_suffix(1);
    const bool verb = first && (line == "copy" || line == "cut");
    first = false;
    if (line.empty() || line[0] == '#' || verb) continue;
    if (auto path = path_of(line)) paths.push_back(std::move(*path));
  }
  return paths;
}

}  // namespace

std::vector<std::string> _procitaj_putanje() {
  // A list is only one when it comes typed as what was asked for.
  const auto content = x11::read({GNOME_COPIED_FILES, URI_LIST}, LIST_READ_LIMIT,
                                 [](const x11::Content& c) { return c.type == c.target; });
  if (!content) return {};
  return paths_in(content->data, content->truncated);
}

void _postavi_putanje(const std::vector<std::string>& fajlovi) {
  std::string copied = "copy";
  std::string uri_list;
  for (const auto& fajl : fajlovi) {
    const std::string uri = file_uri(fajl);
    copied += "\n" + uri;
    uri_list += uri + "\r\n";
  }
  x11::own({
      {GNOME_COPIED_FILES, GNOME_COPIED_FILES, copied},
      {URI_LIST, URI_LIST, uri_list},
  });
}

}  // namespace zemrix::ostava_fajlovi
