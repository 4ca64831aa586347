// A private temporary folder for each test: its own settings directory (so the download
// folder setting is the test's) and its own HOME (so the default inbox never touches the
// real one).
#pragma once

#include "identity/identity.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

namespace zemrix::transfer_test {

namespace fs = std::filesystem;

inline std::string read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

inline void write_text(const fs::path& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

// The names of the entries of `folder`, sorted; empty when it does not exist.
inline std::vector<std::string> entries(const fs::path& folder) {
  std::vector<std::string> names;
  std::error_code ignored;
  for (const auto& entry : fs::directory_iterator(folder, ignored)) names.push_back(entry.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

class TempHome : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "transfer-test-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    root_ = pattern;
    fs::create_directories(root_ / "settings");
    fs::create_directories(root_ / "home");
    identity::_use_settings_dir_for_tests(root_ / "settings");
    if (const char* home = std::getenv("HOME")) saved_home_ = home;
    setenv("HOME", (root_ / "home").c_str(), 1);
  }

  void TearDown() override {
    if (saved_home_)
      setenv("HOME", saved_home_->c_str(), 1);
    else
      unsetenv("HOME");
    std::error_code ignored;
    fs::remove_all(root_, ignored);
  }

  fs::path default_inbox() const { return root_ / "home" / "Downloads" / "Zemrix"; }

  fs::path root_;
  std::optional<std::string> saved_home_;
};

}  // namespace zemrix::transfer_test
