#ifndef KESTRINO_TESTS_SUPPORT_MIXED_FOLDER_H_
#define KESTRINO_TESTS_SUPPORT_MIXED_FOLDER_H_

#include <cstddef>
#include <string>
#include <vector>

#include "support/fake_platform.h"

namespace kestrino {
namespace test {

// A directory whose reading warns twice before it finds the model.
std::vector<uint8_t> FaultyDirectory(const std::string& model);

// Fills /p with both directions, already, another camera, a refused write
// (read-only), warnings, no TIFF, two names of one file (/p/g.nef is a link
// to /p/a.nef), and the model in every field type of both byte orders (in
// every `every`-th of those cases only, where given). Returns the paths of
// the files, the link among them.
std::vector<std::string> AddMixedFolder(FakePlatform* fake, size_t every = 1);

}  // namespace test
}  // namespace kestrino

#endif  // KESTRINO_TESTS_SUPPORT_MIXED_FOLDER_H_
