#ifndef KESTRINO_SWAP_NEF_NAME_H_
#define KESTRINO_SWAP_NEF_NAME_H_

namespace kestrino {

// Whole-string comparison that folds the ASCII letters A to Z only; every
// other byte must match exactly, and no locale takes part.
bool EqualsIgnoringAsciiCase(const char* a, const char* b);

// True when the text from the name's last "." on is ".nef", in any ASCII
// letter case: the test for the name the user typed and, since a pattern has
// to pass it too, for the names its matches have.
bool HasNefExtension(const char* name);

}  // namespace kestrino

#endif  // KESTRINO_SWAP_NEF_NAME_H_
