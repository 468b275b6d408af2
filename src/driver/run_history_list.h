#ifndef KESTRINO_DRIVER_RUN_HISTORY_LIST_H_
#define KESTRINO_DRIVER_RUN_HISTORY_LIST_H_

#include <cstddef>
#include <string>
#include <vector>

#include "platform/platform.h"

namespace kestrino {

// --history: lists the state folder's journals on standard output, oldest
// first, a line each: the journal's name, when the run began, how many
// changes it recorded, what became of it, where it ran and its command:
//
//   kestrino-000042-20261214-040005.jsonl  2026-12-14 04:00:05 UTC  3,000 changes
//       taken back  in /home/p: kestrino 'b/*.nef' D700
//
// (one line, folded here). A run is "not taken back", "undo unfinished" or
// "taken back"; an undo is "undo of NAME" and "closed", "closed, N left" or
// "not closed". Returns 0 (an empty history is said so on standard error),
// or the status of an undo with nothing to take back where there is no
// state folder to name.
int ListRunHistory(const Platform& platform);

// The pieces of those lines, shared with what a bare --undo says.
// "2026-12-14T04:00:05.123456Z" as "2026-12-14 04:00:05 UTC".
std::string WhenText(const std::string& started);
// The command line, each argument as a POSIX shell would take it back.
std::string CommandText(const std::vector<std::string>& command);
// 3000 as "3,000".
std::string Grouped(size_t count);

}  // namespace kestrino

#endif  // KESTRINO_DRIVER_RUN_HISTORY_LIST_H_
