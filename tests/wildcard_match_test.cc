/*
 * Runs a table of pattern and name pairs through WildcardMatch and compares each answer with the
 * expected one, covering empty strings, several stars, ASCII case and multi-byte UTF-8.
 */
#include "platform/wildcard_match.h"

#include <gtest/gtest.h>

namespace kestrino {
namespace {

struct MatchCase {
  const char* pattern;
  const char* name;
  bool matches;
};

TEST(WildcardMatchTest, StarQuestionMarkAndAsciiCase) {
  // A star may stand for nothing, so "*a*a*a" needs just three a's: "aaa" fits with each star
  // empty, "aa" is one short. In UTF-8 "ó" takes two bytes, so one '?' fails there and two fit.
  const MatchCase cases[] = {
      {"*", "", true},
      {"*", "anything", true},
      {"?", "", false},
      {"?", "a", true},
      {"?", "ab", false},
      {"??", "ab", true},
      {"", "", true},
      {"", "a", false},
      {"2009", "2009", true},
      {"2009", "2009.06", false},
      {"2009*", "2009.06", true},
      {"*.06", "2009.06", true},
      {"RAW", "raw", true},
      {"raw", "Raw", true},
      {"*.NEF", "a.edited.nef", true},
      {"a*b*c", "aXbYbZc", true},
      {"a*b*c", "aXbYbZ", false},
      {"*a*a*a", "aaa", true},
      {"*a*a*a", "aa", false},
      {"**", "", true},
      {"[x]*", "[x].nef", true},
      {"[x]*", "x.nef", false},
      // Only A to Z fold; every other byte matches itself alone.
      {u8"Ż*", u8"żółw", false},
      {u8"ż?łw", u8"żółw", false},  // '?' is one byte, not one character
      {u8"ż??łw", u8"żółw", true},
      {u8"写真", u8"写真", true},
      {"\xF0\x9F\x93\xB7", "\xF0\x9F\x93\xB7", true},
      {"????", "\xF0\x9F\x93\xB7", true},
  };
  for (const MatchCase& c : cases) {
    // EXPECT lets the remaining rows run after a mismatch, and the streamed pair tells which row
    // failed, since all share this line.
    EXPECT_EQ(c.matches, WildcardMatch(c.pattern, c.name)) << c.pattern << " / " << c.name;
  }
}

}  // namespace
}  // namespace kestrino
