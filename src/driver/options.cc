/*
 * Reads the options in front of the file name and writes their help text, both from one table.
 * ParseOptions looks an argument up with Match and calls the setter of the row found, which fills
 * in Options or refuses with a message. The row's place decides whether the option may stand last,
 * must stand last or ends the options. The two journal setters check what the other stored, so
 * their conflict is found whichever comes first. OptionsHelp walks the same rows, so the table's
 * order is also that of the help.
 */
#include "driver/options.h"

#include <cstring>

namespace kestrino {
namespace {

constexpr char kJobsMessage[] = "kestrino: --jobs takes a whole number from 1 to 256\n";
constexpr char kJournalMessage[] = "kestrino: --journal takes a file name\n";
constexpr char kTwoJournalsMessage[] =
    "kestrino: --journal and --no-journal ask for opposite things: give one of them\n";

// Parses a job count: decimal digits only, 1 to kMaxJobs.
bool ParseJobs(const char* text, int* jobs) {
  if (text == nullptr || *text == '\0') return false;
  int value = 0;
  for (const char* c = text; *c != '\0'; ++c) {
    if (*c < '0' || *c > '9') return false;
    value = value * 10 + (*c - '0');
    // Checked after each digit, so a long number is refused before value can overflow: with a
    // limit of 256, "2570" stops at 257. Leading zeros pass, so "007" gives 7.
    if (value > kMaxJobs) return false;
  }
  if (value < 1) return false;
  *jobs = value;
  return true;
}

bool SetJobs(const char* argument, Options* options, const char** message) {
  int count;
  if (!ParseJobs(argument, &count)) {
    *message = kJobsMessage;
    return false;
  }
  // A count given is used from the first file on.
  options->jobs = JobCount{count, 0};
  // Lets the caller tell the user when the open-file limit lowers this number; a default is
  // lowered silently.
  options->jobs_given = true;
  return true;
}

// Setters of options without an argument ignore what they are passed and cannot fail.
bool SetDryRun(const char*, Options* options, const char**) {
  options->dry_run = true;
  return true;
}

bool SetJson(const char*, Options* options, const char**) {
  options->json = true;
  return true;
}

bool SetJournal(const char* argument, Options* options, const char** message) {
  if (argument == nullptr || *argument == '\0') {
    *message = kJournalMessage;
    return false;
  }
  // Only the opposite choice is refused; a second --journal replaces the path of the first.
  if (options->journal.kind == JournalChoice::Kind::kNone) {
    *message = kTwoJournalsMessage;
    return false;
  }
  options->journal.kind = JournalChoice::Kind::kNamed;
  options->journal.path = argument;
  return true;
}

bool SetNoJournal(const char*, Options* options, const char** message) {
  if (options->journal.kind == JournalChoice::Kind::kNamed) {
    *message = kTwoJournalsMessage;
    return false;
  }
  options->journal = JournalChoice();
  options->journal.kind = JournalChoice::Kind::kNone;
  return true;
}

bool SetUndo(const char*, Options* options, const char**) {
  options->undo = true;
  return true;
}

bool SetHelp(const char*, Options* options, const char**) {
  options->help = true;
  return true;
}

bool SetVersion(const char*, Options* options, const char**) {
  options->version = true;
  return true;
}

bool SetHistory(const char*, Options* options, const char**) {
  options->history = true;
  return true;
}

// Where the names column of --help ends: the text of an option starts
// there, on its first line and on every further one.
constexpr size_t kHelpTextColumn = 18;

using Place = OptionSpec::Place;

// The option that arg is, with its joined argument (or null); null when arg
// is none.
const OptionSpec* Match(const char* arg, const char** joined) {
  *joined = nullptr;
  for (size_t i = 0; i < kOptionCount; ++i) {
    const OptionSpec& option = kOptionTable[i];
    // Whole names are compared first; the joined forms below apply only to options that take an
    // argument, so "--json=x" matches nothing.
    if (std::strcmp(arg, option.name) == 0) return &option;
    if (option.short_name != nullptr && std::strcmp(arg, option.short_name) == 0) return &option;
    if (option.argument == nullptr) continue;
    const size_t length = std::strlen(option.name);
    // "--jobs=8" gives "8". "--jobs=" still matches, with an empty argument that the setter
    // refuses.
    if (std::strncmp(arg, option.name, length) == 0 && arg[length] == '=') {
      *joined = arg + length + 1;
      return &option;
    }
    if (option.short_name == nullptr) continue;
    const size_t short_length = std::strlen(option.short_name);
    const char* rest = arg + short_length;
    // Only digits may follow a short name directly: "-j8" gives "8", while "-jack.nef" is no
    // option and can still be a file name.
    if (std::strncmp(arg, option.short_name, short_length) == 0 && *rest != '\0' &&
        std::strspn(rest, "0123456789") == std::strlen(rest)) {
      *joined = rest;
      return &option;
    }
  }
  return nullptr;
}

}  // namespace

// A row gives the name, short name, argument's name, place, setter and help text. A null argument
// name means that the option takes none, and a null help text keeps it out of the list in --help.
const OptionSpec kOptionTable[] = {
    {"--jobs", "-j", "N", Place::kAmongOptions, SetJobs,
     "work on up to N files at once (1 to 256). By default, once\n"
     "files are slow to reach (a network share), as many as the\n"
     "share's pace rewards; -j 1 takes them one at a time. The\n"
     "report is the same either way.\n"},
    {"--dry-run", "-n", nullptr, Place::kNotLast, SetDryRun,
     "change nothing: read every file and report it as the run\n"
     "would, a change due as made unless the file's status tells\n"
     "that it would be refused (read-only, another owner's).\n"},
    {"--json", nullptr, nullptr, Place::kNotLast, SetJson,
     "in place of the report, one JSON object per file and line:\n"
     "path (path_hex where the name is not UTF-8), outcome\n"
     "(changed, already, other camera, no model, not written,\n"
     "not a TIFF, cannot open), model_before, model_after,\n"
     "warnings, and for \"not written\" the reason.\n"},
    {"--journal", nullptr, "FILE", Place::kAmongOptions, SetJournal,
     "record the run's changes in FILE, a new file, instead of the\n"
     "state folder; nothing is changed where it cannot be made.\n"},
    {"--no-journal", nullptr, nullptr, Place::kAmongOptions, SetNoJournal,
     "record nothing: the run cannot be undone.\n"},
    // Told of where --help tells how a run is taken back.
    {"--undo", nullptr, nullptr, Place::kEndsOptions, SetUndo, nullptr},
    // Told of where --help tells how a run is taken back.
    {"--history", nullptr, nullptr, Place::kLast, SetHistory, nullptr},
    {"--help", "-h", nullptr, Place::kLast, SetHelp, nullptr},
    {"--version", nullptr, nullptr, Place::kLast, SetVersion, nullptr},
};
const size_t kOptionCount = sizeof kOptionTable / sizeof kOptionTable[0];

// Returns the index of the first argument that is not an option, argc once a trailing question is
// answered, or 0 with *message set when a setter refuses.
int ParseOptions(int argc, char** argv, Options* options, const char** message) {
  // Questions (--help, --version, --history) that end the arguments, all of
  // them, are answered wherever they stand among or after the options, the
  // first one asked: the rest would otherwise be taken for a name.
  int questions = argc;
  // Counts back from the end and stops before argv[0]. For "kestrino -n --help --version", argc is
  // 4 and questions ends at 2; without a trailing question it stays argc, which i never equals
  // inside the loop below.
  while (questions > 1) {
    const char* joined;
    const OptionSpec* option = Match(argv[questions - 1], &joined);
    if (option == nullptr || option->place != Place::kLast) break;
    --questions;
  }
  int i = 1;
  while (i < argc) {
    if (i == questions) {
      const char* joined;
      ++i;
      // Match cannot return null here, since the loop above found this argument to be a question.
      // Returning argc leaves nothing to be read as a name.
      return Match(argv[i - 1], &joined)->set(nullptr, options, message) ? argc : 0;
    }
    const bool last = i + 1 == argc;
    const char* joined;
    const OptionSpec* option = Match(argv[i], &joined);
    // A --dry-run or --json standing last is left as the file name, and so is a question with
    // other arguments after it.
    if (option == nullptr || (option->place == Place::kNotLast && last) ||
        (option->place == Place::kLast && !last)) {
      break;
    }
    const char* argument = joined;
    if (option->argument != nullptr && joined == nullptr) {
      // A missing argument is passed as null, which the setters of --jobs and --journal both
      // refuse. That matters because i has then moved past argc and must not be returned.
      argument = last ? nullptr : argv[i + 1];
      ++i;
    }
    ++i;
    if (!option->set(argument, options, message)) return 0;
    // Reached when an option has taken the first trailing question as its argument: in "--journal
    // --help --version", the path is "--help" and --version is handled here.
    if (option->place == Place::kLast) break;
    if (option->place == Place::kEndsOptions) {
      // What follows is no option, but a question all the same.
      if (i == questions && i < argc) continue;
      break;
    }
  }
  return i;
}

std::string OptionsHelp() {
  std::string help = "Options, before the file name:\n";
  for (size_t i = 0; i < kOptionCount; ++i) {
    const OptionSpec& option = kOptionTable[i];
    if (option.help == nullptr) continue;
    std::string names;
    for (const char* name : {option.short_name, option.name}) {
      if (name == nullptr) continue;
      if (!names.empty()) names += ", ";
      names += name;
      if (option.argument != nullptr) names = names + " " + option.argument;
    }
    std::string row = "  " + names;
    // Pads the names to the text column, with at least two spaces after them. "  -j N, --jobs N"
    // has 16 characters and just fits in 18; longer names would push only their first line of text
    // to the right.
    row.resize(row.size() + 2 > kHelpTextColumn ? row.size() + 2 : kHelpTextColumn, ' ');
    const char* line = option.help;
    while (*line != '\0') {
      // Every line of a help text must end in a line end, the last one too, or strchr returns null
      // and the length below is meaningless.
      const char* end = std::strchr(line, '\n');
      help += row;
      help.append(line, static_cast<size_t>(end - line) + 1);
      // Further lines of the same option start with blanks in place of the names.
      row.assign(kHelpTextColumn, ' ');
      line = end + 1;
    }
  }
  return help;
}

}  // namespace kestrino
