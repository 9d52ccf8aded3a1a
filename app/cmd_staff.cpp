// staff: the host's staff accounts (Password.tbPasswordMain) from the
// command line. Passwords are read from the terminal without echo, or one
// line from standard input when that is not a terminal; never from the
// command line, where other users could see them.

#include "command.h"

#include "core/error.h"
#include "host/staff.h"
#include "secretinput.h"

namespace zarkel::app {
namespace {

// Lists the staff accounts, adds one, or changes a password, as the first argument says. The
// accounts are read and written through a StaffStore on the context's host. Adding and changing
// share one path: look up the ID, read the password, check it, then store it, so a refusal at any
// of these checks leaves the accounts as they were. The status is 2 for wrong usage, 1 for a
// refused request and 0 when the work is done.
int staff(Context &ctx)
{
    QCommandLineParser parser;
    parser.addPositionalArgument(QStringLiteral("action"),
                                 QStringLiteral("list | add ID | passwd ID"));
    const QCommandLineOption admin(QStringLiteral("admin"),
                                   QStringLiteral("add: the staff member may administer."));
    const QCommandLineOption last(QStringLiteral("last"), QStringLiteral("add: last name."),
                                  QStringLiteral("NAME"));
    const QCommandLineOption first(QStringLiteral("first"), QStringLiteral("add: first name."),
                                   QStringLiteral("NAME"));
    parser.addOptions({admin, last, first});
    int code = 0;
    if (!ctx.parse(parser,
                   QStringLiteral("Manages the staff who log in to the desktop application. The "
                                  "password is asked on the terminal (or read as one line from "
                                  "standard input); it is stored only as a salted PBKDF2 hash."),
                   code))
        return code;
    const QStringList pos = parser.positionalArguments();
    // value(0) gives an empty string when there is no argument, so a bare call reaches the usage
    // message at the end.
    const QString action = pos.value(0);

    if (action == QLatin1String("list") && pos.size() == 1) {
        host::staff::StaffStore store(ctx.host());
        const auto all = store.list();
        ctx.out << QStringLiteral("ID").leftJustified(12) << " "
                << QStringLiteral("Name").leftJustified(30) << " Admin  Login"
                << "\n";
        for (const auto &m : all) {
            QStringList parts{m.lastName, m.firstName};
            // Empty names are dropped before joining, so a member with only a last name is shown
            // without a trailing comma.
            parts.removeAll(QString());
            const QString name = parts.join(QStringLiteral(", "));
            ctx.out << m.id.leftJustified(12) << " " << name.leftJustified(30) << " "
                    << (m.admin ? "yes  " : "no   ") << "  " << (m.canLogIn ? "yes" : "no") << "\n";
        }
        ctx.out.flush();
        return 0;
    }
    // The count is checked here, so pos[1] below exists. An ID that is missing or followed by
    // further words falls through to the usage message.
    if ((action == QLatin1String("add") || action == QLatin1String("passwd")) && pos.size() == 2) {
        const QString id = pos[1];
        host::staff::StaffStore store(ctx.host());
        const bool adding = action == QLatin1String("add");
        const auto existing = store.find(id);
        // Both lookups are judged before the password is asked for, so nobody types one in vain.
        // This also keeps the actions apart: add does not overwrite an existing account, and
        // passwd does not create one.
        if (adding && existing) {
            ctx.err << "zarkel staff: staff id " << id
                    << " exists already; set its password with `zarkel staff passwd " << id << "`"
                    << Qt::endl;
            return 1;
        }
        if (!adding && !existing) {
            ctx.err << "zarkel staff: there is no staff member " << id << " (see zarkel staff list)"
                    << Qt::endl;
            return 1;
        }
        QString password;
        if (!readSecret(ctx, QStringLiteral("Password for %1: ").arg(id), true, password))
            return 1;
        // An empty result means the password is acceptable. The check gets the ID as well as the
        // password, and otherwise returns a sentence that is printed with "Nothing changed." after
        // it.
        const QString problem = host::staff::passwordProblem(id, password);
        if (!problem.isEmpty()) {
            ctx.err << "zarkel staff: " << problem << " Nothing changed." << Qt::endl;
            return 1;
        }
        if (adding) {
            // Names that were not given arrive as empty strings. --admin, --last and --first are
            // used only here; passwd accepts them but leaves those details alone.
            store.add(id, parser.value(last), parser.value(first), parser.isSet(admin), password);
            ctx.out << "Staff " << id << " added" << (parser.isSet(admin) ? " (administrator)" : "")
                    << "." << Qt::endl;
        } else {
            store.setPassword(id, password);
            ctx.out << "Password of staff " << id << " changed." << Qt::endl;
        }
        password.fill(QLatin1Char('\0'));
        return 0;
    }
    // Reached by an unknown action and by a known one with the wrong number of arguments, such as
    // "list" followed by an ID.
    ctx.err << "zarkel staff: expected list, add ID or passwd ID (see zarkel staff --help)"
            << Qt::endl;
    return 2;
}

} // namespace

ZARKEL_COMMAND("staff", "list staff, add a staff member, set a password (add|passwd|list)", staff);

} // namespace zarkel::app
