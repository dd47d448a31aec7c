/*
 * Sets up a display frame and strips it of shapes that do not match its snapshot.
 */
#include "instrument/DisplayFrame.h"

namespace kestrilon
{

DisplayFrame::DisplayFrame()
{
    sheet::initModeDisplay (snapshot);
}

void enforceDisplayFrameInvariant (DisplayFrame& frame)
{
    const auto& s = frame.snapshot;
    if (frame.shapesA != nullptr
        && ! (frame.shapesA->kind == 0 && frame.shapesA->version == s.modelVersion
              && frame.shapesA->modeCount == s.modeCount))
        frame.shapesA.reset();
    // A zero shakeBasisVersion rejects set B outright, even if the shapes' own version is 0 too.
    if (frame.shapesB != nullptr
        && ! (s.shakeBasisVersion != 0 && frame.shapesB->kind == 1 && frame.shapesB->version == s.shakeBasisVersion))
        frame.shapesB.reset();
}

} // namespace kestrilon
