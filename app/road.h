#pragma once

// What the message-road commands share: the module set up as the desktop
// application sets it up (the options ShowMenu loads, the central server
// address from --server-url or the per-user setting).

#include "command.h"

#include <functional>
#include <memory>

class QSocketNotifier;

namespace zarkel::app {

// Throws Error naming the data dir (or database) when the module's tables
// are not there: the database was never installed.
void requireModuleTables(Context &ctx);

// Loads the menu settings and, when an address is known, connects to the
// central server (CheckServer logs the outcome). Requires the module's tables.
clsThisClass &roadModule(Context &ctx, bool connectServer = true);

// SIGTERM and SIGINT, from construction to destruction, run onStop on the
// event loop (the handler only writes a byte into a pipe); with onReload,
// SIGHUP runs it the same way (without it SIGHUP keeps its default). One at
// a time.
class StopOnSignal {
public:
    explicit StopOnSignal(std::function<void()> onStop, std::function<void()> onReload = {});
    ~StopOnSignal();
    StopOnSignal(const StopOnSignal &) = delete;
    StopOnSignal &operator=(const StopOnSignal &) = delete;

private:
    std::unique_ptr<QSocketNotifier> m_notifier;
    bool m_reload = false;
};

} // namespace zarkel::app
