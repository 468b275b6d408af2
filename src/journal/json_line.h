#ifndef KESTRINO_JOURNAL_JSON_LINE_H_
#define KESTRINO_JOURNAL_JSON_LINE_H_

#include <cstddef>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>

namespace kestrino {

// One JSON object a line: what --json prints for each file and what the
// journal holds for each change. Keys keep the order they were set in, so
// that the same facts always read the same.
using Json = nlohmann::ordered_json;

// The object as one line of text, without the line end. Never throws:
// strings that are not UTF-8 are written with U+FFFD in place of the bytes
// (names go through PutPath, which keeps them exact).
std::string JsonLine(const Json& object);

// Parses one line. False, and *object untouched, unless the line is exactly
// one JSON object. Never throws.
bool ParseJsonLine(const std::string& line, Json* object);

// Names: object[key] gets the name as a string. Where a JSON string cannot
// hold it exactly (bytes that are not UTF-8 on POSIX; a lone surrogate of a
// Windows name, which the program carries as its 3-byte generalised UTF-8
// sequence), object[key] holds it with U+FFFD in their place, for people,
// and object[key + "_hex"] the name's exact bytes in lowercase hex, for
// programs.
void PutPath(Json* object, const std::string& path, const char* key = "path");

// Reads back a name that PutPath wrote, byte for byte: from key + "_hex"
// where that is present, else from key. False when the field used is not a
// well-formed name (not a string, bad hex, empty, or holding a zero byte).
bool GetPath(const Json& object, std::string* path, const char* key = "path");

// Bytes as lowercase hex, and back. FromHex is false on an odd length or a
// character that is no hex digit.
std::string Hex(const uint8_t* bytes, size_t length);
bool FromHex(const std::string& text, std::string* bytes);

// Whether text is UTF-8 as JSON strings carry it: no overlong forms, no
// surrogates, nothing above U+10FFFF.
bool IsStrictUtf8(const std::string& text);

}  // namespace kestrino

#endif  // KESTRINO_JOURNAL_JSON_LINE_H_
