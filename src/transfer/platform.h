// The platform's side of the inbox.
#pragma once

#include <filesystem>

namespace zemrix::transfer {

// The home directory whose `Downloads` holds the default inbox: the home of the user at
// the console when the agent runs as a system service (Windows), else the current
// user's home.
std::filesystem::path console_user_home();

}  // namespace zemrix::transfer
