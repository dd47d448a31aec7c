#pragma once

#include "tavo_ui/skins/SkinRegistry.h"

#include <juce_graphics/juce_graphics.h>

namespace kestrilon
{

/** The colours the instrument editor gives its own components in a skin, by the role each plays.
    Everything else comes from the shared look-and-feel's colour scheme. */
struct SheetSkinColours
{
    juce::Colour title;          // titleLabel text: colour 7
    juce::Colour version;        // versionLabel text: colour 8
    juce::Colour helpButton;     // "?" fill: colour 2
    juce::Colour helpText;       // "?" text: readable on colour 2, the lightened accent first
    juce::Colour updateButton;   // "Check for Updates" fill: colour 2
    juce::Colour updateText;     // its text: readable on colour 2, colour 4 first
    juce::Colour updateStatus;   // update status line: colour 8
    juce::Colour text;           // parameter labels, slider text boxes, export status, group titles
    juce::Colour viewMarker;     // the sheet views' markers, the same in every skin
};

/** The preferred colour when it reaches a contrast ratio of 4.5 on the background, else the
    fallback when that does, else black or white, whichever contrasts more. Pure. */
juce::Colour readableOn (juce::Colour background, juce::Colour preferred, juce::Colour fallback);

/** Text on the window background: readable on colour 0, colour 7 first, colour 6 next. The labels,
    the key strip, the designer and the timeline write in it. Pure. */
juce::Colour sheetTextColour (const tavo_ui::SkinRecord& skin);

/** The accent (colour 9) moved about 26 % of the way to white: each of red, green and blue becomes
    255 - (255 - v) x 0.7407407, truncated; alpha kept. Pure. */
juce::Colour lightenedAccent (const tavo_ui::SkinRecord& skin);

/** The editor's role colours in a skin. Pure; message thread or any other. */
SheetSkinColours sheetSkinColours (const tavo_ui::SkinRecord& skin);

} // namespace kestrilon
