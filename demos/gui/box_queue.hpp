// Message boxes that other threads ask a window's main thread to show. The asking thread
// waits until its box was shown and closed, or until the window ended its dialogs (it is
// closing): a box is never shown after that, and nobody waits for one for ever.
#pragma once

#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

namespace orvex::demo::gui {

class BoxQueue {
  public:
    // Any thread but the main one: queues the box, has `wakeMain` make the main thread look
    // (called with the queue's lock held, so the box is there when it looks), and waits.
    template <typename Wake>
    void ShowAndWait(std::string_view title, std::string_view text, Wake&& wakeMain) {
        auto box = std::make_shared<Box>();
        box->title = title;
        box->text = text;
        std::unique_lock lock(mutex_);
        if (ended_) return;
        boxes_.push_back(box);
        wakeMain();
        shown_.wait(lock, [&] { return box->done || ended_; });
    }

    // No more boxes: waiting threads go on, later requests return at once.
    void End() {
        std::scoped_lock lock(mutex_);
        ended_ = true;
        shown_.notify_all();
    }

    // Main thread: shows the queued boxes with show(title, text), oldest first.
    template <typename Show>
    void ShowQueued(Show&& show) {
        for (;;) {
            std::shared_ptr<Box> box;
            {
                std::scoped_lock lock(mutex_);
                if (boxes_.empty() || ended_) return;
                box = boxes_.front();
                boxes_.pop_front();
            }
            show(box->title, box->text);
            std::scoped_lock lock(mutex_);
            box->done = true;
            shown_.notify_all();
        }
    }

  private:
    struct Box {
        std::string title, text;
        bool done = false;
    };
    std::mutex mutex_;  // guards boxes_, ended_ and every Box::done
    std::condition_variable shown_;
    std::deque<std::shared_ptr<Box>> boxes_;
    bool ended_ = false;
};

}  // namespace orvex::demo::gui
