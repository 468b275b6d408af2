#ifndef KESTRINO_TESTS_SUPPORT_TEMP_DIR_H_
#define KESTRINO_TESTS_SUPPORT_TEMP_DIR_H_

#include <cstdint>
#include <string>
#include <vector>

namespace kestrino {
namespace test {

// A fresh directory under the system's temporary directory, removed with
// everything in it when the object goes. Paths use '/' on every platform and
// are UTF-8, the program's own form.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return path_; }
  // path() + "/" + name.
  std::string Join(const std::string& name) const;
  // Writes a file (and any directories above it); returns its path.
  std::string Write(const std::string& name, const std::vector<uint8_t>& bytes) const;
  std::string MakeDirectory(const std::string& name) const;

 private:
  std::string path_;
};

std::vector<uint8_t> ReadFileBytes(const std::string& path);

}  // namespace test
}  // namespace kestrino

#endif  // KESTRINO_TESTS_SUPPORT_TEMP_DIR_H_
