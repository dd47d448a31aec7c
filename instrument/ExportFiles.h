#pragma once

#include <juce_core/juce_core.h>

namespace kestrilon
{

/** The folder the exported hits go to: "Kestrilon Instrument" in tempFolder, else
    "Kestrilon Instrument-<uid>" beside it. Each is made with mode 0700 when missing and taken only
    when it is a real directory (no link) owned by this user, whose mode is then set to 0700, so no
    other user can plant files or links in it. An empty File when neither will do. Export thread. */
juce::File privateExportFolder (const juce::File& tempFolder);

/** Deletes the "*.wav" files directly in folder (no sub-folders) that are regular files of this
    user last written more than 3600 s before nowMs (milliseconds since 1970); links, other users'
    files and files that cannot be examined stay. Returns how many went. Export thread. */
int removeStaleExports (const juce::File& folder, juce::int64 nowMs);

/** A file in folder that does not exist yet, named "Kestrilon Instrument " + now as local
    "yyyymmdd-hhmmss" + " " + 8 hex digits of a new random UUID, ".wav" (with a bracketed number
    when that name is taken). */
juce::File newExportFile (const juce::File& folder, juce::Time now);

/** Copies a finished export to target through "<name> <8 hex digits>.partial" beside it, which then
    replaces target in one rename: target is either the old file or the whole new one. False when
    source is missing, empty or a directory, or the copy or the rename fails (no ".partial" stays);
    true at once when target is source. Message thread. */
bool copyExportFile (const juce::File& source, const juce::File& target);

} // namespace kestrilon
