// The MinGW start-up code reads this before main() runs: 0 keeps it from
// expanding wildcards while it splits the narrow command line. The program
// takes its arguments from the wide command line (main_win32.cc); this spares
// the start-up code a directory search for arguments nobody reads.

extern "C" {
int _dowildcard = 0;
}
