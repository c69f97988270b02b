#pragma once
// Sizes as people read them.

#include <QString>

namespace Zolvane {

// "0 B" … "1023 B", then KB, MB, GB, TB, PB and EB of 1024 each. `precise`: one decimal place
// where it is not 0 ("1.5 GB"); else whole units ("2 GB"). A value that rounds to 1024 of a unit
// is shown as 1 of the next ("1 MB", not "1024 KB").
QString getPrettySizeString(quint64 bytes, bool precise = false);

} // namespace Zolvane
