#pragma once

// What the message-road commands share: the module set up as the desktop
// application sets it up (the options ShowMenu loads, the central server
// address from --server-url or the per-user setting).

#include "command.h"

namespace zarkel::app {

// Loads the menu settings and, when an address is known, connects to the
// central server (CheckServer logs the outcome).
clsThisClass &roadModule(Context &ctx, bool connectServer = true);

} // namespace zarkel::app
