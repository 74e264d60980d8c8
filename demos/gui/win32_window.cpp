// The real-window back-end on Win32: a top-level window with static labels, a single-line
// edit field, push buttons, a read-only rich-edit log and an image view.
//
// Threads: only the main thread touches window handles. Every control's state lives in a
// model guarded by mutex_; a setter on any thread changes the model and posts kSyncMessage,
// and the main thread copies the changes into the controls when it handles that message.
// No thread ever sends (SendMessage) to the main thread's windows, so a library callback
// thread that updates a control never waits for the main thread, and a library call on the
// main thread that waits for such a thread (DeInit) cannot deadlock with it.
// Message boxes run on the main thread: a box asked for by another thread is queued, and
// that thread waits until WaitEvent has shown it (or EndDialogs).
#define WIN32_LEAN_AND_MEAN
#define NOMINMAX
#include <windows.h>
#include <richedit.h>
// windows.h maps MessageBox to MessageBoxA/W; the window layer has a method of that name.
#undef MessageBox

#include <condition_variable>
#include <cstdio>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <thread>

#include "gui/box_queue.hpp"
#include "gui/close_signal.hpp"
#include "gui/window.hpp"

namespace orvex::demo::gui {
namespace {

constexpr UINT kSyncMessage = WM_APP + 1;   // the model changed, or an event or box is queued
constexpr int kFirstControlId = 1000;       // child window ids: kFirstControlId + ControlId
constexpr size_t kKeptLogLines = 5000;      // LogLines keeps this many; the control keeps all
constexpr wchar_t kWindowClass[] = L"OrvexDemoWindow";
constexpr wchar_t kImageClass[] = L"OrvexDemoImage";

std::wstring Wide(std::string_view utf8) {
    if (utf8.empty()) return {};
    const int units = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), int(utf8.size()), nullptr, 0);
    std::wstring wide(size_t(units), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, utf8.data(), int(utf8.size()), wide.data(), units);
    return wide;
}

std::string Utf8(std::wstring_view wide) {
    if (wide.empty()) return {};
    const int bytes =
        WideCharToMultiByte(CP_UTF8, 0, wide.data(), int(wide.size()), nullptr, 0, nullptr, nullptr);
    std::string utf8(size_t(bytes), '\0');
    WideCharToMultiByte(CP_UTF8, 0, wide.data(), int(wide.size()), utf8.data(), bytes, nullptr,
                        nullptr);
    return utf8;
}

enum class Kind { Label, Edit, Button, Log, ImageView };

// A picture as SetDIBitsToDevice takes it: BGR rows, each padded to 4 bytes, top row first.
struct Bitmap {
    int width = 0, height = 0;
    std::vector<uint8_t> bgr;

    static Bitmap From(const Image& image) {
        Bitmap b;
        if (image.width <= 0 || image.height <= 0 ||
            image.rgb.size() < size_t(image.width) * size_t(image.height) * 3) {
            return b;
        }
        b.width = image.width;
        b.height = image.height;
        const size_t stride = (size_t(image.width) * 3 + 3) & ~size_t(3);
        b.bgr.assign(stride * size_t(image.height), 0);
        for (int y = 0; y < image.height; ++y) {
            const uint8_t* from = image.rgb.data() + size_t(y) * size_t(image.width) * 3;
            uint8_t* to = b.bgr.data() + size_t(y) * stride;
            for (int x = 0; x < image.width; ++x) {
                to[3 * x] = from[3 * x + 2];
                to[3 * x + 1] = from[3 * x + 1];
                to[3 * x + 2] = from[3 * x];
            }
        }
        return b;
    }
};

struct Control {
    Kind kind = Kind::Label;
    std::string text;  // label or edit text, button caption
    bool enabled = true;
    std::deque<std::string> lines;       // log: newest first, for LogLines
    std::vector<std::string> unshown;    // log: lines not yet in the control, oldest first
    std::shared_ptr<const Bitmap> image;  // image view
    bool changed = false;                // the control does not show the model yet
    HWND handle = nullptr;               // main thread only
};

HMODULE LoadRichEdit(const wchar_t** className) {
    if (HMODULE module = LoadLibraryW(L"Msftedit.dll")) {
        *className = MSFTEDIT_CLASS;
        return module;
    }
    *className = RICHEDIT_CLASSW;
    return LoadLibraryW(L"Riched20.dll");
}

class Win32Window final : public Window {
  public:
    Win32Window(std::string_view title, int width, int height) {
        instance_ = GetModuleHandleW(nullptr);
        RegisterClasses();
        richEdit_ = LoadRichEdit(&richEditClass_);
        font_ = static_cast<HFONT>(GetStockObject(DEFAULT_GUI_FONT));
        // Title bar, system menu (close box) and minimize box; no resizing frame.
        const DWORD style = WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX;
        const DWORD exStyle = WS_EX_CONTROLPARENT;
        RECT frame{0, 0, width, height};
        AdjustWindowRectEx(&frame, style, FALSE, exStyle);
        const int outerWidth = frame.right - frame.left, outerHeight = frame.bottom - frame.top;
        RECT work{0, 0, GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN)};
        SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0);
        const int x = work.left + (work.right - work.left - outerWidth) / 2;
        const int y = work.top + (work.bottom - work.top - outerHeight) / 2;
        window_ = CreateWindowExW(exStyle, kWindowClass, Wide(title).c_str(), style, x, y,
                                  outerWidth, outerHeight, nullptr, nullptr, instance_, this);
        if (window_ == nullptr) throw std::runtime_error("CreateWindowEx failed");
    }

    ~Win32Window() override {
        EndDialogs();
        DestroyWindow(window_);
        // Messages posted after the window is gone go nowhere; nothing else refers to it.
        if (richEdit_ != nullptr) FreeLibrary(richEdit_);
    }

    ControlId AddLabel(std::string_view, Rect r, std::string_view text, Align align) override {
        // Labels keep to one line, clipped at their right edge, as the layout expects.
        const DWORD style = WS_CHILD | WS_VISIBLE | SS_NOPREFIX |
                            (align == Align::Center ? SS_CENTER : SS_LEFTNOWORDWRAP);
        return AddChild(Kind::Label, L"STATIC", style, 0, r, text);
    }

    ControlId AddEdit(std::string_view, Rect r, std::string_view text) override {
        return AddChild(Kind::Edit, L"EDIT", WS_CHILD | WS_VISIBLE | WS_TABSTOP | ES_AUTOHSCROLL,
                        WS_EX_CLIENTEDGE, r, text);
    }

    ControlId AddButton(std::string_view, Rect r, std::string_view caption) override {
        return AddChild(Kind::Button, L"BUTTON", WS_CHILD | WS_VISIBLE | WS_TABSTOP | BS_PUSHBUTTON,
                        0, r, caption);
    }

    ControlId AddLog(std::string_view, Rect r) override {
        const DWORD style = WS_CHILD | WS_VISIBLE | WS_VSCROLL | WS_HSCROLL | ES_MULTILINE |
                            ES_READONLY | ES_AUTOVSCROLL | ES_AUTOHSCROLL | ES_DISABLENOSCROLL;
        const ControlId id = AddChild(Kind::Log, richEditClass_, style, WS_EX_CLIENTEDGE, r, "");
        // The text of a rich edit is limited to 32767 characters unless raised: no limit.
        SendMessageW(Handle(id), EM_EXLIMITTEXT, 0, 0x7FFFFFFF);
        return id;
    }

    ControlId AddImageView(std::string_view, Rect r) override {
        return AddChild(Kind::ImageView, kImageClass, WS_CHILD | WS_VISIBLE, 0, r, "");
    }

    void Show() override {
        ShowWindow(window_, SW_SHOWNORMAL);
        UpdateWindow(window_);
    }

    void SetText(ControlId id, std::string_view text) override {
        Change(id, [&](Control& c) { c.text = text; });
    }

    std::string Text(ControlId id) override {
        std::scoped_lock lock(mutex_);
        return At(id).text;
    }

    void SetEnabled(ControlId id, bool enabled) override {
        Change(id, [&](Control& c) { c.enabled = enabled; });
    }

    bool Enabled(ControlId id) override {
        std::scoped_lock lock(mutex_);
        return At(id).enabled;
    }

    void AddLogLine(ControlId id, std::string_view line) override {
        Change(id, [&](Control& c) {
            c.lines.emplace_front(line);
            if (c.lines.size() > kKeptLogLines) c.lines.pop_back();
            c.unshown.emplace_back(line);
        });
    }

    std::vector<std::string> LogLines(ControlId id) override {
        std::scoped_lock lock(mutex_);
        const Control& c = At(id);
        return {c.lines.begin(), c.lines.end()};
    }

    void SetImage(ControlId id, const Image& image) override {
        auto bitmap = std::make_shared<const Bitmap>(Bitmap::From(image));
        Change(id, [&](Control& c) { c.image = std::move(bitmap); });
    }

    void MessageBox(std::string_view title, std::string_view text) override {
        if (std::this_thread::get_id() == mainThread_) {
            ShowBox(std::string(title), std::string(text));
            return;
        }
        boxes_.ShowAndWait(title, text, [&] { PostMessageW(window_, kSyncMessage, 0, 0); });
    }

    void EndDialogs() override { boxes_.End(); }

    void Press(ControlId id) override {
        {
            std::scoped_lock lock(mutex_);
            At(id);
            events_.push_back({EventKind::Click, id});
        }
        PostMessageW(window_, kSyncMessage, 0, 0);
    }

    void RequestClose() override {
        PushEvent({EventKind::Close, -1});
        PostMessageW(window_, kSyncMessage, 0, 0);
    }

    Event WaitEvent(int timeoutMs) override {
        if (auto event = NextEvent()) return *event;
        HANDLE signal = CloseSignalEvent();
        MsgWaitForMultipleObjectsEx(signal != nullptr ? 1 : 0, &signal,
                                    timeoutMs < 0 ? INFINITE : DWORD(timeoutMs), QS_ALLINPUT,
                                    MWMO_INPUTAVAILABLE);
        PumpMessages();
        if (DrainCloseSignal()) {
            closing_ = true;
            PushEvent({EventKind::Close, -1});
        }
        ShowQueuedBoxes();
        if (auto event = NextEvent()) return *event;
        return {};
    }

  private:
    void RegisterClasses() {
        WNDCLASSEXW window{};
        window.cbSize = sizeof window;
        window.lpfnWndProc = WindowProc;
        window.hInstance = instance_;
        window.hCursor = LoadCursorW(nullptr, MAKEINTRESOURCEW(32512));  // IDC_ARROW
        window.hIcon = LoadIconW(nullptr, MAKEINTRESOURCEW(32512));      // IDI_APPLICATION
        window.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
        window.lpszClassName = kWindowClass;
        RegisterClassExW(&window);  // fails harmlessly when a second window registers again
        WNDCLASSEXW image = window;
        image.lpfnWndProc = ImageProc;
        image.hIcon = nullptr;
        image.lpszClassName = kImageClass;
        RegisterClassExW(&image);
    }

    ControlId AddChild(Kind kind, const wchar_t* className, DWORD style, DWORD exStyle, Rect r,
                       std::string_view text) {
        ControlId id;
        {
            std::scoped_lock lock(mutex_);
            controls_.emplace_back();
            controls_.back().kind = kind;
            controls_.back().text = text;
            id = ControlId(controls_.size() - 1);
        }
        HWND child = CreateWindowExW(exStyle, className, Wide(text).c_str(), style, r.x, r.y, r.w,
                                     r.h, window_, reinterpret_cast<HMENU>(INT_PTR(kFirstControlId + id)),
                                     instance_, nullptr);
        if (child == nullptr) throw std::runtime_error("CreateWindowEx of a control failed");
        SendMessageW(child, WM_SETFONT, reinterpret_cast<WPARAM>(font_), FALSE);
        std::scoped_lock lock(mutex_);
        controls_[size_t(id)].handle = child;
        return id;
    }

    HWND Handle(ControlId id) {
        std::scoped_lock lock(mutex_);
        return At(id).handle;
    }

    // Caller holds mutex_.
    Control& At(ControlId id) {
        if (id < 0 || size_t(id) >= controls_.size()) throw std::out_of_range("no such control");
        return controls_[size_t(id)];
    }

    template <typename Update>
    void Change(ControlId id, Update update) {
        bool post;
        {
            std::scoped_lock lock(mutex_);
            Control& c = At(id);
            update(c);
            c.changed = true;
            post = !syncPosted_;
            syncPosted_ = true;
        }
        if (post) PostMessageW(window_, kSyncMessage, 0, 0);
    }

    void PushEvent(Event event) {
        std::scoped_lock lock(mutex_);
        events_.push_back(event);
    }

    // The next deliverable event; presses of disabled buttons are dropped here.
    std::optional<Event> NextEvent() {
        std::scoped_lock lock(mutex_);
        while (!events_.empty()) {
            const Event event = events_.front();
            events_.pop_front();
            if (event.kind == EventKind::Click && !At(event.control).enabled) continue;
            return event;
        }
        return std::nullopt;
    }

    void PumpMessages() {
        MSG message;
        while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
            if (message.message == WM_QUIT) {
                PushEvent({EventKind::Close, -1});
                continue;
            }
            if (IsDialogMessageW(window_, &message)) continue;  // Tab between the controls
            TranslateMessage(&message);
            DispatchMessageW(&message);
        }
    }

    // Main thread: what changed in the model since the last time goes into the controls. The
    // model's lock is not held while the controls are set (that sends messages back here).
    void Sync() {
        struct Update {
            HWND handle;
            Kind kind;
            std::optional<std::string> text;
            bool enabled;
            std::vector<std::string> lines;
            std::shared_ptr<const Bitmap> image;
        };
        std::vector<Update> updates;
        {
            std::scoped_lock lock(mutex_);
            syncPosted_ = false;
            for (Control& c : controls_) {
                if (!c.changed || c.handle == nullptr) continue;
                c.changed = false;
                Update u{c.handle, c.kind, std::nullopt, c.enabled, {}, c.image};
                if (c.kind != Kind::Log && c.kind != Kind::ImageView) u.text = c.text;
                u.lines.swap(c.unshown);
                updates.push_back(std::move(u));
            }
        }
        syncing_ = true;
        for (Update& u : updates) {
            if (u.text && Utf8(WindowText(u.handle)) != *u.text) {
                SetWindowTextW(u.handle, Wide(*u.text).c_str());
            }
            if (u.kind == Kind::Button && (IsWindowEnabled(u.handle) != 0) != u.enabled) {
                EnableWindow(u.handle, u.enabled);
            }
            if (u.kind == Kind::Log && !u.lines.empty()) InsertLogLines(u.handle, u.lines);
            if (u.kind == Kind::ImageView) {
                SetWindowLongPtrW(u.handle, GWLP_USERDATA,
                                  reinterpret_cast<LONG_PTR>(u.image.get()));
                shownImages_[u.handle] = u.image;  // keeps the picture the view paints
                InvalidateRect(u.handle, nullptr, TRUE);
            }
        }
        syncing_ = false;
    }

    static std::wstring WindowText(HWND handle) {
        std::wstring text(size_t(GetWindowTextLengthW(handle)) + 1, L'\0');
        text.resize(size_t(GetWindowTextW(handle, text.data(), int(text.size()))));
        return text;
    }

    // The lines (oldest first) go in above what the log shows, so the newest is on top.
    static void InsertLogLines(HWND log, const std::vector<std::string>& lines) {
        std::wstring block;
        for (auto line = lines.rbegin(); line != lines.rend(); ++line) {
            block += Wide(*line);
            block += L"\r\n";
        }
        SendMessageW(log, EM_SETSEL, 0, 0);
        SendMessageW(log, EM_REPLACESEL, FALSE, reinterpret_cast<LPARAM>(block.c_str()));
        SendMessageW(log, EM_SETSEL, 0, 0);
        SendMessageW(log, EM_SCROLLCARET, 0, 0);
    }

    // A modal box with the text and an OK button. Its own message loop keeps the main
    // window's controls up to date. Once the window is asked to close, open boxes end and no
    // more are shown, so a box never keeps the demo from ending.
    void ShowBox(const std::string& title, const std::string& text) {
        if (closing_) return;
        MessageBoxW(window_, Wide(text).c_str(), Wide(title).c_str(), MB_OK);
    }

    // Main thread: ends the message boxes it shows (dialog windows of this thread).
    static void EndOpenBoxes() { EnumThreadWindows(GetCurrentThreadId(), EndIfBox, 0); }

    static BOOL CALLBACK EndIfBox(HWND window, LPARAM) {
        wchar_t name[16];
        if (GetClassNameW(window, name, 16) > 0 && std::wstring_view(name) == L"#32770") {
            EndDialog(window, IDOK);
        }
        return TRUE;
    }

    // Main thread: shows the boxes other threads asked for, oldest first.
    void ShowQueuedBoxes() {
        boxes_.ShowQueued([this](const std::string& title, const std::string& text) {
            ShowBox(title, text);
        });
    }

    LRESULT OnMessage(UINT message, WPARAM wParam, LPARAM lParam) {
        switch (message) {
            case kSyncMessage:
                Sync();
                return 0;
            case WM_COMMAND: {
                const ControlId id = ControlId(LOWORD(wParam)) - kFirstControlId;
                if (HIWORD(wParam) == BN_CLICKED && lParam != 0) {
                    PushEvent({EventKind::Click, id});
                } else if (HIWORD(wParam) == EN_CHANGE && !syncing_) {
                    const std::string text = Utf8(WindowText(reinterpret_cast<HWND>(lParam)));
                    std::scoped_lock lock(mutex_);
                    if (id >= 0 && size_t(id) < controls_.size()) At(id).text = text;
                }
                return 0;
            }
            case WM_CTLCOLORSTATIC:
                // Labels on the window's own background rather than white.
                SetBkMode(reinterpret_cast<HDC>(wParam), TRANSPARENT);
                return reinterpret_cast<LRESULT>(GetSysColorBrush(COLOR_BTNFACE));
            case WM_CLOSE:
                // The demo decides what closing means; the window stays until it is destroyed.
                closing_ = true;
                EndOpenBoxes();
                PushEvent({EventKind::Close, -1});
                return 0;
            default:
                return DefWindowProcW(window_, message, wParam, lParam);
        }
    }

    static LRESULT CALLBACK WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
        if (message == WM_NCCREATE) {
            auto* self = static_cast<Win32Window*>(
                reinterpret_cast<CREATESTRUCTW*>(lParam)->lpCreateParams);
            self->window_ = window;
            SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(self));
        }
        auto* self = reinterpret_cast<Win32Window*>(GetWindowLongPtrW(window, GWLP_USERDATA));
        if (self == nullptr || message == WM_NCDESTROY) {
            return DefWindowProcW(window, message, wParam, lParam);
        }
        return self->OnMessage(message, wParam, lParam);
    }

    // The image view paints its picture at the top left, clipped to the view.
    static LRESULT CALLBACK ImageProc(HWND view, UINT message, WPARAM wParam, LPARAM lParam) {
        if (message != WM_PAINT) return DefWindowProcW(view, message, wParam, lParam);
        PAINTSTRUCT paint;
        HDC dc = BeginPaint(view, &paint);
        const auto* bitmap =
            reinterpret_cast<const Bitmap*>(GetWindowLongPtrW(view, GWLP_USERDATA));
        if (bitmap != nullptr && bitmap->width > 0) {
            BITMAPINFO info{};
            info.bmiHeader.biSize = sizeof info.bmiHeader;
            info.bmiHeader.biWidth = bitmap->width;
            info.bmiHeader.biHeight = -bitmap->height;  // top row first
            info.bmiHeader.biPlanes = 1;
            info.bmiHeader.biBitCount = 24;
            info.bmiHeader.biCompression = BI_RGB;
            SetDIBitsToDevice(dc, 0, 0, DWORD(bitmap->width), DWORD(bitmap->height), 0, 0, 0,
                              UINT(bitmap->height), bitmap->bgr.data(), &info, DIB_RGB_COLORS);
        }
        EndPaint(view, &paint);
        return 0;
    }

    const std::thread::id mainThread_ = std::this_thread::get_id();
    HINSTANCE instance_ = nullptr;
    HMODULE richEdit_ = nullptr;
    const wchar_t* richEditClass_ = nullptr;
    HFONT font_ = nullptr;
    HWND window_ = nullptr;
    bool syncing_ = false;  // main thread: Sync is setting the controls (their EN_CHANGE)
    bool closing_ = false;  // main thread: the window was asked to close
    // Main thread: the pictures the image views paint.
    std::map<HWND, std::shared_ptr<const Bitmap>> shownImages_;

    std::mutex mutex_;  // guards controls_, events_ and syncPosted_
    std::vector<Control> controls_;
    std::deque<Event> events_;
    bool syncPosted_ = false;  // a kSyncMessage for model changes is on its way

    BoxQueue boxes_;  // boxes other threads asked for
};

}  // namespace

bool HaveRealWindows() {
    return true;
}

std::unique_ptr<Window> OpenRealWindow(std::string_view title, int width, int height) {
    CloseSignalEvent();  // from now on Ctrl+C closes the window
    // A console that only this program uses (it was started from Explorer) is hidden; one
    // shared with a command prompt stays.
    DWORD processes[2];
    if (GetConsoleWindow() != nullptr && GetConsoleProcessList(processes, 2) == 1) {
        ShowWindow(GetConsoleWindow(), SW_HIDE);
    }
    try {
        return std::make_unique<Win32Window>(title, width, height);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "cannot open a window (%s): run with --headless\n", e.what());
        return nullptr;
    }
}

}  // namespace orvex::demo::gui
