#ifndef KESTRINO_TESTS_SUPPORT_STOP_SIGNALS_POSIX_H_
#define KESTRINO_TESTS_SUPPORT_STOP_SIGNALS_POSIX_H_

#include <signal.h>

namespace kestrino {
namespace test {

// Puts the stop signals' actions back to the defaults that an interactive
// shell gives. A test command started in the background or under nohup
// inherits SIGINT and SIGQUIT (and SIGHUP) ignored, and the program rightly
// keeps an ignored request ignored: a test that raises or sends one of them,
// to itself or to a program it starts, calls this first (in the child, for a
// program it starts).
inline void DefaultStopSignals() {
  for (int stop : {SIGINT, SIGQUIT, SIGTERM, SIGHUP}) signal(stop, SIG_DFL);
}

}  // namespace test
}  // namespace kestrino

#endif  // KESTRINO_TESTS_SUPPORT_STOP_SIGNALS_POSIX_H_
