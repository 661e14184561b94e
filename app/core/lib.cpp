/*
 * Works out the application's version text and the per-user folders from the environment.
 * PackageInfo turns its three numbers into a dotted text and reads them back from one.
 * from_environment resolves the home folder first, from HOME or else the password database. It
 * then takes the config, data and documents folders from the XDG variables, or builds them under
 * home, and finds the resources folder through the running executable's link.
 */
#include "lib.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <system_error>

namespace lumarion {

namespace fs = std::filesystem;

// ---- identity ----

std::string PackageInfo::version() const {
  return std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(patch);
}

PackageInfo PackageInfo::from_version(std::string_view version) {
  PackageInfo info;
  unsigned* parts[] = {&info.major, &info.minor, &info.patch};
  std::size_t part = 0;
  // Digits build up the current part. Each dot moves on to the next part, and the third dot ends
  // the scan, as does any other character. So "1.12.3-beta" gives 1, 12, 3 and "2" gives 2, 0, 0.
  for (char c : version) {
    if (c == '.') {
      if (++part == 3) break;
    } else if (c >= '0' && c <= '9') {
      *parts[part] = *parts[part] * 10 + static_cast<unsigned>(c - '0');
    } else {
      break;
    }
  }
  return info;
}

// ---- platform folders ----

namespace {

std::optional<fs::path> absolute_env(const char* name) {
  const char* value = std::getenv(name);
  if (!value || value[0] != '/') return std::nullopt;  // relative values are invalid
  return fs::path(value);
}

std::optional<fs::path> home_folder() {
  if (auto home = absolute_env("HOME")) return home;
  struct passwd pw;
  struct passwd* found = nullptr;
  char buffer[4096];
  // getpwuid_r fills buffer with the entry's strings and leaves found null when the user has no
  // entry. A relative home directory counts as unknown too.
  if (::getpwuid_r(::getuid(), &pw, buffer, sizeof buffer, &found) == 0 && found && found->pw_dir &&
      found->pw_dir[0] == '/')
    return fs::path(found->pw_dir);
  return std::nullopt;
}

// The XDG_DOCUMENTS_DIR entry of user-dirs.dirs: "$HOME/..." or an absolute
// path in double quotes.
std::optional<fs::path> user_documents_dir(const fs::path& config_home, const std::optional<fs::path>& home) {
  std::ifstream in(config_home / "user-dirs.dirs");
  std::optional<fs::path> found;
  for (std::string line; std::getline(in, line);) {
    std::string_view rest = line;
    auto skip_space = [&] {
      while (!rest.empty() && (rest.front() == ' ' || rest.front() == '\t')) rest.remove_prefix(1);
    };
    skip_space();
    constexpr std::string_view key = "XDG_DOCUMENTS_DIR";
    // The key must begin the line after blanks, so a line starting with '#' or with another key is
    // skipped.
    if (rest.substr(0, key.size()) != key) continue;
    rest.remove_prefix(key.size());
    skip_space();
    if (rest.empty() || rest.front() != '=') continue;
    rest.remove_prefix(1);
    skip_space();
    if (rest.empty() || rest.front() != '"') continue;
    rest.remove_prefix(1);
    std::size_t close = rest.find('"');
    if (close == std::string_view::npos) continue;
    std::string_view value = rest.substr(0, close);
    std::string path;
    if (value.substr(0, 5) == "$HOME") {
      value.remove_prefix(5);
      // "$HOME" must be followed by nothing or a slash, so "$HOMEX/Docs" is skipped. With no home
      // known, such an entry cannot be resolved and is skipped as well.
      if (!value.empty() && value.front() != '/') continue;
      if (!home) continue;
      path = home->string() + std::string(value);
    } else if (!value.empty() && value.front() == '/') {
      path = std::string(value);
    } else {
      continue;
    }
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    found = fs::path(path);  // the last entry wins
  }
  return found;
}

}  // namespace

PlatformFolders PlatformFolders::from_environment() {
  PlatformFolders folders;
  auto home = home_folder();
  folders.config_home = absolute_env("XDG_CONFIG_HOME");
  if (!folders.config_home && home) folders.config_home = *home / ".config";
  folders.data_home = absolute_env("XDG_DATA_HOME");
  if (!folders.data_home && home) folders.data_home = *home / ".local" / "share";
  // user-dirs.dirs is only consulted when config_home is known; otherwise, or when it has no
  // usable entry, ~/Documents is used.
  if (folders.config_home) folders.documents = user_documents_dir(*folders.config_home, home);
  if (!folders.documents && home) folders.documents = *home / "Documents";
  std::error_code ec;
  // When the link cannot be read, resources_base stays empty.
  fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  if (!ec && exe.has_parent_path()) folders.resources_base = exe.parent_path();
  return folders;
}

}  // namespace lumarion
