/*
 * Probes by really connecting, since a set DISPLAY may name a server that refuses.
 */
#include "agent/app/DisplayProbe.h"

#include <X11/Xlib.h>

#include <cstdlib>

bool isDisplayAvailable()
{
    const char* name = getenv("DISPLAY");
    if (!name)
        return false;
    Display* display = XOpenDisplay(name);
    if (!display)
        return false;
    XCloseDisplay(display);
    return true;
}
