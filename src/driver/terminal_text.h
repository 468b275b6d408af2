#ifndef KESTRINO_DRIVER_TERMINAL_TEXT_H_
#define KESTRINO_DRIVER_TERMINAL_TEXT_H_

#include <cstdint>
#include <string>

namespace kestrino {

// The number with a comma between groups of three digits ("1,204"), the same
// whatever the locale.
std::string GroupedDigits(int64_t number);

// A folder's name as it may stand on a status line that must never wrap:
// the end of the name that fits in the columns, with "..." in front when the
// start was cut off, and "" when not even "..." and one character fit.
// Names are UTF-8 bytes of any script: the cut falls between characters,
// and East Asian wide characters count as two columns. Characters that a
// terminal would act on (control characters, ESC among them) and bytes that
// start no UTF-8 sequence are shown as '?', one column each, so that no name
// can move the cursor or change the terminal.
std::string NameFittingColumns(const std::string& name, int columns);

}  // namespace kestrino

#endif  // KESTRINO_DRIVER_TERMINAL_TEXT_H_
