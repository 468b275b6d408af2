/*
 * Tables of inputs with exact expected strings pin down two text helpers. One writes a 64-bit
 * integer with commas; the other shows as much of the end of a UTF-8 name as fits a number of
 * terminal columns, putting three dots where the front was cut and a question mark where a control
 * character or a malformed byte stood. Rows of the second table run as separate tests, so one
 * failing row does not hide the others.
 */
#include "driver/terminal_text.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace kestrino {
namespace {

TEST(GroupedDigitsTest, CommaBetweenGroupsOfThree) {
  struct Case {
    int64_t number;
    const char* text;
  };
  // The rows sit on both sides of each new comma (999 and 1000, 999999 and 1000000). INT64_MIN has
  // no positive counterpart in int64_t, so plain negation before taking digits would overflow.
  const Case cases[] = {
      {0, "0"},
      {7, "7"},
      {999, "999"},
      {1000, "1,000"},
      {1204, "1,204"},
      {999999, "999,999"},
      {1000000, "1,000,000"},
      {-1204, "-1,204"},
      {INT64_MAX, "9,223,372,036,854,775,807"},
      {INT64_MIN, "-9,223,372,036,854,775,808"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.text, GroupedDigits(c.number)) << c.number;
}

struct FitCase {
  // Becomes the last part of the test's name, so it must be unique in the table and made of
  // letters and digits.
  const char* name;
  std::string folder;
  // Columns, not bytes or characters; zero and negative values are valid and give an empty result.
  int columns;
  // The dots take three of the columns: "photos/2023/07" in 10 leaves 7, enough for "2023/07".
  // Where no whole character fits after them the result is empty, not bare dots: with a wide last
  // character, 5 columns leave 2 and show it, 4 leave 1 and show nothing.
  std::string shown;
};

class NameFittingColumnsTest : public ::testing::TestWithParam<FitCase> {};

// Replacement counts towards the width, so five control bytes in 4 columns give three dots and one
// mark. A well-formed control such as C2 9B becomes one mark, while a malformed sequence gives one
// mark for each of its bytes.
TEST_P(NameFittingColumnsTest, ShowsTheEndThatFitsWithoutSplittingACharacter) {
  const FitCase& c = GetParam();
  EXPECT_EQ(c.shown, NameFittingColumns(c.folder, c.columns));
}

// "写" and "真" are wide (two columns each); "ż", "ó", "ł" are narrow two-byte
// characters; "🦅" is a four-byte wide emoji.
INSTANTIATE_TEST_SUITE_P(
    Table, NameFittingColumnsTest,
    ::testing::Values(FitCase{"Fits", "photos/2023", 11, "photos/2023"},
                      FitCase{"FitsWithRoomToSpare", "photos/2023", 80, "photos/2023"},
                      FitCase{"Empty", "", 10, ""},
                      FitCase{"CutFromTheFront", "photos/2023/07", 10, "...2023/07"},
                      FitCase{"CutToOneCharacter", "photos/2023", 4, "...3"},
                      FitCase{"NoRoomForACharacter", "photos/2023", 3, ""},
                      FitCase{"NoRoomAtAll", "photos/2023", 0, ""},
                      FitCase{"NegativeRoom", "photos/2023", -5, ""},
                      FitCase{"NarrowLettersCountOneColumn", "\xC5\xBC\xC3\xB3\xC5\x82w", 4,
                              "\xC5\xBC\xC3\xB3\xC5\x82w"},
                      FitCase{"NarrowLettersCutBetweenCharacters", "a/\xC5\xBC\xC3\xB3\xC5\x82w", 5,
                              "...\xC5\x82w"},
                      FitCase{"WideCharactersCountTwo",
                              "\xE5\x86\x99\xE7\x9C\x9F\xE5\x86\x99\xE7\x9C\x9F", 7,
                              "...\xE5\x86\x99\xE7\x9C\x9F"},
                      FitCase{"WideCharacterThatDoesNotFitIsLeftOut", "a/\xE5\x86\x99\xE7\x9C\x9F",
                              5, "...\xE7\x9C\x9F"},
                      FitCase{"OnlyHalfAWideCharactersRoom", "a/\xE5\x86\x99\xE7\x9C\x9F", 4, ""},
                      FitCase{"FourByteEmojiIsWide", "ab\xF0\x9F\xA6\x85\xF0\x9F\xA6\x85", 5,
                              "...\xF0\x9F\xA6\x85"},
                      FitCase{"WideCharactersThatFitStayWhole", "x\xE5\x86\x99\xF0\x9F\xA6\x85", 5,
                              "x\xE5\x86\x99\xF0\x9F\xA6\x85"},
                      FitCase{"EscapeCannotReachTheTerminal", "a\x1B[2Jb", 6, "a?[2Jb"},
                      FitCase{"LineEndsAndTabsAreShownAsMarks", "a\nb\rc\td", 7, "a?b?c?d"},
                      FitCase{"DeleteIsAControl", "a\x7F", 2, "a?"},
                      FitCase{"C1ControlIsAControl",
                              "a\xC2\x9B"
                              "2J",
                              4, "a?2J"},
                      FitCase{"NoBreakSpaceIsShown", "a\xC2\xA0", 2, "a\xC2\xA0"},
                      FitCase{"StrayContinuationByte", "a\x80z", 3, "a?z"},
                      FitCase{"LatinOneByte", "caf\xE9", 4, "caf?"},
                      FitCase{"OverlongSlash", "a\xC0\xAF", 3, "a??"},
                      FitCase{"SequenceCutShortAtTheEnd", "a\xE5\x86", 3, "a??"},
                      FitCase{"SequenceCutShortByANewStart", "\xE5\x86z", 3, "??z"},
                      FitCase{"LoneSurrogateAsWindowsNamesMayHold", "\xED\xA0\x80", 3, "???"},
                      FitCase{"BeyondTheLastCharacter", "\xF4\x90\x80\x80", 4, "????"},
                      FitCase{"MarksCountInTheCut", "\x01\x02\x03\x04\x05", 4, "...?"}),
    [](const ::testing::TestParamInfo<FitCase>& info) { return info.param.name; });

}  // namespace
}  // namespace kestrino
