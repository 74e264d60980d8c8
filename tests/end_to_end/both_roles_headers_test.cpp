// The master's and the slave's internal headers in one translation unit, as code that plays
// both roles includes them: the names they share (stream states, field access) are declared
// once, and both roles' received streams end alike (an empty one ended without a CRC is
// complete).
#include <gtest/gtest.h>

#include "master/master.hpp"
#include "slave/slave.hpp"

namespace orvex::test {
namespace {

TEST(BothRoleHeaders, ShareOneSetOfStreamStates) {
    RelayedStream relayed(nullptr, 0);  // master
    MasterEntry claimant;
    StreamRecord forJob(protocol::StreamBuffer::Create(0), claimant);  // slave
    EXPECT_EQ(LoadStreamField(relayed.stream.state), kStreamReceiving);
    EXPECT_EQ(LoadStreamField(forJob.stream.state), kStreamReceiving);
    EXPECT_TRUE(relayed.assembler.End(0, 0));
    EXPECT_TRUE(forJob.assembler.End(0, 0));
    EXPECT_EQ(relayed.assembler.State(), kStreamComplete);
    EXPECT_EQ(forJob.assembler.State(), kStreamComplete);
}

}  // namespace
}  // namespace orvex::test
