#pragma once

// True when "DISPLAY" is set and an X display can be opened on it (it is closed again at once).
bool isDisplayAvailable();
