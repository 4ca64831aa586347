// Program-wide constants of the agent.
#pragma once

#include <array>
#include <chrono>
#include <string_view>

namespace zemrix::agent {

inline constexpr std::string_view VERSION = "3.1.19";
inline constexpr int MAX_FRAMES_IN_FLIGHT = 4;
inline constexpr std::chrono::seconds REQUEST_TIMEOUT{60};
inline constexpr std::array<std::string_view, 4> FEATURES = {"screen", "control", "files", "clipboard"};
inline constexpr std::string_view VIEWER_PAGE = "viewer.html";

// The directory server used when neither the command line, ZEMRIX_DIRECTORY nor
// zemrix.cfg names one.
inline constexpr std::string_view BUILTIN_DIRECTORY_URL = "https://direktorijum.zemrix.me";

}  // namespace zemrix::agent
