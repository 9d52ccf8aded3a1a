#include "queue/modemlink.h"

#include "core/clsthisclass.h"
#include "core/settings.h"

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
        // Senders wake the modem on opening: a phone that a killed sender
        // left in its message prompt would take every command for text.
        connection.setCheckOnOpen(true);
        const double secs = settings::leadingNumericValue(module().Program_().db().loadvalue(
            clsThisClass::OptionsSection(), QStringLiteral("ModemSendTimeoutSecs")));
        if (secs > 0 && secs <= 3600)
            connection.setSendTimeout(int(secs * 1000));
        loaded = &connection;
    }
    return connection;
}

} // namespace zarkel
