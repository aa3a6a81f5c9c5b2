#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

namespace orvanta::threadpool {

/// Calls that worker threads hand to the host's main thread and wait for (the pool's
/// synchronised callbacks and jobs). The host binds its main thread at start-up and drains
/// the queue from its event pump; a thread that waits on the main thread drains it too.
class MainThreadQueue {
public:
    MainThreadQueue() = default;
    MainThreadQueue(const MainThreadQueue&) = delete;
    MainThreadQueue& operator=(const MainThreadQueue&) = delete;
    ~MainThreadQueue() = default;

    /// Makes the calling thread the main thread.
    void bindToCurrentThread();
    /// Forgets the main thread; calls still queued run at once on the calling thread, later
    /// calls run directly on their callers.
    void unbind();
    [[nodiscard]] bool isBound() const noexcept;
    /// Whether the calling thread is the bound main thread.
    [[nodiscard]] bool isMainThread() const noexcept;

    /// Runs `call` on the main thread and returns when it has run; an exception it throws is
    /// rethrown here. Runs directly when called on the main thread or when none is bound.
    void callSync(const std::function<void()>& call);

    /// Runs every queued call, including calls queued meanwhile; returns how many ran. Does
    /// nothing on any thread but the main thread.
    std::size_t drain();

    /// Waits up to `timeout` for a queued call or a `wake`, then drains. For a main thread
    /// that waits on something else: its predicate's owner calls `wake` when it may have
    /// changed.
    std::size_t waitAndDrain(std::chrono::microseconds timeout);

    /// Lets a pending or the next `waitAndDrain` return early.
    void wake();

private:
    struct PendingCall {
        const std::function<void()>* call = nullptr;
        std::exception_ptr error;
        bool done = false;
    };

    std::size_t runQueued();

    std::atomic<std::thread::id> mainThread_{};
    mutable std::mutex mutex_;  // guards calls_, each PendingCall::done and woken_
    std::condition_variable queued_;
    std::condition_variable finished_;
    std::deque<PendingCall*> calls_;
    bool woken_ = false;
};

/// The process's one queue.
[[nodiscard]] MainThreadQueue& mainThreadQueue();

}  // namespace orvanta::threadpool
