// Faults made to happen at chosen file calls, through the platform's file-call seam: a call fails,
// the process dies there as a kill would end it, an exception is thrown, or a signal comes.
#pragma once

#include <string>
#include <vector>

#include "testing.h"

enum class Action { Fail, Crash, Throw, Signal };

struct PlannedFault {
    platform::testing::FileCall call;
    std::string where;   // a pattern the call's path must contain a match of
    int occurrence = 1;  // which matching call: the first, the second...; 0 for every one
    Action action = Action::Fail;
    int signal = 0;  // for Action::Signal: raised before the call goes on
};

// The exit status of a process that a planned crash ended.
inline constexpr int kCrashStatus = 77;

// Puts a plan in place for one scope. A failing call gives "injected fault".
struct PlanScope {
    explicit PlanScope(std::vector<PlannedFault> faults);
    ~PlanScope();
    PlanScope(const PlanScope&) = delete;
    PlanScope& operator=(const PlanScope&) = delete;
    // Whether every planned fault's call came.
    [[nodiscard]] bool allReached() const;
};
