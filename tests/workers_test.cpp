/*
 * Runs runChunks over pipelines that check themselves and looks at order, thread use and failure
 * handling. Traced supplies the three steps, each of which checks the mark the step before it left
 * in the slot and returns an error on a mismatch. The tests vary the numbers of chunks, slots and
 * workers, then replace single steps or limit thread starts, and read the outcome from the
 * returned Error and from what Traced recorded.
 */
#include "workers.h"

#include <gtest/gtest.h>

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
    // Written without the mutex, so the tests count on finish being called for one chunk at a
    // time.
    std::vector<std::size_t> finished;
    std::mutex mutex;
    std::set<std::thread::id> threads;
    ChunkPipeline pipeline;

    // The steps capture `this`, so the object must stay where it is; the mutex member already
    // rules out copying and moving.
    Traced(std::size_t chunks, std::size_t slots) : slotContent(slots) {
        pipeline.chunks = chunks;
        pipeline.slots = slots;
        pipeline.prepare = [this](std::size_t chunk, std::size_t slot) {
            // Chunk 7 leaves 70 here, work turns it into 71, and finish accepts only 71. Working
            // chunk 7 twice would find 71 where 70 is expected and return an error.
            slotContent[slot] = chunk * 10;
            return noError();
        };
        pipeline.work = [this](unsigned, std::size_t chunk, std::size_t slot) {
            if (slotContent[slot] != chunk * 10) return makeError("worked on an unprepared slot");
            slotContent[slot] = chunk * 10 + 1;
            // Several workers may insert their ids at once; the slot mark above needs no lock as
            // long as each slot belongs to one chunk at a time.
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

    // The size and finished[i] == i together rule out a skipped, repeated or misplaced chunk.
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
    // Covers no chunks at all, a single slot, more slots than chunks (1 in 8, 3 in 6) and more
    // workers than slots (8 on 3).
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
    // The usual work step would look for prepare's mark, so this one writes the finished mark
    // directly.
    traced.pipeline.work = [&](unsigned, std::size_t chunk, std::size_t slot) {
        traced.slotContent[slot] = chunk * 10 + 1;
        return noError();
    };
    ASSERT_FALSE(runChunks(traced.pipeline, 2));
    traced.expectAllInOrder();
}

// The system refusing threads must not end the process (an uncaught std::system_error would): the
// threads that did start, or the calling thread alone, do the whole job.
TEST(RunChunks, ThreadsTheSystemWillNotStartLeaveTheWorkToTheRest) {
    for (int allowed : {0, 1, 2}) {
        SCOPED_TRACE(allowed);
        workers::testing::limitThreadStarts(allowed);
        Traced traced(30, 8);
        Error error = runChunks(traced.pipeline, 4);
        // Reset before the first assertion, because a failing ASSERT returns from the test and
        // would leave the limit in force for later ones.
        workers::testing::limitThreadStarts(-1);
        ASSERT_FALSE(error) << error.message;
        traced.expectAllInOrder();
        if (allowed == 0) {
            EXPECT_EQ(traced.threads, std::set<std::thread::id>{std::this_thread::get_id()});
        } else {
            // Only an upper bound holds: one quick thread may take all the chunks before another
            // gets any.
            EXPECT_LE(traced.threads.size(), static_cast<std::size_t>(allowed));
        }
    }
}

// Whatever a step throws comes back as an error and stops the pipeline; no exception escapes a
// worker thread (which would end the process through std::terminate).
TEST(RunChunks, AnErrorOrExceptionInAnyStepStopsThePipelineAndComesBack) {
    enum Step { Prepare, Work, Finish };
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
                // Of the 60 chunks only number 5 fails, and only in the step under test, so
                // earlier chunks can finish and later ones show whether the pipeline went on.
                if (step != c.step || chunk != 5) return noError();
                if (c.how == 1) throw std::bad_alloc();
                if (c.how == 2) throw std::runtime_error("worker gave up");
                return makeError("broken");
            };
            // Keeps the original steps, which still record into `traced`. Calling traced.pipeline
            // from the replacements would make them call themselves.
            ChunkPipeline inner = traced.pipeline;
            traced.pipeline.prepare = [&](std::size_t chunk, std::size_t slot) {
                Error error = fault(Prepare, chunk);
                return error ? error : inner.prepare(chunk, slot);
            };
            traced.pipeline.work = [&](unsigned worker, std::size_t chunk, std::size_t slot) {
                Error error = fault(Work, chunk);
                return error ? error : inner.work(worker, chunk, slot);
            };
            traced.pipeline.finish = [&](std::size_t chunk, std::size_t slot) {
                // Counted before the fault is considered, so even an attempt to finish a chunk
                // after number 5 is noticed.
                if (chunk > 5) ++finishedAfterFault;
                Error error = fault(Finish, chunk);
                return error ? error : inner.finish(chunk, slot);
            };
            Error error = runChunks(traced.pipeline, workers);
            EXPECT_EQ(error.message, c.message);
            EXPECT_EQ(finishedAfterFault, 0) << "the pipeline went on after the fault";
            // Chunks 0 to 4 may have finished, and 5 itself is not recorded because its fault
            // comes before inner.finish. Fewer is also right: a fault in prepare or work can come
            // before the earlier chunks are finished.
            EXPECT_LE(traced.finished.size(), 5u);
        }
    }
}

}  // namespace
