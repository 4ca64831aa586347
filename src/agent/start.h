// The program's entry: the order of start-up, console mode.
#pragma once

#include <string>
#include <vector>

namespace zemrix::agent {

// Runs the program with `args` (without the program name); returns the exit status.
int main(const std::string& program, const std::vector<std::string>& args);

}  // namespace zemrix::agent
