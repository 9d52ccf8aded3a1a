#include "queue/modemlink.h"

#include "core/clsthisclass.h"

#include <QPointer>

namespace zarkel {

ModemConnection &modemLink()
{
    ModemConnection &connection = module().modem();
    // Settings are loaded once per connection object (a new module object
    // brings a new one).
    static QPointer<ModemConnection> loaded;
    if (loaded != &connection) {
        connection.loadSettings();
        loaded = &connection;
    }
    return connection;
}

} // namespace zarkel
