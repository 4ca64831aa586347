// What must survive restarts of the agent on this computer: the Zemrix ID, the link
// secret, the account key derived from it, the unattended-access password (only as a
// salted PBKDF2 record), the folder for received files and the accepted pairing code.
//
// Everything lives in `agent_config.json` in the settings directory. Nothing is kept in
// memory: every call reads the file, every change rewrites it whole (atomically, mode
// 0600). A missing, unreadable or unparsable file counts as empty. A failed write throws
// (std::filesystem::filesystem_error or std::runtime_error) and leaves the file as it was.
// There is no lock: concurrent changes from threads or processes are last-writer-wins.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace zemrix::identity {

inline constexpr int PBKDF2_ROUNDS = 200000;

// HMAC message of the account key. Never change it: computers rely on their account key
// staying the same in every version.
inline constexpr std::string_view ACCOUNT_KEY_LABEL = "zemrix-racunar-nalog-v1";

// The Zemrix ID: nine decimal digits, the first not 0. Created (and the file written) on
// first need or when the stored value is not nine ASCII digits. `pretty` gives three
// groups of three digits separated by single spaces ("123 456 789").
std::string agent_id(bool pretty = false);

// The link secret: 64 lowercase hex digits (32 random bytes), created on first need. Any
// non-empty stored text is returned unchanged.
std::string link_secret();

// HMAC-SHA256 keyed with the link secret's bytes over ACCOUNT_KEY_LABEL, as 64 lowercase
// hex digits; the same at every start. Throws std::runtime_error when the stored link
// secret is not valid hexadecimal.
std::string kljuc_naloga_racunara();

// A non-empty password stores a fresh 16-byte salt and the PBKDF2-HMAC-SHA256 result
// (PBKDF2_ROUNDS, 32 bytes); an empty value or nothing removes the record.
void set_unattended_password(std::optional<std::string> password);

// True when a password record exists, whatever it holds.
bool has_unattended_password();

// True only when a usable record exists and `candidate` (non-empty) matches it; costs
// PBKDF2_ROUNDS iterations. A record with a missing or non-hex salt or hash never matches.
bool check_unattended_password(std::string_view candidate);

// The stored folder for received files without surrounding white space, or "" when none
// (absent or blank). Neither tested nor created here.
std::string download_dir();

// A non-empty path is stored; an empty one removes the setting. Throws when the path is
// not valid UTF-8 (the file is JSON text); the file is then unchanged.
void set_download_dir(std::string path);

// The pairing code the directory server has already accepted, or nothing.
std::optional<std::string> paired_token();
void set_paired_token(std::string token);

// The settings directory, fixed at first use: in a packaged build `zemrix-agent` under
// $XDG_CONFIG_HOME, else under ~/.config (created with its parents); in a development
// run the program's own folder.
std::filesystem::path _persistent_dir();

// `agent_config.json` in the settings directory.
std::filesystem::path settings_path();

// Tests only: makes `dir` the settings directory from now on, so no real file is touched.
void _use_settings_dir_for_tests(std::filesystem::path dir);

}  // namespace zemrix::identity
