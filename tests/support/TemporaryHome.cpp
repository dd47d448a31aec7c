// Every test of an executable that links this file runs with HOME in a fresh temporary folder, so the
// user's real application-data and settings folders (presets, editor settings, the standalone programs'
// settings) are never read or written. Set before main, before JUCE starts; JUCE reads HOME each time
// it expands "~".
#include <cstdlib>
#include <string>

#include <ftw.h>
#include <unistd.h>

namespace
{

int removeEntry (const char* path, const struct stat*, int, struct FTW*)
{
    return ::remove (path);
}

struct TemporaryHome
{
    std::string folder;

    TemporaryHome()
    {
        const char* tmp = std::getenv ("TMPDIR");
        std::string pattern = std::string (tmp != nullptr && *tmp != 0 ? tmp : "/tmp") + "/kestrilon_tests_home_XXXXXX";

        if (::mkdtemp (pattern.data()) == nullptr)
            std::abort(); // never fall back to the real home folder

        folder = pattern;
        ::setenv ("HOME", folder.c_str(), 1);
        ::unsetenv ("XDG_CONFIG_HOME");
        // The loopback test server must be reached directly, never through a proxy.
        ::setenv ("no_proxy", "127.0.0.1,localhost", 1);
        ::setenv ("NO_PROXY", "127.0.0.1,localhost", 1);
    }

    ~TemporaryHome()
    {
        ::nftw (folder.c_str(), removeEntry, 16, FTW_DEPTH | FTW_PHYS);
    }
};

const TemporaryHome temporaryHome;

} // namespace
