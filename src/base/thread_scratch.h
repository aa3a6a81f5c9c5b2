#pragma once

#include <memory>
#include <typeindex>
#include <typeinfo>
#include <unordered_map>

namespace orvanta {

/// Scratch objects kept by one thread between calls (row buffers, cut-outs), one per type,
/// made on first use. The worker threads own theirs in a `ThreadScratchScope` on their stack
/// instead of in `thread_local` objects: the C library registers a destructor for each of
/// those on first use, and when that fails (a process near its memory limit) it aborts
/// without a word. Here a failure is a `std::bad_alloc` like any other.
class ThreadScratch {
public:
    template <typename T>
    T& get() {
        const std::type_index key(typeid(T));
        auto found = items_.find(key);
        if (found == items_.end()) {
            found =
                items_.emplace(key, Item(new T(), [](void* item) { delete static_cast<T*>(item); }))
                    .first;
        }
        return *static_cast<T*>(found->second.get());
    }

private:
    using Item = std::unique_ptr<void, void (*)(void*)>;
    std::unordered_map<std::type_index, Item> items_;
};

/// Makes a thread's scratch set, held for the scope's life (the whole of the thread's
/// function); one per thread.
class ThreadScratchScope {
public:
    ThreadScratchScope();
    ~ThreadScratchScope();
    ThreadScratchScope(const ThreadScratchScope&) = delete;
    ThreadScratchScope& operator=(const ThreadScratchScope&) = delete;

private:
    ThreadScratch scratch_;
};

/// The calling thread's scratch set: its scope's, or for a thread without one (the main
/// thread, a test's), one of its own.
[[nodiscard]] ThreadScratch& threadScratch();

/// The calling thread's scratch object of type `T`. Each use gives its object a type of its
/// own (a small struct around it), so that two uses never share one.
template <typename T>
[[nodiscard]] T& threadScratch() {
    return threadScratch().get<T>();
}

}  // namespace orvanta
