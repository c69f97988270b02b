#pragma once
// The agent's message catalogue "zolvane.qm" and Qt's "qt.qm", installed together from one folder
// into the current application object, or neither.

#include <QString>

// True when both catalogues were loaded and installed (the agent's first, so Qt's is searched
// first). A failure removes any catalogue an earlier call installed. The translators belong to
// the application object of their first load; a later application object gets new ones.
bool loadTranslations(const QString& folder);
