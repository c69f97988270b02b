#pragma once
// Where the wizard finds the product's updater and update list, and the promotional landing
// page the summary links to.

#include <QString>

// The updater program; false: the one the update functions run, true: the copy in the
// product's library folder.
QString FindZlvUpdaterPath(bool fromLibFolder);
// The update list of a product key; the empty key and "relocor" give the desktop product's,
// an unknown key "Unknown".
QString GetProductUpdatesUrl(const QString& productKey);
// The landing page in the user's language; English takes no language segment.
QString getPromoLandingPageLink();
