/*
 * Decides at each file call the platform reports whether a planned fault happens there. PlanScope
 * fills the plan and its counters before it installs the hook that reads them; they are shared by
 * the whole process, so scopes must not overlap.
 */
#include "fault_plan.h"

#include <csignal>
#include <cstdlib>
#include <new>
#include <regex>

namespace {

std::vector<PlannedFault> plan;
std::vector<int> seen;

Error followPlan(platform::testing::FileCall call, const std::string& path) {
    for (std::size_t i = 0; i < plan.size(); ++i) {
        const PlannedFault& fault = plan[i];
        if (fault.call != call || !std::regex_search(path, std::regex(fault.where))) continue;
        // With occurrence 2 the first match makes the count 1 and is passed over, the second makes
        // it 2 and acts.
        if (++seen[i] != fault.occurrence && fault.occurrence != 0) continue;
        switch (fault.action) {
            case Action::Fail: return makeError("injected fault");
            case Action::Crash: std::_Exit(kCrashStatus);  // as abrupt as a kill: nothing runs
            case Action::Throw: throw std::bad_alloc();
            case Action::Signal: std::raise(fault.signal); break;
        }
    }
    return noError();
}

}  // namespace

PlanScope::PlanScope(std::vector<PlannedFault> faults) {
    plan = std::move(faults);
    seen.assign(plan.size(), 0);
    platform::testing::replaceFileCallHook(followPlan);
}

PlanScope::~PlanScope() {
    platform::testing::replaceFileCallHook(nullptr);
    plan.clear();
}

bool PlanScope::allReached() const {
    for (int count : seen) {
        if (count == 0) return false;
    }
    return true;
}
