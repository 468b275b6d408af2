/*
 * Runs one table of names through the three modes of ShownName and compares the whole result each
 * time. A row holds the raw bytes and the text expected in the UTF-8 and single-byte modes. The
 * third mode has no column, since it must give the input back unchanged.
 */
#include "platform/shown_name.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kestrino {
namespace {

struct ShownCase {
  const char* name;
  // Filled from a C literal, so a zero byte in a row would end the name there.
  std::string bytes;
  std::string utf8;    // on a UTF-8 terminal
  std::string single;  // on a terminal of a single-byte character set
};

// Each kind of byte that would drive a terminal, escaped visibly; the rest
// kept; and with no terminal, every byte as it is.
TEST(ShownNameTest, ControlsAndHiddenCodePointsAreEscapedOnATerminal) {
  // A \x escape takes in every hex digit after it, so a literal is split where a digit or a letter
  // a to f follows: "\x9b" "2J".
  const std::vector<ShownCase> cases = {
      {"plain", "photos/DSC_0001.nef", "photos/DSC_0001.nef", "photos/DSC_0001.nef"},
      {"clear screen", "\x1b[2J.nef", "\\x1b[2J.nef", "\\x1b[2J.nef"},
      {"window title", "\x1b]0;owned\x07.nef", "\\x1b]0;owned\\x07.nef", "\\x1b]0;owned\\x07.nef"},
      {"backspace", "a\bb.nef", "a\\x08b.nef", "a\\x08b.nef"},
      {"carriage return", "a\rb.nef", "a\\x0db.nef", "a\\x0db.nef"},
      {"line feed and tab", "a\nb\tc", "a\\x0ab\\x09c", "a\\x0ab\\x09c"},
      {"DEL", "a\x7f", "a\\x7f", "a\\x7f"},
      {"C1 in UTF-8",
       "a\xc2\x9b"
       "2J",
       "a\\u009b2J",
       "a\xc2\\x9b"
       "2J"},
      {"C1 as a byte",
       "a\x9b"
       "2J",
       "a\\x9b2J", "a\\x9b2J"},
      {"right-to-left mark", "a\xe2\x80\x8f.nef", "a\\u200f.nef", "a\xe2\\x80\\x8f.nef"},
      {"right-to-left override", "\xe2\x80\xaeogg.nef", "\\u202eogg.nef",
       "\xe2\\x80\xae"
       "ogg.nef"},
      {"zero width space", "a\xe2\x80\x8b", "a\\u200b", "a\xe2\\x80\\x8b"},
      {"byte order mark",
       "\xef\xbb\xbf"
       "a",
       "\\ufeffa",
       "\xef\xbb\xbf"
       "a"},
      {"tag character", "a\xf3\xa0\x80\x81", "a\\U000e0001", "a\xf3\xa0\\x80\\x81"},
      {"invalid UTF-8", "caf\xe9.nef", "caf\\xe9.nef", "caf\xe9.nef"},
      {"cut sequence", "a\xe2\x80", "a\\xe2\\x80", "a\xe2\\x80"},
      {"overlong", "\xc0\xaf", "\\xc0\\xaf", "\xc0\xaf"},
      {"letters kept", "caf\xc3\xa9 \xe5\x86\x99\xe7\x9c\x9f \xf0\x9f\xa6\x85",
       "caf\xc3\xa9 \xe5\x86\x99\xe7\x9c\x9f \xf0\x9f\xa6\x85",
       "caf\xc3\xa9 \xe5\\x86\\x99\xe7\\x9c\\x9f \xf0\\x9f\xa6\\x85"},
      {"a Windows name's lone surrogate", "a\xed\xa0\x80", "a\xed\xa0\x80", "a\xed\xa0\\x80"},
      {"backslash kept", "C:\\photos\\a.nef", "C:\\photos\\a.nef", "C:\\photos\\a.nef"},
  };
  // A failed EXPECT does not end the loop, so one run reports every wrong row by its label.
  for (const ShownCase& c : cases) {
    EXPECT_EQ(c.utf8, ShownName(c.bytes, NameEscaping::kUtf8)) << c.name;
    // Here bytes are judged singly: 80 to 9f are escaped, a0 and above kept, so e2 80 8f gives e2
    // and then \x80\x8f as text.
    EXPECT_EQ(c.single, ShownName(c.bytes, NameEscaping::kBytes)) << c.name;
    EXPECT_EQ(c.bytes, ShownName(c.bytes, NameEscaping::kNone)) << c.name;
  }
}

}  // namespace
}  // namespace kestrino
