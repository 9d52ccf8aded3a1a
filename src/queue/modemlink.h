#pragma once

// The modem connection as dispatch, the reader and the send window use it:
// the module's one connection (clsThisClass::modem(), shared with the modem
// window), its settings loaded from the options on first use.

#include "modem/modemconnection.h"

namespace zarkel {

ModemConnection &modemLink();

} // namespace zarkel
