// Starting the program the everyday ways: names a shell expanded from an
// unquoted pattern, and a console that closes with the program.

#include "driver/start_help.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/fake_platform.h"
#include "support/run_main.h"
#include "support/tiff_builder.h"

namespace kestrino {
namespace {

using test::ByteOrder;
using test::FakePlatform;
using test::RunMain;

const char kUsage[] = "Kestrino filename [D3 | D700]\n";

std::string Hint(int names, const std::string& example) {
  return "kestrino: " + std::to_string(names) +
         " names where one is expected: the shell expanded a pattern. Quote it, so that Kestrino "
         "expands it: " +
         example + "\n";
}

// Two and ten names as a shell hands them on, with and without a mode word,
// and after an option: the usage line and status as ever, the hint on
// standard error, with the first name's folder and extension. Nothing is
// read or written.
TEST(ExpandedPatternHintTest, ShellExpandedNamesGetTheUsageLineAndTheHint) {
  struct Case {
    int names;
    std::vector<std::string> before;
    std::vector<std::string> after;
    std::string example;
  };
  for (const Case& c : {
           Case{2, {}, {}, "kestrino 'photos/*.NEF'"},
           Case{2, {}, {"D700"}, "kestrino 'photos/*.NEF' D700"},
           Case{10, {}, {"d3"}, "kestrino 'photos/*.NEF' d3"},
           Case{10, {"--jobs", "2"}, {}, "kestrino 'photos/*.NEF'"},
           Case{10, {"--json"}, {"D700"}, "kestrino 'photos/*.NEF' D700"},
       }) {
    FakePlatform fake;
    std::vector<std::string> args = c.before;
    for (int i = 0; i < c.names; ++i) {
      const std::string path = "photos/DSC_000" + std::to_string(i) + ".NEF";
      fake.AddFile("/cwd/" + path, test::CameraLikeNef(ByteOrder::kBig, "NIKON D3"));
      args.push_back(path);
    }
    args.insert(args.end(), c.after.begin(), c.after.end());
    const test::MainRun run = RunMain(&fake, args);
    const bool json = !c.before.empty() && c.before[0] == "--json";
    // Two names without a mode word read as a name and a bad mode word: the
    // name is examined and reported, as ever, and nothing changed.
    const std::string examined =
        c.names == 2 && c.after.empty() ? "photos/DSC_0000.NEF Already D3\n" : "";
    EXPECT_EQ((json ? "" : kUsage) + examined, run.out) << c.example;
    EXPECT_EQ(-1, run.status) << c.example;
    EXPECT_EQ((json ? kUsage : "") + Hint(c.names, c.example), run.err) << c.example;
    EXPECT_TRUE(fake.patch_log.empty()) << c.example;
  }
}

// A wrong count whose arguments are not two names ending in ".nef" gets the
// usage line alone; so does every right count.
TEST(ExpandedPatternHintTest, OtherWrongCountsGetNoHint) {
  for (const std::vector<std::string>& args : {
           std::vector<std::string>{},
           {"a", "b", "c"},
           {"a.nef", "b.tif", "c.jpg"},
           {"D700", "a.nef", "b.nef"},  // the first is no name
           {"a.nef", "D700"},
           {"a.nef"},
       }) {
    FakePlatform fake;
    fake.AddFile("/cwd/a.nef", test::CameraLikeNef(ByteOrder::kBig, "NIKON D3"));
    EXPECT_EQ("", RunMain(&fake, args).err) << args.size();
  }
}

// The folder is the first name's as typed; a quote in it stays one word for
// the shell.
TEST(ExpandedPatternHintTest, ExampleKeepsTheFolderAsOneShellWord) {
  FakePlatform fake;
  std::string names[] = {"/it's here/a.nef", "/it's here/b.nef", "D3"};
  char* argv[] = {nullptr, &names[0][0], &names[1][0], &names[2][0]};
  EXPECT_EQ(Hint(2, "kestrino '/it'\\''s here/*.nef' D3"),
            ExpandedPatternHint(fake.platform().directory, 4, argv));
}

// Only a console that closes with the program, and that both streams lead
// to, is kept open until Enter.
TEST(CloseWaitTest, OnlyAnOwnConsoleWithBothStreamsOnItWaits) {
  for (int bits = 0; bits < 8; ++bits) {
    ConsoleFacts console;
    console.own_console = (bits & 1) != 0;
    console.input_is_console = (bits & 2) != 0;
    console.output_is_console = (bits & 4) != 0;
    EXPECT_EQ(bits == 7, WaitsBeforeClosing(console)) << bits;

    // The run itself: the report first, then the prompt; also after the
    // usage line.
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"/cwd/a.nef"}, {"/cwd/a.nef", "/cwd/b.nef"}}) {
      FakePlatform fake;
      fake.console_facts = console;
      fake.AddFile("/cwd/a.nef", test::CameraLikeNef(ByteOrder::kBig, "NIKON D3"));
      const test::MainRun run = RunMain(&fake, args);
      EXPECT_EQ(bits == 7 ? std::vector<std::string>{"Press Enter to close\n"}
                          : std::vector<std::string>{},
                fake.enter_prompts)
          << bits;
      EXPECT_FALSE(run.out.empty());
    }
  }
}

}  // namespace
}  // namespace kestrino
