#include "support/temp_dir.h"

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>

#include "support/run_program.h"

namespace kestrino {
namespace test {

namespace fs = std::filesystem;

TempDir::TempDir() {
  std::random_device seed;
  std::mt19937_64 random(
      seed() ^ static_cast<uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count()));
  const fs::path base = fs::temp_directory_path();
  for (;;) {
    const fs::path candidate = base / ("kestrino-test-" + std::to_string(random()));
    std::error_code error;
    if (fs::create_directory(candidate, error)) {
      path_ = candidate.generic_u8string();
      return;
    }
  }
}

TempDir::~TempDir() {
  std::error_code error;
  // Read-only files left by a test must not keep the directory alive.
  for (auto it = fs::recursive_directory_iterator(path_, error);
       !error && it != fs::recursive_directory_iterator(); it.increment(error)) {
    fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, error);
  }
  fs::remove_all(path_, error);
}

std::string TempDir::Join(const std::string& name) const { return path_ + "/" + name; }

std::string TempDir::Write(const std::string& name, const std::vector<uint8_t>& bytes) const {
  const std::string file = Join(name);
  fs::create_directories(fs::u8path(file).parent_path());
  std::ofstream out(fs::u8path(file), std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
  return file;
}

std::string TempDir::MakeDirectory(const std::string& name) const {
  const std::string directory = Join(name);
  fs::create_directories(fs::u8path(directory));
  return directory;
}

namespace {

// Every test program that makes temporary folders (each one that runs the
// program does) gives the programs it runs a state folder of their own for
// its whole life, so that no journal of a test run reaches the real home.
// The folder may be entered by everybody, as a test may run the program as
// another user.
class PrivateStateFolder {
 public:
  PrivateStateFolder() {
    std::error_code error;
    fs::permissions(fs::u8path(folder_.path()), fs::perms::all, fs::perm_options::add, error);
    SetStateFolderForRuns(folder_.path());
  }

 private:
  TempDir folder_;
};

PrivateStateFolder private_state_folder;

}  // namespace

std::vector<uint8_t> ReadFileBytes(const std::string& path) {
  std::ifstream in(fs::u8path(path), std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace test
}  // namespace kestrino
