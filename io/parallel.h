// Work spread over the cores this process may run on: how many threads to use for a count of
// pieces, and loops that hand the pieces out one at a time to that many threads (the caller's
// among them). The cores are those of the process's affinity mask (taskset, a batch system's
// allotment), not every core of the machine.
//
// The threads of a loop are kept, waiting, for the next one: a large model is read in dozens
// of loops, and starting the threads anew for each costs more than some of them take. A loop
// begun while another runs (on another thread, or from inside one) starts threads of its own.
#pragma once

#include <sched.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

namespace zembrok {

// The cores this process may run on (at least 1).
inline unsigned usable_cores() {
    cpu_set_t cores;
    CPU_ZERO(&cores);
    if (sched_getaffinity(0, sizeof cores, &cores) == 0 && CPU_COUNT(&cores) > 0)
        return static_cast<unsigned>(CPU_COUNT(&cores));
    return std::max(1u, std::thread::hardware_concurrency());
}

// How many threads to use for count pieces of work: threads, or one per usable core for 0,
// never more than the pieces.
inline unsigned workers_for(size_t count, unsigned threads) {
    if (threads == 0) threads = usable_cores();
    return static_cast<unsigned>(std::min<size_t>(threads, std::max<size_t>(count, 1)));
}

// The kept threads: worker w (1 .. threads.size()) runs call(context, w) once per loop that
// wants it, then waits for the next.
struct KeptThreads {
    std::mutex in_use;  // held by the thread running a loop on them
    std::mutex mutex;
    std::condition_variable begun, ended;
    uint64_t loop = 0;     // counts the loops begun
    unsigned wanted = 0;   // workers 1 .. wanted - 1 take part in the current loop
    unsigned running = 0;  // of those, the ones not done yet
    void (*call)(void*, unsigned) = nullptr;
    void* context = nullptr;
    bool closing = false;
    std::vector<std::thread> threads;

    void serve(unsigned worker) {
        uint64_t seen = 0;
        std::unique_lock<std::mutex> lock(mutex);
        for (;;) {
            begun.wait(lock, [&] { return closing || loop != seen; });
            if (closing) return;
            seen = loop;
            if (worker >= wanted) continue;
            lock.unlock();
            call(context, worker);
            lock.lock();
            if (--running == 0) ended.notify_one();
        }
    }
    ~KeptThreads() {
        {
            const std::lock_guard<std::mutex> lock(mutex);
            closing = true;
        }
        begun.notify_all();
        for (std::thread& t : threads) t.join();
    }
};

inline KeptThreads& kept_threads() {
    static KeptThreads kept;
    return kept;
}

// Calls work(index, worker) once for every index below count, on that many workers; worker
// (0 .. workers - 1) picks the caller's per-thread scratch.
template <class Work>
void for_each_in_parallel(size_t count, unsigned workers, Work work) {
    std::atomic<size_t> next{0};
    auto run = [&](unsigned worker) {
        for (size_t i; (i = next.fetch_add(1, std::memory_order_relaxed)) < count;) work(i, worker);
    };
    if (workers <= 1 || count <= 1) {
        run(0);
        return;
    }
    KeptThreads& kept = kept_threads();
    std::unique_lock<std::mutex> own(kept.in_use, std::try_to_lock);
    if (!own.owns_lock()) {
        std::vector<std::thread> pool;
        for (unsigned w = 1; w < workers; ++w) pool.emplace_back(run, w);
        run(0);
        for (std::thread& t : pool) t.join();
        return;
    }
    {
        std::lock_guard<std::mutex> lock(kept.mutex);
        while (kept.threads.size() + 1 < workers) {
            const unsigned worker = static_cast<unsigned>(kept.threads.size() + 1);
            kept.threads.emplace_back([&kept, worker] { kept.serve(worker); });
        }
        kept.call = [](void* context, unsigned worker) {
            (*static_cast<decltype(run)*>(context))(worker);
        };
        kept.context = &run;
        kept.wanted = workers;
        kept.running = workers - 1;
        ++kept.loop;
    }
    kept.begun.notify_all();
    run(0);
    std::unique_lock<std::mutex> lock(kept.mutex);
    kept.ended.wait(lock, [&] { return kept.running == 0; });
}

// The same over blocks: work(begin, end, worker) for consecutive index ranges of at most
// block indices that together cover [0, count), on every usable core (threads 0) or threads.
template <class Work>
void for_each_block_in_parallel(size_t count, size_t block, unsigned threads, Work work) {
    const size_t blocks = (count + block - 1) / block;
    for_each_in_parallel(blocks, workers_for(blocks, threads), [&](size_t b, unsigned worker) {
        work(b * block, std::min(count, (b + 1) * block), worker);
    });
}

}  // namespace zembrok
