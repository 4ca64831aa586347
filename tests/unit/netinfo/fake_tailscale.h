// A stand-in for the Tailscale command-line tool: a shell script named `tailscale` in a
// private temporary folder that is put first on PATH for the life of the object.
#pragma once

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>

namespace zemrix::testing {

class TempDir {
 public:
  TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "zemrix-test-XXXXXX").string();
    if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

inline void write_file(const std::filesystem::path& path, const std::string& content) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << content;
  if (!out.flush()) throw std::runtime_error("cannot write " + path.string());
}

inline std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Sets PATH for the life of the object and restores the old value afterwards.
class ScopedPath {
 public:
  explicit ScopedPath(const std::string& value) {
    if (const char* old = std::getenv("PATH")) old_ = old;
    setenv("PATH", value.c_str(), 1);
  }
  ScopedPath(const ScopedPath&) = delete;
  ScopedPath& operator=(const ScopedPath&) = delete;
  ~ScopedPath() {
    if (old_) {
      setenv("PATH", old_->c_str(), 1);
    } else {
      unsetenv("PATH");
    }
  }

 private:
  std::optional<std::string> old_;
};

// Each subcommand (the script's first argument) runs a shell snippet; a subcommand
// without one exits with status 1. `prints` makes a subcommand print fixed text (kept in
// a file beside the script, so no quoting is involved) and succeed.
class FakeTailscale {
 public:
  FakeTailscale() : bin_(dir_.path() / "bin"), path_(bin_.string() + ":/usr/bin:/bin") {
    std::filesystem::create_directories(bin_);
    write_script();
  }

  void prints(const std::string& subcommand, const std::string& output) {
    const auto file = dir_.path() / (subcommand + ".out");
    write_file(file, output);
    runs(subcommand, "cat '" + file.string() + "'; exit 0");
  }
  void fails(const std::string& subcommand) { runs(subcommand, "exit 1"); }
  void runs(const std::string& subcommand, const std::string& shell) {
    snippets_[subcommand] = shell;
    write_script();
  }

  // Removes the tool and leaves only its (now empty) folder on PATH, so that no
  // `tailscale` installed on this computer is found either.
  void uninstall() {
    std::filesystem::remove(tool());
    setenv("PATH", bin_.string().c_str(), 1);
  }

  const std::filesystem::path& dir() const { return dir_.path(); }
  std::filesystem::path tool() const { return bin_ / "tailscale"; }

 private:
  void write_script() {
    std::string script = "#!/bin/sh\ncase \"$1\" in\n";
    for (const auto& [subcommand, shell] : snippets_) {
      script += "  " + subcommand + ")\n    " + shell + "\n    ;;\n";
    }
    script += "esac\nexit 1\n";
    write_file(tool(), script);
    ::chmod(tool().c_str(), 0755);
  }

  TempDir dir_;
  std::filesystem::path bin_;
  ScopedPath path_;
  std::map<std::string, std::string> snippets_;
};

}  // namespace zemrix::testing
