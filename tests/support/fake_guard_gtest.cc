// The fake platform's guards, in the tests: a wait that ran out fails the
// test that was running, which goes on to its end.

#include <gtest/gtest.h>

#include <string>

#include "support/fake_platform.h"

namespace kestrino {
namespace test {

void FakeGuardRanOut(const std::string& what) { ADD_FAILURE() << what; }

}  // namespace test
}  // namespace kestrino
