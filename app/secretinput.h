#pragma once

// Reading a secret (a password) for a command: from the terminal with the
// echo off, or as the first line of standard input when that is not a
// terminal. Never from the command line, where every local user can see it in
// the process list.

#include "command.h"

namespace zarkel::app {

// Reads a secret into secret. On a terminal prompt is shown on standard
// error (and, with confirm, the secret is asked twice). False, with the cause
// on ctx.err, at the end of input or when the two entries differ.
bool readSecret(Context &ctx, const QString &prompt, bool confirm, QString &secret);

} // namespace zarkel::app
