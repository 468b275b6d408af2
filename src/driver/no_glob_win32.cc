// The MinGW start-up code reads this before main() runs: 0 keeps it from
// expanding wildcards in the command line, so that a pattern reaches the
// program as typed and the program's own directory search expands it.

extern "C" {
int _dowildcard = 0;
}
