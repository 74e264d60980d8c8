// Every export that takes a handle refuses a null one the same way: it does nothing and
// returns what it returns on failure, instead of crashing the application.
#include <gtest/gtest.h>

#include "Orvex.h"

namespace {

// True only for a non-null pointer whose first character is zero, so a null return fails the
// check: exports that hand back text must return an empty string on a null handle, not null.
bool IsEmptyText(const OrvexChar* text) {
    return text != nullptr && text[0] == 0;
}

// Each master export is called with a null handle and checked against its own failure value. Most
// give 0, but SetReceiveBlockSize, PingSlave, CountSlaveJobs and CountSlaveWorkers give -1, so a
// single failure value cannot be assumed for every export.
TEST(NullHandle, MasterExportsReturnTheirFailureValues) {
    OrvexMaster* m = nullptr;
    EXPECT_EQ(Orvex_Master_DeInit(m), 0);
    EXPECT_EQ(Orvex_Master_SetCallback(m, nullptr, 0), 0);
    EXPECT_EQ(Orvex_Master_SetCompressionOptions(m, 1, 1), 0);
    EXPECT_EQ(Orvex_Master_SetStreamOptions(m, 1, 1), 0);
    EXPECT_EQ(Orvex_Master_SetReceiveBlockSize(m, 4096), -1);
    EXPECT_EQ(Orvex_Master_ThreadReceive(m, 1), 0);
    // GetLastError has no handle to take an error from, yet it must still return readable empty
    // text rather than null.
    EXPECT_TRUE(IsEmptyText(Orvex_Master_GetLastError(m)));
    EXPECT_EQ(Orvex_Master_AddSlave(m, nullptr, 1, nullptr, 0, nullptr, nullptr, 0, 0), 0);
    EXPECT_EQ(Orvex_Master_RemoveSlave(m, 1), 0);
    EXPECT_EQ(Orvex_Master_CountSlaves(m), 0);
    EXPECT_EQ(Orvex_Master_IterateSlaves(m, nullptr, 0), 0);
    EXPECT_EQ(Orvex_Master_GetSlaveIP(m, 1), 0);
    EXPECT_EQ(Orvex_Master_SetSlaveXtraData(m, 1, 5), 0);
    EXPECT_EQ(Orvex_Master_GetSlaveXtraData(m, 1), 0);
    // DoJob is called first with every pointer argument null, so no list is involved.
    EXPECT_EQ(
        Orvex_Master_DoJob(m, nullptr, 1, nullptr, nullptr, 0, nullptr, 0, 0, nullptr, 0, 0, 0), 0);
    // A list given to DoJob is consumed even then (LeakSanitizer would report it otherwise).
    OrvexParameterList* list = Orvex_Parameter_New();
    // The list itself is real and holds one integer; only the master handle is null, which is what
    // makes the consumption check meaningful.
    Orvex_Parameter_AddInteger(list, 1);
    EXPECT_EQ(Orvex_Master_DoJob(m, nullptr, 1, list, nullptr, 0, nullptr, 0, 0, nullptr, 0, 0, 0),
              0);
    EXPECT_EQ(Orvex_Master_FreeStream(m, nullptr), 0);
    EXPECT_EQ(Orvex_Master_Event(m), 0);
    EXPECT_EQ(Orvex_Master_Event_Type(m), 0);
    EXPECT_EQ(Orvex_Master_Event_Slave(m), 0);
    EXPECT_EQ(Orvex_Master_Event_JobId(m), 0);
    EXPECT_EQ(Orvex_Master_Event_JobMemSize(m), 0);
    // Exports that return pointers give nullptr, while the numeric event accessors give zero of
    // their own type.
    EXPECT_EQ(Orvex_Master_Event_JobMem(m), nullptr);
    EXPECT_EQ(Orvex_Master_Event_JobLong(m), 0);
    EXPECT_EQ(Orvex_Master_Event_JobQuad(m), 0);
    EXPECT_EQ(Orvex_Master_Event_JobDouble(m), 0.0);
    EXPECT_EQ(Orvex_Master_Event_JobString(m), nullptr);
    EXPECT_EQ(Orvex_Master_WaitEvent(m, 1), 0);
    EXPECT_EQ(Orvex_Master_PingSlave(m, 1), -1);
    EXPECT_EQ(Orvex_Master_CountSlaveJobs(m, 1), -1);
    EXPECT_EQ(Orvex_Master_CountSlaveWorkers(m, 1), -1);
    EXPECT_EQ(Orvex_Master_GetSlaveJobInfos(m, 1, 0), nullptr);
}

// Same pattern for slave exports: 0 for most, and -1 for SetReceiveBlockSize and the per-master
// job limit, access check, count and stream transmission exports.
TEST(NullHandle, SlaveExportsReturnTheirFailureValues) {
    OrvexSlave* s = nullptr;
    EXPECT_EQ(Orvex_Slave_DeInit(s), 0);
    EXPECT_EQ(Orvex_Slave_SetCallback(s, nullptr, 0), 0);
    EXPECT_EQ(Orvex_Slave_SetReceiveBlockSize(s, 4096), -1);
    EXPECT_TRUE(IsEmptyText(Orvex_Slave_GetLastError(s)));
    EXPECT_EQ(Orvex_Slave_CountMasters(s), 0);
    EXPECT_EQ(Orvex_Slave_GetMasterIP(s, 1), 0);
    EXPECT_EQ(Orvex_Slave_SetMasterXtraData(s, 1, 5), 0);
    EXPECT_EQ(Orvex_Slave_KickMaster(s, 1), 0);
    EXPECT_EQ(Orvex_Slave_AddJob(s, nullptr, nullptr, nullptr, 0), 0);
    EXPECT_EQ(Orvex_Slave_CountMasterJobs(s, 1), -1);
    EXPECT_EQ(Orvex_Slave_SetMasterJobLimit(s, 0, 1), -1);
    EXPECT_EQ(Orvex_Slave_SetMasterJobAccessCheck(s, 0, nullptr), -1);
    EXPECT_EQ(Orvex_Slave_EnableStreamTransmission(s, 0, 1), -1);
    EXPECT_EQ(Orvex_Slave_Pause(s), 0);
    EXPECT_EQ(Orvex_Slave_Event(s), 0);
    EXPECT_EQ(Orvex_Slave_Event_Type(s), 0);
    // Event_Job follows GetLastError: empty text, never null.
    EXPECT_TRUE(IsEmptyText(Orvex_Slave_Event_Job(s)));
    EXPECT_EQ(Orvex_Slave_Job_SendMessage(s, 1, 1, "x", 1), 0);
    EXPECT_EQ(Orvex_Slave_FreeStream(s, nullptr), 0);
    EXPECT_EQ(Orvex_Slave_EnableStatistics(s, nullptr, 1), 0);
}

// The cache, SQLite and parameter-list exports are covered the same way, one null handle per
// handle type.
TEST(NullHandle, CacheSQLiteAndParameterExportsReturnTheirFailureValues) {
    OrvexCache* c = nullptr;
    EXPECT_EQ(Orvex_Cache_AddEntry(c, nullptr, "x", 1, 0, 0), 0);
    EXPECT_EQ(Orvex_Cache_isCached(c, nullptr), 0);
    EXPECT_EQ(Orvex_Cache_NextEntry(c), 0);
    EXPECT_TRUE(IsEmptyText(Orvex_Cache_GetName(c)));
    EXPECT_EQ(Orvex_Cache_GetMem(c), nullptr);
    EXPECT_EQ(Orvex_Cache_SaveToFile(c, nullptr), 0);
    EXPECT_EQ(Orvex_Cache_Free(c), 0);

    OrvexSQLite* q = nullptr;
    EXPECT_EQ(Orvex_SQLite_Update(q, nullptr), 0);
    EXPECT_EQ(Orvex_SQLite_GetAsQuad(q, 0), 0);
    EXPECT_EQ(Orvex_SQLite_GetAsBlobPointer(q, 0), nullptr);
    OrvexChar* name = Orvex_SQLite_GetColumnName(q, 0);  // caller-owned, empty
    EXPECT_TRUE(IsEmptyText(name));
    Orvex_FreeMemory(name);
    // SetCompressionLevel gives 1 on a null handle, the only export in these tests whose failure
    // value is 1.
    EXPECT_EQ(Orvex_SQLite_SetCompressionLevel(q, 3), 1);
    EXPECT_EQ(Orvex_SQLite_Close(q), 0);

    OrvexParameterList* p = nullptr;
    // A null parameter list makes AddInteger return 0 and leaves nothing to count or read.
    EXPECT_EQ(Orvex_Parameter_AddInteger(p, 1), 0);
    EXPECT_EQ(Orvex_Parameter_Count(p), 0);
    EXPECT_EQ(Orvex_Parameter_GetString(p), nullptr);
    EXPECT_EQ(Orvex_Parameter_GetMem(p), nullptr);
}

}  // namespace
