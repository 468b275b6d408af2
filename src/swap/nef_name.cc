/*
 * Tests a name's ending by comparing from its last dot on, with ASCII case folded.
 */
#include "swap/nef_name.h"

#include <cstring>

namespace kestrino {
namespace {

char FoldAscii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

}  // namespace

bool EqualsIgnoringAsciiCase(const char* a, const char* b) {
  for (; *a != '\0' && *b != '\0'; ++a, ++b) {
    if (FoldAscii(*a) != FoldAscii(*b)) return false;
  }
  // Equal only if both ended together: ".ne" against ".nef" leaves NUL against 'f'.
  return *a == *b;
}

bool HasNefExtension(const char* name) {
  const char* dot = std::strrchr(name, '.');
  return dot != nullptr && EqualsIgnoringAsciiCase(dot, ".nef");
}

}  // namespace kestrino
