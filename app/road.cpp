#include "road.h"

namespace zarkel::app {

clsThisClass &roadModule(Context &ctx, bool connectServer)
{
    clsThisClass &m = ctx.module();
    m.loadMenuSettings();
    if (connectServer) {
        m.ServerURL = ctx.serverUrl();
        if (!m.ServerURL.isEmpty())
            m.CheckServer();
    }
    return m;
}

} // namespace zarkel::app
