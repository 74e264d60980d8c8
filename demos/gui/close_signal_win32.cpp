#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <mutex>

#include "gui/close_signal.hpp"

namespace orvex::demo::gui {
namespace {

HANDLE signalEvent = nullptr;

BOOL CALLBACK CloseWindowOfThisProcess(HWND window, LPARAM) {
    DWORD process = 0;
    GetWindowThreadProcessId(window, &process);
    if (process == GetCurrentProcessId()) PostMessageW(window, WM_CLOSE, 0, 0);
    return TRUE;
}

// Runs on a thread of its own that the system starts for each console event.
BOOL WINAPI OnConsoleEvent(DWORD event) {
    if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT && event != CTRL_CLOSE_EVENT) {
        return FALSE;
    }
    SetEvent(signalEvent);
    EnumWindows(CloseWindowOfThisProcess, 0);
    return TRUE;
}

void Install() {
    signalEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);  // manual reset: Drain resets it
    if (signalEvent != nullptr) SetConsoleCtrlHandler(OnConsoleEvent, TRUE);
}

}  // namespace

void* CloseSignalEvent() {
    static std::once_flag once;
    std::call_once(once, Install);
    return signalEvent;
}

bool DrainCloseSignal() {
    HANDLE event = CloseSignalEvent();
    if (event == nullptr || WaitForSingleObject(event, 0) != WAIT_OBJECT_0) return false;
    ResetEvent(event);
    return true;
}

}  // namespace orvex::demo::gui
