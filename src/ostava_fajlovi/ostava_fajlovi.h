// Copied files on the clipboard: reading the list that a file manager's Copy puts
// there, placing received files there as if they had been copied on this computer, and
// describing a file before it is sent. Only regular files take part, at most
// MAX_FAJLOVA at a time. Every function may be called from any thread, also at once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace zemrix::ostava_fajlovi {

// The most files read or placed at a time.
inline constexpr std::size_t MAX_FAJLOVA = 50;

// The description of a file that is about to be sent.
struct OpisFajla {
  std::string ime;             // the last component of the file's path
  std::uint64_t velicina = 0;  // size in bytes
  std::string sha256;          // SHA-256 of the content, 64 lower-case hexadecimal digits

  bool operator==(const OpisFajla&) const = default;
};

// The object {"ime", "velicina", "sha256"}, keys in this order.
void to_json(nlohmann::ordered_json& json, const OpisFajla& opis);

// Full paths of the files copied to the clipboard, in their order: existing regular
// files only, the first MAX_FAJLOVA of them. Empty when the clipboard holds no file list
// (text, a picture, nothing), when its owner does not answer within about 0.4 seconds,
// or when it cannot be read at all. Never throws.
std::vector<std::string> citaj();

// Places the existing regular files among `putanje` (the first MAX_FAJLOVA, in order) on
// the clipboard as copied files, for a file manager's Paste. Returns true when placed;
// false, leaving the clipboard as it was, when no path names a regular file; false
// after the line "[ostava] upis fajlova nije uspio: ..." when placing failed.
bool upisi(const std::vector<std::string>& putanje);

// Reads the file (in pieces of 1 MiB) and describes it. Throws
// std::filesystem::filesystem_error when it cannot be opened or read.
OpisFajla opis(const std::string& putanja);

// The Windows clipboard's name for the format that says what a paste of files does, and
// its value for "copy the files" (DROPEFFECT_COPY).
inline constexpr std::string_view FORMAT_DROP_EFFECT = "Preferred DropEffect";
inline constexpr std::uint32_t DROPEFFECT_COPY = 1;

// The CF_HDROP block of the Windows clipboard: a DROPFILES header (pFiles 20, pt 0,0,
// fNC 0, fWide 1; 32-bit little-endian fields) followed by every path in UTF-16LE with
// its terminating zero, and one more zero after the last.
std::vector<std::uint8_t> _hdrop_blok(const std::vector<std::string>& putanje);

// The 4 bytes of FORMAT_DROP_EFFECT: DROPEFFECT_COPY, little-endian.
std::vector<std::uint8_t> _drop_effect_blok();

}  // namespace zemrix::ostava_fajlovi
