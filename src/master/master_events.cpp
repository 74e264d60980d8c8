// Polling the event queue and reading the current event.
#include "master/master.hpp"

#include <algorithm>
#include <cstring>

#include "core/memory.hpp"
#include "core/text.hpp"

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

bool Master::TakeCurrentBytes(const char* accessor, uint8_t* out, size_t size) {
    std::memset(out, 0, size);
    void* memory = CurrentMemory(accessor, true);
    if (memory == nullptr) return false;
    std::memcpy(out, memory, std::min(size, static_cast<size_t>(BlockSize(memory))));
    FreeBlock(memory);
    return true;
}

Char* Master::TakeCurrentText(const char* accessor) {
    void* memory = CurrentMemory(accessor, true);
    if (memory == nullptr) return nullptr;
    void* text = TerminatedTextBlock(memory);
    if (text == nullptr) FreeBlock(memory);
    return static_cast<Char*>(text);
}

}  // namespace orvex
