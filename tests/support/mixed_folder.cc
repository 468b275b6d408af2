/*
 * Fills the fake folder /p with seven fixed names, one outcome each, then with files taken from
 * ModelValueCases, and lists the paths in the order they were added.
 */
#include "support/mixed_folder.h"

#include "support/model_value_cases.h"
#include "support/tiff_builder.h"

namespace kestrino {
namespace test {

std::vector<uint8_t> FaultyDirectory(const std::string& model) {
  TiffBuilder b(ByteOrder::kBig);
  b.Header(8).Directory(
      8, {b.Shorts(274, {1}), b.Raw(0xA1, 7, 64, {}).Unstored(90000), b.Ascii(272, model, 20)}, 0,
      5);
  return b.bytes();
}

std::vector<std::string> AddMixedFolder(FakePlatform* fake, size_t every) {
  std::vector<std::string> paths = {"/p/a.nef", "/p/b.nef", "/p/c.nef", "/p/d.nef",
                                    "/p/e.nef", "/p/f.nef", "/p/g.nef"};
  fake->AddFile("/p/a.nef", CameraLikeNef(ByteOrder::kBig, "NIKON D3"));
  fake->AddFile("/p/b.nef", CameraLikeNef(ByteOrder::kLittle, "NIKON D700"));
  fake->AddFile("/p/c.nef", CameraLikeNef(ByteOrder::kBig, "NIKON D4"));
  fake->AddFile("/p/d.nef", CameraLikeNef(ByteOrder::kLittle, "NIKON D3")).read_only = true;
  fake->AddFile("/p/e.nef", FaultyDirectory("NIKON D3"));
  fake->AddFile("/p/f.nef", {'n', 'o', 't', ' ', 'a', ' ', 'T', 'I', 'F', 'F'});
  fake->AddLink("/p/g.nef", "/p/a.nef");
  size_t n = 0;
  size_t seen = 0;
  for (const ModelValueCase& c : ModelValueCases()) {
    // Only whole values without a mode word pass, which is 60 cases.
    if (c.shape != ValueShape::kWhole || !c.mode_word.empty()) continue;
    // Counts just the cases that passed above: with `every` 3, the 1st, 4th and 7th are kept. It
    // must not be 0.
    if (seen++ % every != 0) continue;
    // Starting at 10 keeps the numbers two digits long (v10 to v69 at most), so the list stays in
    // byte order.
    const std::string path = "/p/v" + std::to_string(10 + n++) + ".nef";
    fake->AddFile(path, c.file);
    paths.push_back(path);
  }
  return paths;
}

}  // namespace test
}  // namespace kestrino
