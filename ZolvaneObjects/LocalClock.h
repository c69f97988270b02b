#pragma once
// The current local time to the second, as documents stamp new records: converted to local time
// once a second, not at every record.

#include <QDateTime>

QDateTime CurrentLocalSecond();
