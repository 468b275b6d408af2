#ifndef KESTRINO_PLATFORM_SHOWN_NAME_H_
#define KESTRINO_PLATFORM_SHOWN_NAME_H_

#include <string>

namespace kestrino {

// How a terminal is to be shown a name, which any program may have given
// bytes that drive the terminal (clear the screen, set its title, move the
// cursor over earlier lines).
enum class NameEscaping {
  kNone,   // a file or a pipe: the bytes as they are
  kBytes,  // a terminal of a single-byte character set
  kUtf8,   // a UTF-8 terminal, or a console that is shown characters
};

// The name as a terminal is to show it. C0 controls, DEL and, on a
// single-byte terminal, the bytes 0x80 to 0x9F (C1 controls there) become
// "\xHH"; on a UTF-8 terminal, bytes that are not UTF-8 become "\xHH" too,
// and the code points that are C1 controls or that reorder or hide text
// (the bidirectional marks, embeddings, overrides and isolates, zero-width
// characters, the line and paragraph separators, the byte order mark, tag
// characters) become "\uHHHH" ("\UHHHHHHHH" above U+FFFF). Every other byte
// is kept. With kNone the name is returned as it is.
std::string ShownName(const std::string& name, NameEscaping escaping);

}  // namespace kestrino

#endif  // KESTRINO_PLATFORM_SHOWN_NAME_H_
