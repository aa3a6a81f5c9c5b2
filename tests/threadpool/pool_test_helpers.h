#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <utility>

#include "threadpool/main_thread_queue.h"
#include "threadpool/thread_job.h"

namespace orvanta::threadpool::testing {

using namespace std::chrono_literals;

/// Only a guard against a hang: the waits end on their event, and a loaded machine running
/// the sanitizer build may take long to deliver it.
inline constexpr std::chrono::milliseconds kPatience = 120s;

/// A one-way gate that jobs wait on and the test opens. A wait gives up after kPatience, so
/// a test that never opens it fails instead of hanging.
class Gate {
public:
    void open() {
        {
            std::lock_guard lock(mutex_);
            open_ = true;
        }
        opened_.notify_all();
    }
    bool wait() {
        std::unique_lock lock(mutex_);
        return opened_.wait_for(lock, kPatience, [&] { return open_; });
    }

private:
    std::mutex mutex_;
    std::condition_variable opened_;
    bool open_ = false;
};

/// Polls `condition` until it holds or kPatience has passed, serving the main-thread queue
/// meanwhile (as the host's event pump would).
inline bool waitUntil(const std::function<bool()>& condition) {
    const auto deadline = std::chrono::steady_clock::now() + kPatience;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        mainThreadQueue().waitAndDrain(1ms);
    }
    return true;
}

/// Aborts the test program with the test's name when the test outlives `limit`: a hang
/// fails loudly instead of blocking the run.
class Watchdog {
public:
    explicit Watchdog(std::chrono::seconds limit) {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        name_ = info != nullptr ? std::string(info->test_suite_name()) + "." + info->name()
                                : std::string("?");
        thread_ = std::thread([this, limit] {
            std::unique_lock lock(mutex_);
            if (!finished_.wait_for(lock, limit, [&] { return done_; })) {
                std::fprintf(stderr, "%s hung for %lld s\n", name_.c_str(),
                             static_cast<long long>(limit.count()));
                std::abort();
            }
        });
    }
    ~Watchdog() {
        {
            std::lock_guard lock(mutex_);
            done_ = true;
        }
        finished_.notify_all();
        thread_.join();
    }
    Watchdog(const Watchdog&) = delete;
    Watchdog& operator=(const Watchdog&) = delete;

private:
    std::string name_;
    std::mutex mutex_;
    std::condition_variable finished_;
    bool done_ = false;
    std::thread thread_;
};

/// Makes the calling (test) thread the main thread for its lifetime.
class MainThreadBinding {
public:
    MainThreadBinding() { mainThreadQueue().bindToCurrentThread(); }
    ~MainThreadBinding() { mainThreadQueue().unbind(); }
    MainThreadBinding(const MainThreadBinding&) = delete;
    MainThreadBinding& operator=(const MainThreadBinding&) = delete;
};

/// A job that runs a function and counts its own destruction.
class FnJob : public TThreadJob {
public:
    explicit FnJob(std::function<void()> work, std::atomic<int>* destroyed = nullptr)
        : work_(std::move(work)), destroyed_(destroyed) {}
    ~FnJob() override {
        if (destroyed_ != nullptr) ++*destroyed_;
    }
    void ProcessJob() override {
        if (work_) work_();
    }

private:
    std::function<void()> work_;
    std::atomic<int>* destroyed_;
};

}  // namespace orvanta::threadpool::testing
