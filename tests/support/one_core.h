#pragma once

#include <sched.h>

// While it lives, the calling thread, and every program it starts from then on, runs on one
// processor. A batch that must outlast a second (the progress line shows once a batch has run one)
// then lasts about as long on a machine of many cores as on one of two: on fifteen idle cores a
// batch of 200,000 is done in half a second.
struct OnOneCore {
    cpu_set_t before{};
    bool pinned = false;

    OnOneCore() {
        if (sched_getaffinity(0, sizeof before, &before) != 0) return;
        int cpu = sched_getcpu();
        if (cpu < 0 || !CPU_ISSET(cpu, &before)) {
            for (cpu = 0; cpu < CPU_SETSIZE && !CPU_ISSET(cpu, &before); ++cpu) {
            }
        }
        if (cpu >= CPU_SETSIZE) return;
        cpu_set_t one;
        CPU_ZERO(&one);
        CPU_SET(cpu, &one);
        pinned = sched_setaffinity(0, sizeof one, &one) == 0;
    }
    ~OnOneCore() {
        if (pinned) (void)sched_setaffinity(0, sizeof before, &before);
    }
    OnOneCore(const OnOneCore&) = delete;
    OnOneCore& operator=(const OnOneCore&) = delete;
};
