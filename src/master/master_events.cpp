// Polling the event queue and reading the current event.
#include "master/master.hpp"

namespace orvex {

// Events dropped from a full queue are named in the last error, at the end of the receive
// batch that dropped them, or when the application polls (drops from its own threads).
void Master::ReportDrops() {
    for (const std::string& text : queues_.TakeDropReports()) lastError_.SetText(FromAscii(text));
}

int32_t Master::TakeEvent() {
    FlushDeferredSends();
    ReportDrops();
    const auto event = queues_.TakeEvent();
    if (!event) return 0;
    // The memory of the event that was current before stays the application's.
    currentEvent_ = *event;
    return 1;
}

void* Master::CurrentMemory(const char* accessor, bool take) {
    void* memory = currentEvent_.memory;
    if (memory == nullptr) {
        SetError(accessor, "no job memory available");
        return nullptr;
    }
    if (take) {
        currentEvent_.memory = nullptr;
        currentEvent_.memorySize = 0;
    }
    return memory;
}

}  // namespace orvex
