#ifndef KESTRINO_WALK_PROCESS_PATTERN_H_
#define KESTRINO_WALK_PROCESS_PATTERN_H_

#include "flight/files_in_flight.h"
#include "platform/platform.h"
#include "swap/process_file.h"
#include "walk/pattern_walk.h"

namespace kestrino {

// Runs ProcessFile on every entry that the platform's directory search finds
// for the pattern and whose own name ends in ".nef" (any ASCII case), as the
// pattern's must, with the path built from the pattern's directory part (or
// the current directory) and the match's name. A pattern with wildcards in
// its folder names walks the folders they match (see PatternWalk), its paths
// built from the pattern as typed. Prints nothing on standard output itself;
// a pattern that matches nothing prints nothing at all. A folder the walk
// cannot read gets a line on standard error.
void ProcessPattern(const char* pattern, ModeFlags modeFlags);
// The same through the given platform calls.
void ProcessPattern(const Platform& platform, const char* pattern, ModeFlags modeFlags);
// The same, stopping at the first file boundary after stop became non-zero:
// the file in progress is finished whole, and no further one is begun.
void ProcessPattern(const Platform& platform, const char* pattern, ModeFlags modeFlags,
                    const StopRequest& stop);
// Adds every match, in the search's or the walk's order, to files, which
// runs them and reports them in that order; stops adding once files refuses
// one (a stop was requested). Returns once every match was added, not
// processed: false when a folder that the walk reached could not be
// searched or listed (each such folder was named on standard error, as
// "kestrino: cannot list folder 'FOLDER': REASON", in match order among the
// reports, as files hands them on). The observer, when given, hears of each
// folder a walk through a tree enters and of each folder that could not be
// read, also in match order, on the thread files hands reports on; a
// pattern without folder wildcards, whose one folder is the one typed,
// tells it nothing. REQUIRES: observer outlives files' handing on. With
// more than one job, the walk reads folders ahead (ListingsAhead), as files
// runs files side by side: from the first folder when files does from the
// first file, otherwise once folders are slow to read.
bool ProcessPattern(const Platform& platform, const char* pattern, FilesInFlight* files,
                    WalkObserver* observer = nullptr);

}  // namespace kestrino

#endif  // KESTRINO_WALK_PROCESS_PATTERN_H_
