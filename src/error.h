// Errors travel as values beside results; only the command functions end the program.
#pragma once

#include <string>
#include <string_view>

// Either no error, or a failure with its message. Messages of helpers begin in lower case; a caller
// that adds context writes its own words, ": " and the cause's message.
struct Error {
    bool failed = false;
    std::string message;

    explicit operator bool() const { return failed; }
};

[[nodiscard]] inline Error noError() { return {}; }

[[nodiscard]] inline Error makeError(std::string message) { return {true, std::move(message)}; }

// "context: cause", the form every layer uses to add its words to a cause.
[[nodiscard]] inline Error wrapError(std::string_view context, const Error& cause) {
    std::string message(context);
    message += ": ";
    message += cause.message;
    return makeError(std::move(message));
}

// The exception being handled, as an error: "out of memory" for std::bad_alloc, its own words for
// any other std::exception. Call only inside a catch block.
[[nodiscard]] Error errorFromCurrentException();
