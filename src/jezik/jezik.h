// Language of the texts shown outside the desktop window (tray menu, notifications,
// chat window): Montenegrin ("me", the texts as written) or English ("en").
//
// The choice is stored where every process of the program reads it: on Linux the file
// ~/.config/zemrix/jezik.txt holding just the code. All calls are thread-safe.
#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace zemrix::jezik {

// English text of every Montenegrin text that has one. "{}" marks a slot the caller
// fills after translation, left to right. Matched exactly, diacritics included.
extern const std::map<std::string_view, std::string_view, std::less<>> EN;

// The stored choice, "me" or "en" (trimmed, lower-cased), or nothing when none is stored,
// it cannot be read, or it is another value. Reads the store on every call.
std::optional<std::string> zapamcen();

// The language in force, "me" or "en" ("me" when nothing valid is stored). Reads the
// store at most once per 2 seconds; a choice made by another process shows within that.
std::string jezik();

// Stores the choice `j` (trimmed, lower-cased) and makes it the language in force at
// once. Returns false, writing nothing, when it is not "me" or "en"; returns false and
// prints "[jezik] nije upisan: ..." when the store cannot be written.
bool postavi(std::optional<std::string> j);

// The text to show for `tekst`: its English text when English is in force and EN has
// one, otherwise `tekst` unchanged. Never empty for a non-empty `tekst`.
std::string tr(std::string_view tekst);

// Tests only: the clock the cache uses (nullptr restores the steady clock), and
// forgetting the cached language.
using Clock = std::function<std::chrono::steady_clock::time_point()>;
void _use_clock_for_tests(Clock clock);
void _reset_cache_for_tests();

}  // namespace zemrix::jezik
