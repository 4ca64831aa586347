// Storage of files that visitors send to this computer: the inbox folder, name cleaning,
// paths that never clash with an existing entry, and `IncomingFile`, one file being
// received with its size limit and SHA-256 check. Also the few constants of files sent
// the other way (piece size and the tag in front of every piece).
//
// Texts of failures are meant for the visitor and are sent as they are.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

namespace zemrix::transfer {

// Size of each piece of file data sent to the visitor.
inline constexpr std::size_t CHUNK = 262144;

// Largest file received or sent; a file of exactly this size is allowed.
inline constexpr std::int64_t MAX_SIZE = 2147483648LL;

// Characters that never appear in a stored name: < > : " / \ | ? * and the control
// characters U+0000 to U+001F.
inline constexpr std::string_view _UNSAFE{
    "<>:\"/\\|?*"
    "\x00\x01\x02\x03\x04\x05\x06\x07\x08\x09\x0a\x0b\x0c\x0d\x0e\x0f"
    "\x10\x11\x12\x13\x14\x15\x16\x17\x18\x19\x1a\x1b\x1c\x1d\x1e\x1f",
    41};

// The 4 bytes in front of every piece of file data sent to the visitor.
inline constexpr std::string_view FAJL_OZNAKA{"ZMF\x01", 4};

// Longest stored name: at most 180 characters (Unicode code points) and, because Linux
// file systems hold at most 255 bytes per name, at most 200 bytes of UTF-8, which leaves
// room for what `unique_path` adds.
inline constexpr std::size_t NAME_MAX_CHARS = 180;
inline constexpr std::size_t NAME_MAX_BYTES = 200;

// A failure that the visitor is told about (`file_error`): the size limit, or a folder or
// file that cannot be created. `what()` is the Montenegrin text to send.
class TransferError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The inbox, worked out anew at every call and created with its parents when missing:
// the download folder of the settings when one is set and can be used, else `Zemrix` in
// `Downloads` of the home directory. Throws TransferError when the latter cannot be
// created or is not a folder.
std::filesystem::path inbox();

// The name under which a file called `name` (UTF-8) is stored: surrounding white space
// removed, every _UNSAFE character replaced with "_", leading dots and blanks removed,
// "fajl" when nothing is left, then cut to NAME_MAX_CHARS characters and NAME_MAX_BYTES
// bytes without splitting a character. Bytes that are not UTF-8 become U+FFFD. The result
// always names an entry directly inside a folder and never begins with a dot.
std::string safe_name(std::string_view name);

// A path in `folder` for `name` (a cleaned name, see safe_name) at which nothing exists
// yet (a link, even a broken one, counts as existing): the name itself, else
// "{stem} ({n}){suffix}" for n from 2 to 999 (the suffix is the last dot and what follows
// it), else "{stem} ({md5}){suffix}" with the first 6 hex digits of the MD5 of the name,
// else that form with " (2)", " (3)", ... added to its stem. Only looks; another process
// may still take the path before it is used, so a file is created there exclusively
// (IncomingFile does).
std::filesystem::path unique_path(const std::filesystem::path& folder, std::string_view name);

// One file being received into the inbox. Lives on one thread (the session's event loop);
// not safe to share between threads. Only a successful finish() leaves a file on disk:
// destroying an unfinished IncomingFile deletes its file like abort().
class IncomingFile {
 public:
  // Creates the file in the inbox under the non-clashing path of the cleaned name,
  // exclusively (never replacing an entry and never following a link; when another
  // process takes the path first, the next free path is tried). `size` is the announced
  // size in bytes; `sha256` the announced digest as text, where nothing or an empty text
  // means no check. Throws TransferError with "Fajl je veci od dozvoljenih 2048 MB" when
  // `size` is above MAX_SIZE (nothing is created then), or with a text naming the folder
  // or file and the system's reason when they cannot be created.
  IncomingFile(std::string_view name, std::int64_t size, std::optional<std::string> sha256);
  ~IncomingFile();
  IncomingFile(const IncomingFile&) = delete;
  IncomingFile& operator=(const IncomingFile&) = delete;

  // Appends `bytes` when they fit into the announced size and returns nothing. When
  // received() plus the piece would exceed the announced size, writes nothing of it and
  // returns "Stiglo je vise bajtova nego sto je najavljeno" (the file stays open; the
  // caller aborts it). Throws std::system_error when the disk write fails, and
  // std::logic_error after finish() or abort().
  std::optional<std::string> write(std::string_view bytes);

  // Closes the file and checks it. Returns nothing when it holds exactly the announced
  // size and, when a digest was announced, its lowercase hex SHA-256 equals that text
  // exactly; the file stays. Otherwise deletes it and returns "Prekinut prenos: {received}
  // od {expected} bajtova" or "Kontrolna suma se ne poklapa - fajl je ostecen". Throws
  // std::system_error (after deleting the file) when closing reports a write failure, and
  // std::logic_error when called twice or after abort().
  std::optional<std::string> finish();

  // Closes and deletes the file while it is being received; a file already gone is fine.
  // Does nothing after finish() or a previous abort(). Never throws.
  void abort() noexcept;

  // The full stored path; its last component is the stored name.
  const std::filesystem::path& path() const { return path_; }
  std::string name() const { return path_.filename().string(); }
  std::int64_t expected() const { return expected_; }
  const std::optional<std::string>& expected_sha() const { return expected_sha_; }
  std::int64_t received() const { return received_; }

 private:
  struct Digest;

  // The problem of a closed file, or nothing when it is complete and intact.
  std::optional<std::string> check();

  std::filesystem::path path_;
  std::int64_t expected_;
  std::optional<std::string> expected_sha_;
  std::int64_t received_ = 0;
  std::unique_ptr<Digest> digest_;
  int fd_ = -1;
  bool open_ = false;  // between construction and finish()/abort()
};

// An integer read from a visitor's message: a JSON number (its fraction cut off toward
// zero) or a text holding a whole number (surrounding white space, an optional sign and
// decimal digits). Values beyond the 64-bit range are clamped to it, so a huge size still
// counts as too large.
struct IntegerReading {
  enum class Status {
    ok,
    not_whole_number,  // a text that holds no whole number; `problem` tells the visitor
    wrong_kind,        // null, a bool, an array or an object: the message is unusable
  };
  Status status = Status::ok;
  std::int64_t value = 0;  // when ok
  std::string problem;     // when not_whole_number: "Velicina fajla nije cio broj"

  bool ok() const { return status == Status::ok; }
};

IntegerReading read_integer(const nlohmann::json& value);
IntegerReading read_integer(const nlohmann::ordered_json& value);

// The field `key` of `message` read as above; a missing field reads as 0. A message that
// is not an object reads as wrong_kind.
IntegerReading read_integer(const nlohmann::json& message, std::string_view key);
IntegerReading read_integer(const nlohmann::ordered_json& message, std::string_view key);

}  // namespace zemrix::transfer
