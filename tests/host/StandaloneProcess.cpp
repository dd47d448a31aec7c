/*
 * Spawns a program with a private HOME and follows it by process id until its end has been
 * collected. Both waiting methods poll reap() every 100 ms; reap() stores the outcome once in
 * finished and status, and later calls read it from there. The destructor kills and reaps a child
 * that still runs before it deletes the home folder.
 */
#include "tests/host/StandaloneProcess.h"

#include <csignal>
#include <cstring>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace kestrilon::test
{

StandaloneProcess::StandaloneProcess (const char* program)
    : home (juce::File::createTempFile ("home"))
{
    home.createDirectory();
    const auto homeVar = ("HOME=" + home.getFullPathName()).toStdString();

    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e)
        if (std::strncmp (*e, "HOME=", 5) != 0)
            env.emplace_back (*e);
    env.push_back (homeVar);
    std::vector<char*> envp;
    // These pointers refer into the strings of env, so env must be complete before this loop and
    // stay unchanged until the spawn.
    for (auto& s : env)
        envp.push_back (s.data());
    envp.push_back (nullptr);

    std::string path (program);
    char* argv[] = { path.data(), nullptr };
    if (posix_spawn (&pid, program, nullptr, nullptr, argv, envp.data()) != 0)
        pid = 0;
}

StandaloneProcess::~StandaloneProcess()
{
    if (running())
    {
        kill (pid, SIGKILL);
        reap (true);
    }
    home.deleteRecursively();
}

int StandaloneProcess::reap (bool block)
{
    if (finished || pid <= 0)
        return finished ? status : 0;
    int raw = 0;
    if (waitpid (pid, &raw, block ? 0 : WNOHANG) != pid)
        return 0;
    finished = true;
    // An exit code of 3 is stored as 3, an end by SIGKILL as -9.
    status = WIFEXITED (raw) ? WEXITSTATUS (raw) : -WTERMSIG (raw);
    return status;
}

int StandaloneProcess::waitForExit (int timeoutMs)
{
    for (int waited = 0; waited <= timeoutMs; waited += 100)
    {
        reap (false);
        // Adding 1000 keeps a plain exit with 0 apart from the 0 for a timeout.
        if (finished)
            return status >= 0 ? 1000 + status : status;
        usleep (100000);
    }
    return 0;
}

int StandaloneProcess::quit()
{
    if (pid <= 0)
        return -1000;
    if (! finished)
        kill (pid, SIGINT);
    for (int i = 0; i < 200 && ! finished; ++i)
    {
        reap (false);
        if (! finished)
            usleep (100000);
    }
    if (! finished)
    {
        kill (pid, SIGKILL);
        reap (true);
        return -2000;
    }
    return status;
}

} // namespace kestrilon::test
