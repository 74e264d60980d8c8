// The master's and the slave's internal headers in one translation unit, as code that plays
// both roles includes them: the names they share (stream states, field access) are declared
// once. Each role's received stream keeps its own rule for an empty stream ended without a
// CRC.
#include <gtest/gtest.h>

#include "master/master.hpp"
#include "slave/slave.hpp"

namespace orvex::test {
namespace {

TEST(BothRoleHeaders, ShareOneSetOfStreamStates) {
    RelayedStream relayed(nullptr, 0);  // master
    StreamRecord forJob(nullptr, 0);    // slave
    EXPECT_EQ(LoadStreamField(relayed.stream.state), kStreamReceiving);
    EXPECT_EQ(LoadStreamField(forJob.stream.state), kStreamReceiving);
    EXPECT_FALSE(relayed.assembler.End(0, 0));
    EXPECT_FALSE(forJob.assembler.End(0, 0));
    EXPECT_EQ(relayed.assembler.State(), kStreamComplete);
    EXPECT_EQ(forJob.assembler.State(), kStreamFailed);
}

}  // namespace
}  // namespace orvex::test
