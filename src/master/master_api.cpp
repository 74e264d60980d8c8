// C edge of the master role: each export converts its arguments and results and calls the
// Master behind the handle (core/c_edge.hpp: no exception crosses, a null handle returns the
// failure value).
#include <cstring>
#include <memory>

#include "Orvex.h"
#include "core/c_edge.hpp"
#include "master/master.hpp"
#include "params/parameter_list.hpp"
#include "params/value_bytes.hpp"

using namespace orvex;

namespace {

// The current event's memory read as a number, once (the memory is freed).
template <typename T>
T TakeNumber(OrvexMaster* handle, const char* accessor) noexcept {
    // A null handle gives T{}, and so does an event without memory, because TakeCurrentBytes
    // leaves the buffer zero-filled. A block shorter than T fills only its first bytes, so reading
    // an int64_t from a 4-byte block leaves the upper four bytes 0.
    return WithObject(handle, T{}, [&](Master& master) {
        uint8_t bytes[sizeof(T)];
        // The bool result is not needed: on failure the bytes are already zero and the error text
        // names the accessor.
        master.TakeCurrentBytes(accessor, bytes, sizeof bytes);
        return LoadLittle<T>(bytes);
    });
}

}  // namespace

extern "C" {

// Create gives null when the relay handler is null, the poller is invalid or a thread fails to
// start; Guard turns any exception into that same null.
ORVEX_API OrvexMaster* ORVEX_CALL Orvex_Master_Init(OrvexMasterRelayHandler relayHandler) {
    return Guard<OrvexMaster*>(nullptr,
                               [&] { return ReleaseToCaller(Master::Create(relayHandler)); });
}

// Destroying the master stops and joins every thread before the connections close and the members
// are freed, so no thread touches the object afterwards; the handle must not be used again.
ORVEX_API int32_t ORVEX_CALL Orvex_Master_DeInit(OrvexMaster* master) {
    return DestroyObject(master);
}

ORVEX_API int32_t ORVEX_CALL Orvex_Master_SetCallback(OrvexMaster* master,
                                                      OrvexMasterCallback callback,
                                                      intptr_t userData) {
    return RunWith(master, [&](Master& m) { m.SetCallback(callback, userData); });
}

ORVEX_API int32_t ORVEX_CALL Orvex_Master_SetCompressionOptions(OrvexMaster* master,
                                                                int32_t threshold, int32_t level) {
    // Both values go to the send settings, which are read without a lock at their next use, so
    // packets already queued keep the old compression.
    return RunWith(master, [&](Master& m) { m.SetCompressionOptions(threshold, level); });
}

ORVEX_API int32_t ORVEX_CALL Orvex_Master_SetStreamOptions(OrvexMaster* master, int32_t timeout,
                                                           int32_t retries) {
    // The wait settings are shared with stream sending and slave queries, which see the new
    // timeout and retries at their next wait.
    return RunWith(master, [&](Master& m) { m.SetStreamOptions(timeout, retries); });
}

ORVEX_API int32_t ORVEX_CALL Orvex_Master_SetReceiveBlockSize(OrvexMaster* master, int32_t size) {
    // The -1 for a null handle matches the -1 that SetReceiveBlockSize gives for a size below 1.
    // Otherwise the previous size comes back: after setting 4096, a call with 8192 returns 4096.
    return WithObject(master, -1, [&](Master& m) { return m.SetReceiveBlockSize(size); });
}

ORVEX_API int32_t ORVEX_CALL Orvex_Master_ThreadReceive(OrvexMaster* master, int32_t enable) {
    // Only the low byte of enable counts, so 0x100 turns receive threads off.
    return RunWith(master, [&](Master& m) { m.SetThreadReceive(enable); });
}

ORVEX_API const OrvexChar* ORVEX_CALL Orvex_Master_GetLastError(OrvexMaster* master) {
    // A null handle yields the empty text rather than null, so the caller always gets a readable
    // string.
    return WithObject(master, EmptyText(), [](Master& m) { return m.GetLastError(); });
}

ORVEX_API int32_t ORVEX_CALL Orvex_Master_AddSlave(OrvexMaster* master, const OrvexChar* host,
                                                   int32_t port, const OrvexChar* proxyHost,
                                                   int32_t, const OrvexChar*, const OrvexChar*,
                                                   int32_t, int32_t) {
    // The trailing parameters are accepted and ignored; only host, port and proxy host reach
    // AddSlave.
    return WithObject(master, 0,
                      [&](Master& m) { return m.AddSlave(ViewOf(host), port, ViewOf(proxyHost)); });
}

ORVEX_API int32_t ORVEX_CALL Orvex_Master_RemoveSlave(OrvexMaster* master, int32_t slave) {
    return WithObject(master, 0, [&](Master& m) { return m.RemoveSlave(slave); });
}

ORVEX_API int32_t ORVEX_CALL Orvex_Master_CountSlaves(OrvexMaster* master) {
    return WithObject(master, 0, [](Master& m) { return m.CountSlaves(); });
}

ORVEX_API int32_t ORVEX_CALL Orvex_Master_IterateSlaves(OrvexMaster* master,
                                                        OrvexMasterSlaveIterator fn,
                                                        intptr_t userData) {
    return RunWith(master, [&](Master& m) { m.IterateSlaves(fn, userData); });
}

ORVEX_API int32_t ORVEX_CALL Orvex_Master_GetSlaveIP(OrvexMaster* master, int32_t slave) {
    // A null handle reads as address 0.
    return WithObject(master, 0, [&](Master& m) { return m.GetSlaveIP(slave); });
}

ORVEX_API int32_t ORVEX_CALL Orvex_Master_SetSlaveXtraData(OrvexMaster* master, int32_t slave,
                                                           int32_t value) {
    return WithObject(master, 0, [&](Master& m) { return m.SetSlaveXtraData(slave, value); });
}

ORVEX_API int32_t ORVEX_CALL Orvex_Master_GetSlaveXtraData(OrvexMaster* master, int32_t slave) {
    return WithObject(master, 0, [&](Master& m) { return m.GetSlaveXtraData(slave); });
}

ORVEX_API int32_t ORVEX_CALL Orvex_Master_DoJob(
    OrvexMaster* master, const OrvexChar* jobName, int32_t slave, OrvexParameterList* params,
    OrvexMasterCallback callback, intptr_t userData, void* streamData, int32_t streamSize,
    int32_t blockSize, OrvexMasterProgressCallback progress, intptr_t progressUserData,
    int32_t targetMaster, int32_t priority) {
    // The order is filled before the handle is checked, so the parameter list is taken over on
    // every path.
    JobOrder order;
    order.name = ViewOf(jobName);
    order.slave = slave;
    order.params = ObjectOf(params);
    order.callback = callback;
    order.userData = userData;
    order.streamData = static_cast<const uint8_t*>(streamData);
    order.streamSize = streamSize;
    order.blockSize = blockSize;
    order.progress = progress;
    order.progressUserData = progressUserData;
    order.target = targetMaster;
    order.priority = priority;
    // The list is consumed whatever happens, a refused null master handle included.
    if (master == nullptr) {
        // The list is freed when owned leaves scope, just as DoJob would consume it.
        ParameterListPtr owned(order.params);
        return 0;
    }
    return WithObject(master, 0, [&](Master& m) { return m.DoJob(order); });
}

ORVEX_API int32_t ORVEX_CALL Orvex_Master_FreeStream(OrvexMaster* master,
                                                     OrvexReceivedStream* stream) {
    return WithObject(master, 0, [&](Master& m) { return m.FreeStream(stream); });
}

ORVEX_API int32_t ORVEX_CALL Orvex_Master_Event(OrvexMaster* master) {
    // TakeEvent replaces the current event that every Event_ accessor reads. That event has no
    // lock, so polling and reading must stay on one application thread.
    return WithObject(master, 0, [&](Master& m) { return m.TakeEvent(); });
}

ORVEX_API int32_t ORVEX_CALL Orvex_Master_Event_Type(OrvexMaster* master) {
    return WithObject(master, 0, [](Master& m) { return m.CurrentEvent().type; });
}

ORVEX_API int32_t ORVEX_CALL Orvex_Master_Event_Slave(OrvexMaster* master) {
    return WithObject(master, 0, [](Master& m) { return m.CurrentEvent().slave; });
}

ORVEX_API int32_t ORVEX_CALL Orvex_Master_Event_JobId(OrvexMaster* master) {
    return WithObject(master, 0, [](Master& m) { return m.CurrentEvent().jobId; });
}

ORVEX_API int32_t ORVEX_CALL Orvex_Master_Event_JobMemSize(OrvexMaster* master) {
    return WithObject(master, 0, [](Master& m) { return m.CurrentEvent().memorySize; });
}

ORVEX_API void* ORVEX_CALL Orvex_Master_Event_JobMem(OrvexMaster* master) {
    // With take false the block stays with the event, whereas the typed accessors below take it
    // and free it.
    return WithObject(master, static_cast<void*>(nullptr), [](Master& m) {
        return m.CurrentMemory("Orvex_Master_Event_JobMem", false);
    });
}

ORVEX_API int32_t ORVEX_CALL Orvex_Master_Event_JobLong(OrvexMaster* master) {
    return TakeNumber<int32_t>(master, "Orvex_Master_Event_JobLong");
}

ORVEX_API int32_t ORVEX_CALL Orvex_Master_Event_JobInteger(OrvexMaster* master) {
    // JobLong and JobInteger read the same four bytes in the same way.
    return TakeNumber<int32_t>(master, "Orvex_Master_Event_JobInteger");
}

ORVEX_API int64_t ORVEX_CALL Orvex_Master_Event_JobQuad(OrvexMaster* master) {
    return TakeNumber<int64_t>(master, "Orvex_Master_Event_JobQuad");
}

ORVEX_API float ORVEX_CALL Orvex_Master_Event_JobFloat(OrvexMaster* master) {
    // A float reads the first four bytes of the block, while JobQuad and JobDouble read the first
    // eight.
    return TakeNumber<float>(master, "Orvex_Master_Event_JobFloat");
}

ORVEX_API double ORVEX_CALL Orvex_Master_Event_JobDouble(OrvexMaster* master) {
    return TakeNumber<double>(master, "Orvex_Master_Event_JobDouble");
}

// The text block is handed over; one that lacks a terminator gains one.
ORVEX_API OrvexChar* ORVEX_CALL Orvex_Master_Event_JobString(OrvexMaster* master) {
    // The caller owns the returned text. It is null when the event has no memory or a missing
    // terminator could not be added, and the block is freed in that case.
    return WithObject(master, static_cast<OrvexChar*>(nullptr),
                      [](Master& m) { return m.TakeCurrentText("Orvex_Master_Event_JobString"); });
}

ORVEX_API int32_t ORVEX_CALL Orvex_Master_WaitEvent(OrvexMaster* master, int32_t timeout) {
    // WaitEvent first writes the sends that callbacks deferred on the callback thread. Without
    // that, a callback waiting here would wait for answers to packets that were never sent.
    return RunWith(master, [&](Master& m) { m.WaitEvent(timeout); });
}

ORVEX_API int32_t ORVEX_CALL Orvex_Master_PingSlave(OrvexMaster* master, int32_t slave) {
    // -1, not 0, is the failure value for null handles in the queries, matching the query calls'
    // own failure.
    return WithObject(master, -1, [&](Master& m) { return m.PingSlave(slave); });
}

ORVEX_API int32_t ORVEX_CALL Orvex_Master_CountSlaveJobs(OrvexMaster* master, int32_t slave) {
    return WithObject(master, -1, [&](Master& m) { return m.CountSlaveJobs(slave); });
}

ORVEX_API int32_t ORVEX_CALL Orvex_Master_CountSlaveWorkers(OrvexMaster* master, int32_t slave) {
    return WithObject(master, -1, [&](Master& m) { return m.CountSlaveWorkers(slave); });
}

ORVEX_API OrvexChar* ORVEX_CALL Orvex_Master_GetSlaveJobInfos(OrvexMaster* master, int32_t slave,
                                                              int32_t refresh) {
    // Any nonzero refresh counts as true.
    return WithObject(master, static_cast<OrvexChar*>(nullptr),
                      [&](Master& m) { return m.GetSlaveJobInfos(slave, refresh != 0); });
}

}  // extern "C"
