#include "platform/utf16.h"

#include <gtest/gtest.h>

#include <string>

namespace kestrino {
namespace {

struct RoundTrip {
  const char* name;
  std::string utf8;
  std::u16string utf16;
};

// Every sequence of 16-bit units is a name Windows may hand out; each must
// come back to it unchanged, and each UTF-8 form the conversion makes must
// too.
TEST(Utf16Test, NamesGoBothWaysUnchanged) {
  const RoundTrip cases[] = {
      {"Empty", "", u""},
      {"Ascii", "plain.nef", u"plain.nef"},
      {"Polish", u8"żółw.nef", u"żółw.nef"},
      {"Japanese", u8"写真.nef", u"写真.nef"},
      {"EmojiOutsideTheBmp", "\xF0\x9F\x98\x80.nef", u"\xD83D\xDE00.nef"},
      {"LastInTheBmp", "\xEF\xBF\xBF", u"\xFFFF"},
      {"LastCodePoint", "\xF4\x8F\xBF\xBF", u"\xDBFF\xDFFF"},
      {"EdgesOfEachLength", "\x7F\xC2\x80\xDF\xBF\xE0\xA0\x80\xF0\x90\x80\x80",
       u"\x7F\x80\x7FF\x800\xD800\xDC00"},
      {"LoneHighSurrogate", "\xED\xA0\x80x", u"\xD800x"},
      {"LoneLowSurrogate", "\xED\xBF\xBF", u"\xDFFF"},
      {"SurrogatesInTheWrongOrder", "\xED\xB0\x80\xED\xA0\x80", u"\xDC00\xD800"},
      {"HighSurrogateAtTheEnd", "a\xED\xAF\xBF", u"a\xDBFF"},
  };
  for (const RoundTrip& c : cases) {
    EXPECT_EQ(c.utf8, Utf8FromUtf16(c.utf16)) << c.name;
    EXPECT_EQ(c.utf16, Utf16FromUtf8(c.utf8)) << c.name;
  }
}

// No name the system hands out becomes such bytes, yet they must not turn
// into another file's name: each byte that starts no valid sequence stands
// for one U+FFFD, and the bytes behind it are read anew.
TEST(Utf16Test, BytesThatAreNoUtf8BecomeReplacementCharacters) {
  const RoundTrip cases[] = {
      {"StrayContinuation", "\x80", u"\xFFFD"},
      {"OverlongTwoBytes", "\xC0\xAF", u"\xFFFD\xFFFD"},
      {"OverlongThreeBytes", "\xE0\x80\x80", u"\xFFFD\xFFFD\xFFFD"},
      {"OverlongFourBytes", "\xF0\x8F\xBF\xBF", u"\xFFFD\xFFFD\xFFFD\xFFFD"},
      {"BeyondTheLastCodePoint", "\xF4\x90\x80\x80", u"\xFFFD\xFFFD\xFFFD\xFFFD"},
      {"NoLeadByte", "\xF5\x80", u"\xFFFD\xFFFD"},
      {"CutShort", "\xE5\x86z", u"\xFFFD\xFFFDz"},
      {"CutShortAtTheEnd", "a\xF0\x9F\x98", u"a\xFFFD\xFFFD\xFFFD"},
  };
  for (const RoundTrip& c : cases) EXPECT_EQ(c.utf16, Utf16FromUtf8(c.utf8)) << c.name;
}

}  // namespace
}  // namespace kestrino
