#include "journal/json_line.h"

#include <gtest/gtest.h>

#include <string>

namespace kestrino {
namespace {

// Names of every kind come back byte for byte, and only names a JSON string
// cannot hold get the hex form.
TEST(JsonLineTest, PathsComeBackByteForByte) {
  struct Case {
    std::string name;
    bool hex;
  } cases[] = {
      {"DSC_0001.NEF", false},
      {"with blank/and\nnewline\t\"quoted\"\\.nef", false},
      {"\xC3\xA9t\xC3\xA9/\xE5\x86\x99\xE7\x9C\x9F/\xF0\x9F\x93\xB7.nef", false},
      {"latin1-\xE9t\xE9.nef", true},              // bytes that are not UTF-8
      {"lone-\xED\xA0\x80-surrogate.nef", true},   // a Windows name's lone surrogate
      {"overlong-\xC0\xAF.nef", true},             // an overlong '/'
      {"cut-\xE5\x86.nef", true},                  // a sequence cut short
      {"above-\xF4\x90\x80\x80.nef", true},        // beyond U+10FFFF
      {std::string("\x01\x7F\x80\xFF", 4), true},  // control bytes and the extremes
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Json object;
    PutPath(&object, c.name);
    EXPECT_EQ(object.contains("path_hex"), c.hex);
    const std::string line = JsonLine(object);
    EXPECT_EQ(line.find('\n'), std::string::npos);
    Json parsed;
    ASSERT_TRUE(ParseJsonLine(line, &parsed));
    std::string back;
    ASSERT_TRUE(GetPath(parsed, &back));
    EXPECT_EQ(back, c.name);
    // The readable form is always valid UTF-8, so that any JSON reader takes it.
    EXPECT_TRUE(IsStrictUtf8(parsed["path"].get<std::string>()));
  }
}

TEST(JsonLineTest, OtherKeysUseTheSameForm) {
  Json object;
  PutPath(&object, "/home/\xFFuser", "cwd");
  EXPECT_EQ(JsonLine(object),
            "{\"cwd\":\"/home/\xEF\xBF\xBDuser\",\"cwd_hex\":\"2f686f6d652fff75736572\"}");
  std::string back;
  ASSERT_TRUE(GetPath(object, &back, "cwd"));
  EXPECT_EQ(back, "/home/\xFFuser");
  EXPECT_FALSE(GetPath(object, &back));
}

TEST(JsonLineTest, RefusesWhatIsNoName) {
  const char* lines[] = {
      R"({"path":7})",
      R"({"path":""})",
      R"({"path":"a\u0000b"})",
      R"({})",
      R"({"path":"ok","path_hex":"6"})",
      R"({"path":"ok","path_hex":"zz"})",
      R"({"path":"ok","path_hex":""})",
      R"({"path":"ok","path_hex":null})",
  };
  for (const char* line : lines) {
    SCOPED_TRACE(line);
    Json object;
    ASSERT_TRUE(ParseJsonLine(line, &object));
    std::string path = "untouched";
    EXPECT_FALSE(GetPath(object, &path));
    EXPECT_EQ(path, "untouched");
  }
}

TEST(JsonLineTest, ParsesOneObjectOrNothing) {
  const char* bad[] = {
      "", "[]", "\"text\"", "{", "{} {}", "{\"a\":}", "{\"a\":\"\\udc80\"}", "nul\x01l", "42"};
  for (const char* line : bad) {
    SCOPED_TRACE(line);
    Json object = {{"kept", true}};
    EXPECT_FALSE(ParseJsonLine(line, &object));
    EXPECT_TRUE(object["kept"].get<bool>());
  }
  Json object;
  ASSERT_TRUE(ParseJsonLine(" {\"b\":1,\"a\":[2]} ", &object));
  // Keys keep their order.
  EXPECT_EQ(JsonLine(object), "{\"b\":1,\"a\":[2]}");
}

TEST(JsonLineTest, HexRoundTrip) {
  const uint8_t bytes[] = {0x00, 0x37, 0x30, 0xAB, 0xFF};
  EXPECT_EQ(Hex(bytes, sizeof bytes), "003730abff");
  std::string back;
  ASSERT_TRUE(FromHex("003730ABff", &back));
  EXPECT_EQ(back, std::string(reinterpret_cast<const char*>(bytes), sizeof bytes));
  EXPECT_FALSE(FromHex("abc", &back));
  EXPECT_FALSE(FromHex("0g", &back));
}

// A string that is not UTF-8 never makes the writer throw.
TEST(JsonLineTest, WriterNeverThrowsOnBadText) {
  Json object;
  object["warning"] = std::string("bad \xFF byte");
  EXPECT_EQ(JsonLine(object), "{\"warning\":\"bad \xEF\xBF\xBD byte\"}");
}

}  // namespace
}  // namespace kestrino
