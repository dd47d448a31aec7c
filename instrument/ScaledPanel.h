#pragma once

#include "tavo_ui/layout/ScaledPanel.h"

namespace kestrilon
{

/** The about call-out's panel at the editor's zoom: the one both editors share. */
using ScaledPanel = tavo_ui::ScaledPanel;

} // namespace kestrilon
