#include "workers.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <new>
#include <set>
#include <stdexcept>
#include <thread>
#include <vector>

namespace {

// A pipeline whose chunks carry their own number from prepare through work to finish, so that a
// chunk worked twice, skipped, finished out of order or mixed up with another slot shows.
struct Traced {
    std::vector<std::size_t> slotContent;  // what prepare put in each slot, then work's mark
    std::vector<std::size_t> finished;
    std::mutex mutex;
    std::set<std::thread::id> threads;
    ChunkPipeline pipeline;

    Traced(std::size_t chunks, std::size_t slots) : slotContent(slots) {
        pipeline.chunks = chunks;
        pipeline.slots = slots;
        pipeline.prepare = [this](std::size_t chunk, std::size_t slot) {
            slotContent[slot] = chunk * 10;
            return noError();
        };
        pipeline.work = [this](unsigned, std::size_t chunk, std::size_t slot) {
            if (slotContent[slot] != chunk * 10) return makeError("worked on an unprepared slot");
            slotContent[slot] = chunk * 10 + 1;
            std::lock_guard lock(mutex);
            threads.insert(std::this_thread::get_id());
            return noError();
        };
        pipeline.finish = [this](std::size_t chunk, std::size_t slot) {
            if (slotContent[slot] != chunk * 10 + 1) return makeError("finished unworked chunk");
            finished.push_back(chunk);
            return noError();
        };
    }

    void expectAllInOrder() const {
        ASSERT_EQ(finished.size(), pipeline.chunks);
        for (std::size_t i = 0; i < finished.size(); ++i) ASSERT_EQ(finished[i], i);
    }
};

TEST(RunChunks, EveryChunkPreparedWorkedAndFinishedOnceInOrder) {
    struct Case {
        std::size_t chunks, slots;
        unsigned workers;
    };
    const Case cases[] = {{0, 1, 4},  {1, 1, 1},  {1, 8, 4}, {7, 1, 1},
                          {50, 2, 2}, {50, 8, 4}, {3, 6, 3}, {100, 3, 8}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.chunks << " chunks, " << c.slots << " slots, "
                                        << c.workers << " workers");
        Traced traced(c.chunks, c.slots);
        ASSERT_FALSE(runChunks(traced.pipeline, c.workers));
        traced.expectAllInOrder();
    }
}

TEST(RunChunks, WithoutAPrepareStepWorkersTakeChunksAsSlotsFree) {
    Traced traced(40, 4);
    traced.pipeline.prepare = nullptr;
    traced.pipeline.work = [&](unsigned, std::size_t chunk, std::size_t slot) {
        traced.slotContent[slot] = chunk * 10 + 1;
        return noError();
    };
    ASSERT_FALSE(runChunks(traced.pipeline, 2));
    traced.expectAllInOrder();
}

// A stream of unknown length: `chunks` is only a bound, and `more` ends the stream where the data
// does. Every chunk before the end is finished in order; none at or past it is prepared or worked.
TEST(RunChunks, MoreEndsTheStreamAndEveryEarlierChunkIsFinished) {
    struct Case {
        std::size_t bound, end, slots;
        unsigned workers;
    };
    const Case cases[] = {{100, 0, 4, 2},  {100, 1, 4, 2}, {100, 37, 6, 3},
                          {100, 37, 1, 1}, {10, 10, 4, 2}, {1000, 5, 8, 8}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "end " << c.end << " of " << c.bound << ", " << c.slots
                                        << " slots, " << c.workers << " workers");
        Traced traced(c.bound, c.slots);
        std::vector<std::size_t> asked;
        std::atomic<std::size_t> workedPastEnd{0};
        traced.pipeline.more = [&](std::size_t chunk) {
            asked.push_back(chunk);
            return chunk < c.end;
        };
        ChunkPipeline inner = traced.pipeline;
        traced.pipeline.work = [&](unsigned worker, std::size_t chunk, std::size_t slot) {
            if (chunk >= c.end) ++workedPastEnd;
            return inner.work(worker, chunk, slot);
        };
        ASSERT_FALSE(runChunks(traced.pipeline, c.workers));
        ASSERT_EQ(traced.finished.size(), c.end);
        for (std::size_t i = 0; i < c.end; ++i) ASSERT_EQ(traced.finished[i], i);
        EXPECT_EQ(workedPastEnd, 0u);
        // Asked once per chunk, in order, and not again once it said no.
        std::size_t expectedAsks = std::min(c.end + 1, c.bound);
        ASSERT_EQ(asked.size(), expectedAsks);
        for (std::size_t i = 0; i < asked.size(); ++i) EXPECT_EQ(asked[i], i);
    }
}

// The system refusing threads must not end the process (an uncaught std::system_error would): the
// threads that did start, or the calling thread alone, do the whole job.
TEST(RunChunks, ThreadsTheSystemWillNotStartLeaveTheWorkToTheRest) {
    for (int allowed : {0, 1, 2}) {
        SCOPED_TRACE(allowed);
        workers::testing::limitThreadStarts(allowed);
        Traced traced(30, 8);
        Error error = runChunks(traced.pipeline, 4);
        workers::testing::limitThreadStarts(-1);
        ASSERT_FALSE(error) << error.message;
        traced.expectAllInOrder();
        if (allowed == 0) {
            EXPECT_EQ(traced.threads, std::set<std::thread::id>{std::this_thread::get_id()});
        } else {
            EXPECT_LE(traced.threads.size(), static_cast<std::size_t>(allowed));
        }
    }
}

// Whatever a step throws comes back as an error and stops the pipeline; no exception escapes a
// worker thread (which would end the process through std::terminate).
TEST(RunChunks, AnErrorOrExceptionInAnyStepStopsThePipelineAndComesBack) {
    enum Step { More, Prepare, Work, Finish };
    struct Case {
        const char* name;
        Step step;
        int how;  // 0 an error, 1 std::bad_alloc, 2 another exception
        const char* message;
    };
    const Case cases[] = {
        {"error in work", Work, 0, "broken"},
        {"bad_alloc in work", Work, 1, "out of memory"},
        {"exception in work", Work, 2, "worker gave up"},
        {"bad_alloc in prepare", Prepare, 1, "out of memory"},
        {"exception in more", More, 2, "worker gave up"},
        {"error in finish", Finish, 0, "broken"},
        {"bad_alloc in finish", Finish, 1, "out of memory"},
        {"exception in finish", Finish, 2, "worker gave up"},
    };
    for (unsigned workers : {1u, 3u}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(testing::Message() << c.name << ", " << workers << " workers");
            Traced traced(60, 6);
            std::atomic<int> finishedAfterFault{0};
            auto fault = [&](Step step, std::size_t chunk) -> Error {
                if (step != c.step || chunk != 5) return noError();
                if (c.how == 1) throw std::bad_alloc();
                if (c.how == 2) throw std::runtime_error("worker gave up");
                return makeError("broken");
            };
            ChunkPipeline inner = traced.pipeline;
            traced.pipeline.more = [&](std::size_t chunk) {
                Error error = fault(More, chunk);
                return !error;
            };
            traced.pipeline.prepare = [&](std::size_t chunk, std::size_t slot) {
                Error error = fault(Prepare, chunk);
                return error ? error : inner.prepare(chunk, slot);
            };
            traced.pipeline.work = [&](unsigned worker, std::size_t chunk, std::size_t slot) {
                Error error = fault(Work, chunk);
                return error ? error : inner.work(worker, chunk, slot);
            };
            traced.pipeline.finish = [&](std::size_t chunk, std::size_t slot) {
                if (chunk > 5) ++finishedAfterFault;
                Error error = fault(Finish, chunk);
                return error ? error : inner.finish(chunk, slot);
            };
            Error error = runChunks(traced.pipeline, workers);
            EXPECT_EQ(error.message, c.message);
            EXPECT_EQ(finishedAfterFault, 0) << "the pipeline went on after the fault";
            EXPECT_LE(traced.finished.size(), 5u);
        }
    }
}

}  // namespace
