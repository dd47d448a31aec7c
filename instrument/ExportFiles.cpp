#include "instrument/ExportFiles.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kestrilon
{

namespace
{
    constexpr juce::int64 staleAfterMs = 3600 * 1000;

    juce::String uuidDigits() { return juce::Uuid().toString().substring (0, 8).toLowerCase(); }

    /** Makes the folder (0700) when missing; true when it is now a directory, not a link, owned by
        this user, and its mode is 0700. The checks and the mode change go through one descriptor
        opened without following links, so nothing can be swapped in between. */
    bool makePrivateFolder (const juce::File& folder)
    {
        const auto path = folder.getFullPathName();
        if (path.isEmpty())
            return false;
        const char* p = path.toRawUTF8();
        ::mkdir (p, 0700); // an existing entry is examined below, whatever it is

        const int fd = ::open (p, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0)
            return false;
        struct stat info {};
        const bool ours = ::fstat (fd, &info) == 0 && S_ISDIR (info.st_mode) && info.st_uid == ::geteuid()
                          && ::fchmod (fd, 0700) == 0;
        ::close (fd);
        return ours;
    }
} // namespace

juce::File privateExportFolder (const juce::File& tempFolder)
{
    const juce::File shared = tempFolder.getChildFile ("Kestrilon Instrument");
    if (makePrivateFolder (shared))
        return shared;
    const juce::File own = tempFolder.getChildFile ("Kestrilon Instrument-" + juce::String ((juce::int64) ::geteuid()));
    if (makePrivateFolder (own))
        return own;
    return {};
}

int removeStaleExports (const juce::File& folder, juce::int64 nowMs)
{
    const int dirFd = ::open (folder.getFullPathName().toRawUTF8(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (dirFd < 0)
        return 0;
    DIR* dir = ::fdopendir (dirFd);
    if (dir == nullptr)
    {
        ::close (dirFd);
        return 0;
    }

    int removed = 0;
    while (const dirent* entry = ::readdir (dir))
    {
        const juce::String name = juce::String::fromUTF8 (entry->d_name);
        if (! name.endsWith (".wav"))
            continue;
        struct stat info {};
        if (::fstatat (dirFd, entry->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0)
            continue;
        if (! S_ISREG (info.st_mode) || info.st_uid != ::geteuid())
            continue;
        const juce::int64 writtenMs = (juce::int64) info.st_mtim.tv_sec * 1000 + info.st_mtim.tv_nsec / 1000000;
        if (nowMs - writtenMs > staleAfterMs && ::unlinkat (dirFd, entry->d_name, 0) == 0)
            ++removed;
    }
    ::closedir (dir); // closes dirFd too
    return removed;
}

juce::File newExportFile (const juce::File& folder, juce::Time now)
{
    const auto stem = "Kestrilon Instrument " + now.formatted ("%Y%m%d-%H%M%S") + " " + uuidDigits();
    return folder.getNonexistentChildFile (stem, ".wav", true);
}

bool copyExportFile (const juce::File& source, const juce::File& target)
{
    if (source.getFullPathName().isEmpty() || ! source.existsAsFile())
        return false;
    if (target == source)
        return true;

    const juce::File partial = target.getParentDirectory().getChildFile (target.getFileNameWithoutExtension() + " "
                                                                         + uuidDigits() + ".partial");
    partial.deleteFile();
    // replaceFileIn renames over an existing target in one step (moveFileTo would delete it first).
    if (source.copyFileTo (partial) && partial.replaceFileIn (target))
        return true;
    partial.deleteFile();
    return false;
}

} // namespace kestrilon
