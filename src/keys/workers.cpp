#include "workers.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>
#include <vector>

namespace {

std::atomic<int> threadStartsAllowed{-1};

std::thread startThread(auto&& function) {
    int allowed = threadStartsAllowed.load();
    while (allowed >= 0) {
        if (allowed == 0) {
            throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again),
                                    "thread start refused by the test seam");
        }
        if (threadStartsAllowed.compare_exchange_weak(allowed, allowed - 1)) break;
    }
    return std::thread(std::forward<decltype(function)>(function));
}

// Runs a step and turns whatever it throws into an error, so that no exception ever leaves a
// worker thread (which would end the process) or skips the joining of the workers.
template <typename Step>
Error guarded(Step step) {
    try {
        return step();
    } catch (...) {
        return errorFromCurrentException();
    }
}

Error runAlone(const ChunkPipeline& pipeline) {
    for (std::size_t chunk = 0; chunk < pipeline.chunks; ++chunk) {
        std::size_t slot = chunk % pipeline.slots;
        bool ended = false;
        Error error = guarded([&] {
            ended = pipeline.more && !pipeline.more(chunk);
            if (ended) return noError();
            Error stepError = pipeline.prepare ? pipeline.prepare(chunk, slot) : noError();
            if (!stepError) stepError = pipeline.work(0, chunk, slot);
            if (!stepError) stepError = pipeline.finish(chunk, slot);
            return stepError;
        });
        if (error || ended) return error;
    }
    return noError();
}

// Chunks below `prepared` may be claimed by a worker; below `finished` they are done with. A slot
// is free again once its chunk is finished, so preparation never runs more than `slots` ahead.
// `end` is the pipeline's chunk count until its `more` step ends the stream earlier.
struct Shared {
    std::mutex mutex;
    std::condition_variable changed;
    std::size_t end = 0;
    std::size_t prepared = 0;
    std::size_t claimed = 0;
    std::size_t finished = 0;
    std::vector<char> ready;  // per slot: its chunk's work is done
    bool stopped = false;
    Error error;
};

void stopWith(Shared& shared, const Error& error) {
    std::lock_guard lock(shared.mutex);
    if (!shared.stopped) {
        shared.stopped = true;
        shared.error = error;
    }
    shared.changed.notify_all();
}

void runWorker(const ChunkPipeline& pipeline, Shared& shared, unsigned worker) {
    for (;;) {
        std::size_t chunk;
        {
            std::unique_lock lock(shared.mutex);
            shared.changed.wait(lock, [&] {
                return shared.stopped || shared.claimed < shared.prepared ||
                       shared.claimed >= shared.end;
            });
            if (shared.stopped || shared.claimed >= shared.end) return;
            chunk = shared.claimed++;
        }
        std::size_t slot = chunk % pipeline.slots;
        Error error = guarded([&] { return pipeline.work(worker, chunk, slot); });
        if (error) return stopWith(shared, error);
        std::lock_guard lock(shared.mutex);
        shared.ready[slot] = 1;
        shared.changed.notify_all();
    }
}

// The calling thread's part: keep the slots prepared, and finish chunks in order as they are done.
Error feedAndFinish(const ChunkPipeline& pipeline, Shared& shared) {
    for (std::size_t chunk = 0;; ++chunk) {
        for (;;) {
            std::size_t next;
            {
                std::lock_guard lock(shared.mutex);
                if (shared.stopped) return noError();
                next = shared.prepared;
                if (next >= shared.end || next >= chunk + pipeline.slots) break;
            }
            if (pipeline.more && !pipeline.more(next)) {
                std::lock_guard lock(shared.mutex);
                shared.end = next;
                shared.changed.notify_all();
                break;
            }
            if (pipeline.prepare) {
                Error error = pipeline.prepare(next, next % pipeline.slots);
                if (error) return error;
            }
            std::lock_guard lock(shared.mutex);
            ++shared.prepared;
            shared.changed.notify_all();
        }
        std::size_t slot = chunk % pipeline.slots;
        {
            std::unique_lock lock(shared.mutex);
            if (chunk >= shared.end) return noError();
            shared.changed.wait(lock, [&] { return shared.stopped || shared.ready[slot]; });
            if (shared.stopped) return noError();
        }
        Error error = pipeline.finish(chunk, slot);
        if (error) return error;
        std::lock_guard lock(shared.mutex);
        shared.ready[slot] = 0;
        ++shared.finished;
        shared.changed.notify_all();
    }
}

}  // namespace

unsigned hardwareWorkers() { return std::max(1u, std::thread::hardware_concurrency()); }

Error runChunks(const ChunkPipeline& pipeline, unsigned workers) {
    if (pipeline.chunks == 0) return noError();
    workers = static_cast<unsigned>(std::min<std::size_t>(workers, pipeline.chunks));
    if (workers <= 1) return runAlone(pipeline);

    Shared shared;
    shared.end = pipeline.chunks;
    shared.ready.assign(pipeline.slots, 0);
    std::vector<std::thread> threads;
    try {
        threads.reserve(workers);  // so that adding a started thread cannot fail
    } catch (const std::bad_alloc&) {
        return runAlone(pipeline);
    }
    for (unsigned worker = 0; worker < workers; ++worker) {
        try {
            threads.push_back(startThread([&, worker] { runWorker(pipeline, shared, worker); }));
        } catch (const std::system_error&) {
            break;  // the system is out of threads: those that started do the work
        }
    }
    if (threads.empty()) return runAlone(pipeline);
    Error error = guarded([&] { return feedAndFinish(pipeline, shared); });
    if (error) stopWith(shared, error);
    for (std::thread& thread : threads) thread.join();
    return shared.error;
}

void workers::testing::limitThreadStarts(int allowed) { threadStartsAllowed.store(allowed); }
