// The file-call seam's check, made by each system's file functions before the call itself.
#pragma once

#include <string>

#include "platform/testing.h"

namespace platform {

// No error unless a test's hook asks for one.
[[nodiscard]] Error injectedFault(testing::FileCall call, const std::string& path);

}  // namespace platform
