#include "threadpool/main_thread_queue.h"

namespace orvanta::threadpool {

void MainThreadQueue::bindToCurrentThread() {
    std::lock_guard lock(mutex_);
    mainThread_ = std::this_thread::get_id();
}

void MainThreadQueue::unbind() {
    {
        std::lock_guard lock(mutex_);
        mainThread_ = std::thread::id{};
    }
    // Callers already waiting would otherwise wait for a main thread that no longer serves.
    runQueued();
}

bool MainThreadQueue::isBound() const noexcept {
    return mainThread_.load() != std::thread::id{};
}

bool MainThreadQueue::isMainThread() const noexcept {
    return mainThread_.load() == std::this_thread::get_id();
}

void MainThreadQueue::callSync(const std::function<void()>& call) {
    PendingCall pending;
    pending.call = &call;
    {
        std::unique_lock lock(mutex_);
        // Decided under the lock, so an unbind cannot strand the call in the queue.
        const std::thread::id main = mainThread_.load();
        if (main != std::thread::id{} && main != std::this_thread::get_id()) {
            calls_.push_back(&pending);
            queued_.notify_all();
            finished_.wait(lock, [&] { return pending.done; });
        } else {
            lock.unlock();
            call();
            return;
        }
    }
    if (pending.error) std::rethrow_exception(pending.error);
}

std::size_t MainThreadQueue::drain() {
    if (!isMainThread()) return 0;
    return runQueued();
}

std::size_t MainThreadQueue::runQueued() {
    std::size_t ran = 0;
    for (;;) {
        PendingCall* pending = nullptr;
        {
            std::lock_guard lock(mutex_);
            if (calls_.empty()) return ran;
            pending = calls_.front();
            calls_.pop_front();
        }
        try {
            (*pending->call)();
        } catch (...) {
            pending->error = std::current_exception();
        }
        {
            std::lock_guard lock(mutex_);
            // The caller may return and free `pending` as soon as it sees this.
            pending->done = true;
        }
        finished_.notify_all();
        ++ran;
    }
}

std::size_t MainThreadQueue::waitAndDrain(std::chrono::microseconds timeout) {
    const bool onMain = isMainThread();
    {
        std::unique_lock lock(mutex_);
        queued_.wait_for(lock, timeout, [&] { return woken_ || (onMain && !calls_.empty()); });
        woken_ = false;
    }
    return onMain ? runQueued() : 0;
}

void MainThreadQueue::wake() {
    {
        std::lock_guard lock(mutex_);
        woken_ = true;
    }
    queued_.notify_all();
}

namespace {

// Never destroyed: a worker of a self-freeing pool may still be leaving, and waking the
// main thread, while the program's statics are torn down at exit.
union QueueHolder {
    MainThreadQueue queue;
    QueueHolder() : queue() {}
    ~QueueHolder() {}
};

}  // namespace

MainThreadQueue& mainThreadQueue() {
    static QueueHolder holder;
    return holder.queue;
}

}  // namespace orvanta::threadpool
