#ifndef KESTRINO_PLATFORM_WIDE_PATH_WIN32_H_
#define KESTRINO_PLATFORM_WIDE_PATH_WIN32_H_

#include <string>

namespace kestrino {

// The UTF-16 form of a UTF-8 path (or search pattern) for the wide Windows
// file calls. A path whose absolute form would reach the old 260-character
// limit (MAX_PATH, terminator included) is handed over made absolute, with
// the "\\?\" prefix ("\\?\UNC\" for a share) that lifts the limit on every
// Windows version; any other path is handed over as it was given, so that the
// system resolves it exactly as before.
std::wstring WidePathForCall(const std::string& utf8_path);

// UTF-16 from the system to UTF-8, and back, with unit-for-unit round trips.
std::string Utf8FromWide(const wchar_t* text, size_t length);
std::wstring WideFromUtf8(const std::string& text);

}  // namespace kestrino

#endif  // KESTRINO_PLATFORM_WIDE_PATH_WIN32_H_
