// JobTable: job id -> PendingJob for the jobs a master has dispatched and not yet seen finish.
//
// Design notes.
//   Owns the pending jobs and the numbering of job ids. Ids are issued upward from 1
//   (lastId + 1). Releasing the job with the highest id lets that id be issued again to the
//   next job; once no job is pending, numbering starts again at 1. Ids below lastId that were
//   released are not reused until the table is empty, or until the next id would need a
//   larger table: then a free id below is issued instead (see Insert). The slots grow by whole
//   blocks (blockSize slots each) and never shrink.
//   Threads. DoJob inserts (and releases on failure, or at once for a relayed stream) in
//   application threads and callbacks; the thread that dispatches a slave's messages looks
//   jobs up and releases them with their final result; RemoveSlave and the network thread
//   (a slave that left) take the jobs of a slave.
//   Lock. Every operation takes the table's own mutex, a leaf: nothing else is locked or
//   called under it.
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "master/master_types.hpp"

namespace orvex {

struct PendingJob {
    MasterCallback callback = nullptr;  // receives this job's events; null = route them
    intptr_t userData = 0;
    int32_t slave = 0;  // the slave it was sent to
};

class JobTable {
  public:
    explicit JobTable(int32_t blockSize = 256);
    JobTable(const JobTable&) = delete;
    JobTable& operator=(const JobTable&) = delete;

    // Stores the job under a new id and returns the id (>= 1); 0 when the id space is used
    // up or memory runs out. The job counts as being sent until Sent(id, *serial).
    int32_t Insert(const PendingJob& job, uint64_t* serial = nullptr);

    // The job's request has left (or was dropped): from now on TakeJobsOf ends it. True when
    // TakeJobsOf ran over the job while it was being sent; the sender then ends it itself.
    // The serial from Insert tells this job from a later one under the same id (a fast
    // slave's result may have released the id in between).
    bool Sent(int32_t id, uint64_t serial);

    // Releases and returns (id, job) for every job of `slave` that is not being sent (its
    // slave is gone, so none of them can ever end otherwise); jobs being sent are marked
    // for their sender (see Sent).
    std::vector<std::pair<int32_t, PendingJob>> TakeJobsOf(int32_t slave);

    // The job stored under id, if any; with release true the id is released in the same step
    // (the final result of a job).
    std::optional<PendingJob> Find(int32_t id, bool release);

    // Releases id; nothing happens when it is not in use.
    void Release(int32_t id);

    bool Contains(int32_t id);
    int32_t Capacity();
    int32_t UsedIds();

  private:
    struct Slot {
        bool inUse = false;
        bool sending = false;   // between Insert and Sent
        bool orphaned = false;  // TakeJobsOf passed it while it was being sent
        uint64_t serial = 0;    // which Insert stored the job
        PendingJob job;
    };

    void ReleaseLocked(int32_t id);
    int32_t FreeIdLocked();

    std::mutex lock_;  // guards every field below
    int32_t lastId_ = 0;
    int32_t usedIds_ = 0;
    uint64_t inserts_ = 0;
    size_t reuseFrom_ = 1;  // where the search for a free id to reuse starts
    const int32_t blockSize_;
    std::vector<Slot> slots_;  // capacity = blockSize_ x blocks allocated
};

}  // namespace orvex
