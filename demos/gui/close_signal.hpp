// Asking the program to close from outside closes the demo window as closing it by hand
// would. POSIX: SIGINT and SIGTERM; the handler writes a byte to a pipe that the window's
// event loop watches. Windows: Ctrl+C, Ctrl+Break and closing the console; the handler sets
// an event that the loop watches and sends WM_CLOSE to the process's top-level windows (the
// demo window, and an open message box, which ends as if OK was pressed).
#pragma once

namespace orvex::demo::gui {

#if defined(_WIN32)
// Installs the handler (once per process) and returns the event (a HANDLE) it sets.
void* CloseSignalEvent();
#else
// Installs the handlers (once per process) and returns the pipe's read end.
int CloseSignalFd();
#endif

// Takes the pending signal off; true when one arrived.
bool DrainCloseSignal();

}  // namespace orvex::demo::gui
