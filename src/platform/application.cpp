#include "application.h"

#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <cstdlib>
#include <string>

QString applicationVersion()
{
    return QStringLiteral(VEILNOTE_VERSION);
}

namespace {

// No core file and no core handed to a crash collector: RLIMIT_CORE 0 stops the file, and a
// process that is not dumpable gives no core to a pipe either (and none to ptrace by others).
void turnOffCoreDumps()
{
    const rlimit none {0, 0};
    setrlimit(RLIMIT_CORE, &none);
    prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
}

// The session bus that a desktop session gives: its address in the environment, or the
// standard socket in the user's runtime folder.
bool sessionBusGiven()
{
    const char *address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    if (address && *address)
        return true;
    const char *runtime = std::getenv("XDG_RUNTIME_DIR");
    if (!runtime || !*runtime)
        return false;
    struct stat socket
    {
    };
    return stat((std::string(runtime) + "/bus").c_str(), &socket) == 0 && S_ISSOCK(socket.st_mode);
}

// Without a given bus, the bus library would "autolaunch" one for the X display: it starts a
// bus daemon that outlives the program and writes its address under ~/.dbus. An address that
// names no bus (/dev/null is never a socket) makes every use of the bus in this process, and in
// the programs it starts, find none instead.
void startNoSessionBus()
{
    if (!sessionBusGiven())
        setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/dev/null", 1);
}

} // namespace

void leaveNoTraces()
{
    turnOffCoreDumps();
    startNoSessionBus();
}
