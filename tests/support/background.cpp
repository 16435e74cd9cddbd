/*
 * Runs a program in a forked child and keeps its process id in a Background, whose destructor
 * kills and reaps a child that nobody waited for. The id doubles as the mark that there is still a
 * child to reap.
 */
#include "background.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include "support.h"

Background::~Background() {
    if (pid > 0) {
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
    }
}

int Background::wait() {
    int status = -1;
    waitpid(pid, &status, 0);
    // Once reaped, the number may go to another process; -1 keeps the destructor from killing that
    // one.
    pid = -1;
    return status;
}

void startProgram(Background& run, const std::string& program,
                  const std::vector<std::string>& arguments, const std::string& cwd,
                  const std::string& scratch) {
    run.out = scratch + "/stdout";
    run.err = scratch + "/stderr";
    std::vector<char*> argv{const_cast<char*>("quillmere")};
    for (const std::string& argument : arguments) {
        argv.push_back(const_cast<char*>(argument.c_str()));
    }
    argv.push_back(nullptr);
    pid_t child = fork();
    if (child == 0) {
        setsid();
        int in = open("/dev/null", O_RDONLY);
        int out = open(run.out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        int err = open(run.err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (in < 0 || out < 0 || err < 0) _exit(126);
        dup2(in, STDIN_FILENO);
        dup2(out, STDOUT_FILENO);
        dup2(err, STDERR_FILENO);
        // The signals as a shell hands them over, whatever this test process has set up.
        sigset_t none;
        sigemptyset(&none);
        sigprocmask(SIG_SETMASK, &none, nullptr);
        for (int signal : {SIGINT, SIGTERM, SIGHUP}) ::signal(signal, SIG_DFL);
        // Comes after the opens, so a relative `scratch` is resolved in the test's directory, not
        // in `cwd`. The exit statuses 125, 126 and 127 tell a failed chdir, open and exec apart.
        if (chdir(cwd.c_str()) != 0) _exit(125);
        execProgram(program, argv.data());
        _exit(127);
    }
    run.pid = child;
}
