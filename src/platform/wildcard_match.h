#ifndef KESTRINO_PLATFORM_WILDCARD_MATCH_H_
#define KESTRINO_PLATFORM_WILDCARD_MATCH_H_

#include <string>

namespace kestrino {

// True when the whole name matches the pattern: '*' stands for any run of
// bytes (also none), '?' for exactly one, and every other byte for itself,
// with the ASCII letters A to Z matching in either case; no locale takes
// part. The rule Kestrino applies itself wherever no native search decides:
// to file names on POSIX and to folder names everywhere.
bool WildcardMatch(const std::string& pattern, const std::string& name);

}  // namespace kestrino

#endif  // KESTRINO_PLATFORM_WILDCARD_MATCH_H_
