// What each system's file functions share: the file-call seam's check, made before the call
// itself, and the notice of a wait for a file that another program holds.
#pragma once

#include <string>
#include <string_view>

#include "testing.h"

namespace platform {

// No error unless a test's hook asks for one.
[[nodiscard]] Error injectedFault(testing::FileCall call, const std::string& path);

// Gives the notice that setWaitNotice put in place the words for a wait for `file`, if there is
// one.
void tellWaitingFor(std::string_view file);

}  // namespace platform
