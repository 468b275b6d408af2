#include "platform/wide_path_win32.h"

#include <windows.h>

#include <vector>

#include "platform/utf16.h"

namespace kestrino {
namespace {

// The system's own limit on a path that needs no prefix: MAX_PATH units with
// the terminator.
constexpr size_t kShortPathLimit = MAX_PATH - 1;

bool HasLongPathPrefix(const std::wstring& path) {
  return path.compare(0, 4, L"\\\\?\\") == 0 || path.compare(0, 4, L"\\??\\") == 0;
}

// GetFullPathNameW's result, or an empty string when it fails. It only
// rewrites the text (the current directory in front, "." and ".." folded,
// '/' turned into '\'); it looks at no file.
std::wstring FullPath(const std::wstring& path) {
  DWORD size = GetFullPathNameW(path.c_str(), 0, nullptr, nullptr);
  // The current directory may change between the calls: ask until it fits.
  for (int attempt = 0; attempt < 8 && size != 0; ++attempt) {
    std::vector<wchar_t> buffer(size);
    const DWORD length = GetFullPathNameW(path.c_str(), size, buffer.data(), nullptr);
    if (length == 0) break;
    if (length < size) return std::wstring(buffer.data(), length);
    size = length;
  }
  return std::wstring();
}

}  // namespace

std::string Utf8FromWide(const wchar_t* text, size_t length) {
  return Utf8FromUtf16(std::u16string(text, text + length));
}

std::wstring WideFromUtf8(const std::string& text) {
  const std::u16string units = Utf16FromUtf8(text);
  return std::wstring(units.begin(), units.end());
}

std::wstring WidePathForCall(const std::string& utf8_path) {
  const std::wstring path = WideFromUtf8(utf8_path);
  if (HasLongPathPrefix(path)) return path;
  const std::wstring full = FullPath(path);
  if (full.size() <= kShortPathLimit) return path;
  if (full.compare(0, 2, L"\\\\") == 0) {
    // "\\server\share\..." and device paths such as "\\.\..." keep their
    // meaning only in these prefixed forms.
    if (full.compare(0, 4, L"\\\\.\\") == 0) return path;
    return L"\\\\?\\UNC\\" + full.substr(2);
  }
  return L"\\\\?\\" + full;
}

}  // namespace kestrino
