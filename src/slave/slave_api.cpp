// C edge of the slave family: each export converts its arguments and results and calls the
// Slave behind the handle (core/c_edge.hpp: no exception crosses, a null handle returns the
// failure value).
#include <memory>
#include <span>

#include "Orvex.h"
#include "core/c_edge.hpp"
#include "slave/slave.hpp"

using namespace orvex;

extern "C" {

// Create yields null when the port cannot be listened on, and Guard turns any exception into null
// too, so null is the one failure value; a non-null handle stays the caller's until
// Orvex_Slave_DeInit.
ORVEX_API OrvexSlave* ORVEX_CALL Orvex_Slave_Init(int32_t port, int32_t workers) {
    return Guard<OrvexSlave*>(nullptr,
                              [&] { return ReleaseToCaller(Slave::Create(port, workers)); });
}

ORVEX_API int32_t ORVEX_CALL Orvex_Slave_DeInit(OrvexSlave* slave) {
    // The Slave's destructor does the shutdown in order, so the handle must not be used by any
    // thread once this returns.
    return DestroyObject(slave);
}

ORVEX_API int32_t ORVEX_CALL Orvex_Slave_SetCallback(OrvexSlave* slave,
                                                     OrvexSlaveEventCallback callback,
                                                     intptr_t userData) {
    return RunWith(slave, [&](Slave& s) { s.SetCallback(callback, userData); });
}

ORVEX_API int32_t ORVEX_CALL Orvex_Slave_SetCompressionOptions(OrvexSlave* slave, int32_t threshold,
                                                               int32_t level) {
    return RunWith(slave, [&](Slave& s) { s.SetCompression(threshold, level); });
}

ORVEX_API int32_t ORVEX_CALL Orvex_Slave_ThreadReceive(OrvexSlave* slave, int32_t enable) {
    // Only the low byte of enable counts: 256 disables, 257 enables. Orvex_Slave_LogEvents and
    // Orvex_Slave_EnableStreamTransmission read their flags the same way.
    return RunWith(slave, [&](Slave& s) { s.SetThreadReceive((enable & 0xFF) != 0); });
}

ORVEX_API int32_t ORVEX_CALL Orvex_Slave_SetReceiveBlockSize(OrvexSlave* slave, int32_t size) {
    return WithObject(slave, -1, [&](Slave& s) {
        // A size of zero or below leaves the current size as it is and sets the error text. The -1
        // cannot be mistaken for a previous size, since only positive sizes are ever stored here.
        if (size <= 0) {
            s.SetErrorText("invalid block size");
            return -1;
        }
        // Returns the size in use before this call; the server thread takes the new one at its
        // next batch.
        return s.SetReceiveBlockSize(size);
    });
}

ORVEX_API const OrvexChar* ORVEX_CALL Orvex_Slave_GetLastError(OrvexSlave* slave) {
    // A null handle gives the empty text instead of a null pointer.
    return WithObject(slave, EmptyText(), [](Slave& s) { return s.LastErrorText(); });
}

// ---- Masters ------------------------------------------------------------------------------

ORVEX_API int32_t ORVEX_CALL Orvex_Slave_CountMasters(OrvexSlave* slave) {
    // Reads the atomic count, so it does not wait on registrationLock_ while masters connect or
    // close.
    return WithObject(slave, 0, [](Slave& s) { return s.ConnectedMasters(); });
}

ORVEX_API int32_t ORVEX_CALL Orvex_Slave_IterateMasters(OrvexSlave* slave,
                                                        OrvexSlaveMasterIterator fn,
                                                        intptr_t userData) {
    return RunWith(slave, [&](Slave& s) { s.IterateMasters(fn, userData); });
}

ORVEX_API int32_t ORVEX_CALL Orvex_Slave_GetMasterIP(OrvexSlave* slave, int32_t master) {
    return WithObject(slave, 0, [&](Slave& s) {
        // EntryOrError takes numbers 1 to masterSlots; any other gives 0 with the error text
        // naming this export. A 0 can therefore also be a real stored value.
        const MasterEntry* entry = s.EntryOrError(master, "Orvex_Slave_GetMasterIP");
        return entry != nullptr ? entry->peerAddress.load() : 0;
    });
}

ORVEX_API int32_t ORVEX_CALL Orvex_Slave_GetMasterPort(OrvexSlave* slave, int32_t master) {
    return WithObject(slave, 0, [&](Slave& s) {
        const MasterEntry* entry = s.EntryOrError(master, "Orvex_Slave_GetMasterPort");
        return entry != nullptr ? entry->peerPort.load() : 0;
    });
}

ORVEX_API int32_t ORVEX_CALL Orvex_Slave_SetMasterXtraData(OrvexSlave* slave, int32_t master,
                                                           int32_t value) {
    return WithObject(slave, 0, [&](Slave& s) {
        MasterEntry* entry = s.EntryOrError(master, "Orvex_Slave_SetMasterXtraData");
        // 0 means the number was out of range; 1 means the value was stored in the entry.
        if (entry == nullptr) return 0;
        entry->xtraData.store(value);
        return 1;
    });
}

ORVEX_API int32_t ORVEX_CALL Orvex_Slave_GetMasterXtraData(OrvexSlave* slave, int32_t master) {
    return WithObject(slave, 0, [&](Slave& s) {
        const MasterEntry* entry = s.EntryOrError(master, "Orvex_Slave_GetMasterXtraData");
        return entry != nullptr ? entry->xtraData.load() : 0;
    });
}

ORVEX_API int32_t ORVEX_CALL Orvex_Slave_KickMaster(OrvexSlave* slave, int32_t master) {
    return WithObject(slave, 0, [&](Slave& s) {
        // Only the range of the number is checked here, so a valid number of a slot that is not
        // connected still returns 1.
        if (s.EntryOrError(master, "Orvex_Slave_KickMaster") == nullptr) return 0;
        s.KickMaster(master);
        return 1;
    });
}

// ---- Jobs ---------------------------------------------------------------------------------

ORVEX_API int32_t ORVEX_CALL Orvex_Slave_AddJob(OrvexSlave* slave, const OrvexChar* name,
                                                const OrvexChar* description,
                                                OrvexJobFunction function, int32_t useCdecl) {
    return RunWith(slave, [&](Slave& s) {
        // Any nonzero useCdecl counts, not only its low byte.
        s.AddJob(ViewOf(name), ViewOf(description), function, useCdecl != 0);
    });
}

ORVEX_API int32_t ORVEX_CALL Orvex_Slave_CountJobs(OrvexSlave* slave) {
    // The count of pending jobs on the pool, summed over every master.
    return WithObject(slave, 0, [](Slave& s) { return s.CountJobs(); });
}

ORVEX_API int32_t ORVEX_CALL Orvex_Slave_CountMasterJobs(OrvexSlave* slave, int32_t master) {
    return WithObject(slave, -1, [&](Slave& s) {
        const MasterEntry* entry = s.EntryOrError(master, "Orvex_Slave_CountMasterJobs");
        // -1 for a bad number keeps it apart from a master with 0 outstanding jobs.
        return entry != nullptr ? entry->outstandingJobs.load() : -1;
    });
}

ORVEX_API int32_t ORVEX_CALL Orvex_Slave_SetMasterJobLimit(OrvexSlave* slave, int32_t master,
                                                           int32_t limit) {
    return WithObject(slave, -1, [&](Slave& s) {
        // With master 0, the limit goes to every master connected at this moment; a master that
        // connects later keeps whatever its entry holds.
        return s.ForMasters(master, "Orvex_Slave_SetMasterJobLimit",
                            [&](MasterEntry& entry) { entry.jobLimit.store(limit); });
    });
}

ORVEX_API int32_t ORVEX_CALL Orvex_Slave_SetMasterJobAccessCheck(OrvexSlave* slave, int32_t master,
                                                                 OrvexJobAccessCheck check) {
    return WithObject(slave, -1, [&](Slave& s) {
        // Master 0 works as it does for the job limit: only the entries of masters connected now
        // receive the check. Each request copies the check when it is accepted.
        return s.ForMasters(master, "Orvex_Slave_SetMasterJobAccessCheck",
                            [&](MasterEntry& entry) { entry.accessCheck.store(check); });
    });
}

ORVEX_API int32_t ORVEX_CALL Orvex_Slave_Pause(OrvexSlave* slave) {
    return RunWith(slave, [&](Slave& s) { s.Pause(); });
}

ORVEX_API int32_t ORVEX_CALL Orvex_Slave_Resume(OrvexSlave* slave) {
    return RunWith(slave, [&](Slave& s) { s.Resume(); });
}

// ---- Events -------------------------------------------------------------------------------

ORVEX_API int32_t ORVEX_CALL Orvex_Slave_LogEvents(OrvexSlave* slave, int32_t enable) {
    return RunWith(slave, [&](Slave& s) { s.SetLogEvents((enable & 0xFF) != 0); });
}

ORVEX_API int32_t ORVEX_CALL Orvex_Slave_Event(OrvexSlave* slave) {
    // 1 when Next moved to a further event; the Type, Master and Job exports below then read that
    // current event.
    return WithObject(slave, 0, [&](Slave& s) { return s.Events().Next() ? 1 : 0; });
}

ORVEX_API int32_t ORVEX_CALL Orvex_Slave_Event_Type(OrvexSlave* slave) {
    return WithObject(slave, 0, [](Slave& s) { return s.Events().CurrentType(); });
}

ORVEX_API int32_t ORVEX_CALL Orvex_Slave_Event_Master(OrvexSlave* slave) {
    return WithObject(slave, 0, [](Slave& s) { return s.Events().CurrentMaster(); });
}

ORVEX_API const OrvexChar* ORVEX_CALL Orvex_Slave_Event_Job(OrvexSlave* slave) {
    return WithObject(slave, EmptyText(), [](Slave& s) { return s.Events().CurrentText(); });
}

ORVEX_API int32_t ORVEX_CALL Orvex_Slave_Job_SendMessage(OrvexSlave* slave, int32_t master,
                                                         int32_t jobId, const void* data,
                                                         int32_t length) {
    return WithObject(slave, 0, [&](Slave& s) {
        // A negative length, or a nonzero length with null data, is dropped before the span is
        // built; a zero length with null data passes as an empty message.
        if (length < 0 || (length > 0 && data == nullptr)) return 0;
        s.SendJobMessage(master, jobId,
                         {static_cast<const uint8_t*>(data), static_cast<size_t>(length)});
        // 0 is returned whether or not the message was sent, so callers cannot learn the outcome
        // from it.
        return 0;
    });
}

// ---- Streams ------------------------------------------------------------------------------

ORVEX_API int32_t ORVEX_CALL Orvex_Slave_FreeStream(OrvexSlave* slave,
                                                    OrvexReceivedStream* stream) {
    return RunWith(slave, [&](Slave& s) {
        // A null stream is ignored, and the call still reports success through RunWith.
        if (stream != nullptr) s.FreeStream(stream);
    });
}

ORVEX_API int32_t ORVEX_CALL Orvex_Slave_EnableStreamTransmission(OrvexSlave* slave, int32_t master,
                                                                  int32_t enable) {
    return WithObject(slave, -1, [&](Slave& s) {
        // Master 0 sets the flag on the masters connected now. A relayed stream start from a
        // master whose flag is off is refused with the cancel bit set.
        const bool allowed = (enable & 0xFF) != 0;
        return s.ForMasters(master, "Orvex_Slave_EnableStreamTransmission",
                            [&](MasterEntry& entry) { entry.streamRelayAllowed.store(allowed); });
    });
}

}  // extern "C"
