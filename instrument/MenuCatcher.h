#pragma once

#include "tavo_ui/menus/ContextMenuCatcher.h"

namespace kestrilon
{

/** The instrument editor's right-click catcher is the one both editors share, built with the
    editor's zoom-and-skin menu and its click filter as the pass-through. */
using MenuCatcher = tavo_ui::ContextMenuCatcher;

} // namespace kestrilon
