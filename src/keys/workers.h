// The chunked worker pool: a stream of chunks worked on by every core in constant memory. The
// calling thread prepares chunks in order, workers work on them in any order, and the calling
// thread finishes them in order again; at most `slots` chunks are on their way at any moment.
#pragma once

#include <cstddef>
#include <functional>

#include "error.h"

struct ChunkPipeline {
    // The number of chunks; with `more`, only an upper bound.
    std::size_t chunks = 0;
    // Chunk c lives in slot c % slots from its preparation to its finish. At least one.
    std::size_t slots = 1;
    // On the calling thread, in chunk order, before any worker sees the chunk. May be left empty.
    std::function<Error(std::size_t chunk, std::size_t slot)> prepare;
    // On a worker; `worker` is below the number of workers, and one worker runs at a time per
    // index, so per-worker state needs no lock.
    std::function<Error(unsigned worker, std::size_t chunk, std::size_t slot)> work;
    // On the calling thread, in chunk order, once the chunk's work is done.
    std::function<Error(std::size_t chunk, std::size_t slot)> finish;
    // For a stream whose length shows only as it is read: asked on the calling thread, in chunk
    // order, before chunk `chunk` is prepared; false ends the stream there, and the chunks before
    // it are still worked on and finished. May be left empty: then all `chunks` chunks run.
    std::function<bool(std::size_t chunk)> more;
};

// The number of workers to plan for: one per hardware thread.
[[nodiscard]] unsigned hardwareWorkers();

// The slots a pipeline of `workers` needs: two chunks per worker, one worked on while the calling
// thread prepares or finishes the other; with one worker everything runs in turn, in one slot.
[[nodiscard]] inline std::size_t slotsFor(unsigned workers) {
    return workers == 1 ? 1 : 2 * static_cast<std::size_t>(workers);
}

// Runs `pipeline` with up to `workers` worker threads; with one, everything runs on the calling
// thread. A thread the system will not start leaves the work to those that did start, or to the
// calling thread alone. The first error stops the pipeline and comes back; so does an exception
// thrown by any of the three steps, as an error ("out of memory" for std::bad_alloc).
[[nodiscard]] Error runChunks(const ChunkPipeline& pipeline, unsigned workers);

namespace workers::testing {

// Makes the pool's thread starts fail, as when the system is out of threads, after `allowed` more
// have started; a negative value puts the system's behaviour back.
void limitThreadStarts(int allowed);

}  // namespace workers::testing
