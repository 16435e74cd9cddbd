// A program started in the background with its outputs going to files, for a test that acts while
// it runs (sends it a signal, holds its directory).
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

// A program still running when the test ends is killed.
struct Background {
    pid_t pid = -1;
    std::string out;  // the file its standard output goes to
    std::string err;  // the file its standard error goes to

    Background() = default;
    Background(const Background&) = delete;
    Background& operator=(const Background&) = delete;
    ~Background();
    // Waits for it to end; the raw wait status.
    int wait();
};

// Starts `program` with `arguments` (argv[0] is "quillmere") in working directory `cwd`, in a
// session of its own, reading nothing, its outputs going to files in `scratch`, with the signals
// as a shell hands them over whatever this test process has set up.
void startProgram(Background& run, const std::string& program,
                  const std::vector<std::string>& arguments, const std::string& cwd,
                  const std::string& scratch);
