#ifndef KESTRINO_DRIVER_OPTIONS_H_
#define KESTRINO_DRIVER_OPTIONS_H_

#include <string>

#include "driver/undo.h"
#include "flight/files_in_flight.h"

namespace kestrino {

// The most files in flight that --jobs takes.
constexpr int kMaxJobs = 256;

// What the options in front of the file name ask for.
struct Options {
  JobCount jobs;
  bool jobs_given = false;  // --jobs N, -j N: the user asked for that number
  bool json = false;        // --json
  bool dry_run = false;     // --dry-run, -n
  JournalChoice journal;    // --journal FILE, --no-journal
  bool undo = false;        // --undo
  bool help = false;        // --help, -h
  bool version = false;     // --version
  bool history = false;     // --history
};

// One option: its names, its argument, where it may stand, what it sets,
// and its lines in --help. A new option is a row of kOptionTable; the
// parser and --help are both made from the table.
struct OptionSpec {
  // Where an option may stand among the arguments in front of the name.
  enum class Place {
    kAmongOptions,  // anywhere among them
    kNotLast,       // a flag that, as the last argument, stays the file
                    // name it always was
    kLast,          // answered only where it stands last; followed by
                    // anything it stays the file name it always was
    kEndsOptions,   // what follows it is no option
  };

  const char* name;        // "--jobs"
  const char* short_name;  // "-j", or null
  // Its argument's name in --help ("N"), or null for a flag. An argument
  // follows as the next argument, or joined: "--jobs=N", and, where all of
  // it is digits, "-jN" (a file name may begin with the short name).
  const char* argument;
  Place place;
  // Sets what the option asks for, from its argument (null for a flag, or
  // where none followed). False, with *message, for an argument it does
  // not take: the run then does nothing.
  bool (*set)(const char* argument, Options* options, const char** message);
  // Its lines in the options of --help, each ending in "\n"; null for an
  // option --help tells of elsewhere.
  const char* help;
};

extern const OptionSpec kOptionTable[];
extern const size_t kOptionCount;

// Takes the options in front of the file name out of argv, by the table.
// Anything that is no option ends them, so that every file name the program
// took before keeps its meaning. Returns the index of the first argument
// after them, or 0 after an option whose argument it does not take (*message
// says why).
int ParseOptions(int argc, char** argv, Options* options, const char** message);

// The options section of --help, made from the table: "Options, before the
// file name:" and a row for each option it lists.
std::string OptionsHelp();

}  // namespace kestrino

#endif  // KESTRINO_DRIVER_OPTIONS_H_
