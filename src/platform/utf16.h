#ifndef KESTRINO_PLATFORM_UTF16_H_
#define KESTRINO_PLATFORM_UTF16_H_

#include <string>

namespace kestrino {

// Names travel inside the program as UTF-8 bytes and reach the Windows calls
// as UTF-16. A Windows file name is any sequence of 16-bit units, unpaired
// surrogates included, so the byte form is the generalised UTF-8 that also
// carries a lone surrogate as its own three-byte sequence ("WTF-8"): every
// name the system hands out comes back to it unit for unit.

// UTF-16 to UTF-8; a lone surrogate becomes its three-byte sequence.
std::string Utf8FromUtf16(const std::u16string& text);

// UTF-8 to UTF-16; a three-byte sequence of a surrogate becomes that unit
// again. Bytes that start no valid sequence (and overlong or out-of-range
// ones) each become U+FFFD, as a name no file can have.
std::u16string Utf16FromUtf8(const std::string& text);

}  // namespace kestrino

#endif  // KESTRINO_PLATFORM_UTF16_H_
