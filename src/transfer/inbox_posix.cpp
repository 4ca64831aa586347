// On POSIX systems the agent always runs as the user at the screen, so the console user's
// home is the current home.
#include "transfer/platform.h"

#include "common/paths.h"

namespace zemrix::transfer {

std::filesystem::path console_user_home() { return paths::home_dir(); }

}  // namespace zemrix::transfer
