/*
 * Parses flag text into a hash once and converts values to numbers only when they are asked for.
 * SfInitLocal fills the state, and both getters go through lookUp, which rejects whatever is not a
 * plain unsigned number.
 */
#include "platform/sysutils/SystemFlags.h"

#include <QList>

#include <limits>

void SfInitLocal(SfLocalState* state, const char* data, unsigned size)
{
    if (!state)
        return;
    // Cleared before the data is looked at, so null data leaves an empty state rather than the old
    // one.
    state->values.clear();
    if (!data)
        return;
    QByteArray text(data, int(size));
    text.replace(';', '\n');
    for (const QByteArray& pair : text.split('\n')) {
        // Only the first "=" splits: "a.b=1=2" stores "1=2" under "a.b", which the getters then
        // reject as no number.
        const int eq = pair.indexOf('=');
        if (eq < 0)
            continue;
        const QByteArray key = pair.left(eq).trimmed();
        if (!key.isEmpty())
            state->values.insert(key, pair.mid(eq + 1).trimmed());
    }
}

namespace {

bool lookUp(const SfLocalState* state, const char* key, unsigned long long& value)
{
    if (!state || !key)
        return false;
    const auto it = state->values.constFind(QByteArray(key));
    if (it == state->values.cend())
        return false;
    const QByteArray& text = it.value();
    // Signs would wrap round in the conversion: no flag is negative.
    if (text.startsWith('-') || text.startsWith('+'))
        return false;
    bool ok = false;
    const bool hex = text.startsWith("0x") || text.startsWith("0X");
    // "0x1F" gives 31 and "010" gives 10, as there is no octal. An empty value or a bare "0x"
    // fails.
    value = hex ? text.mid(2).toULongLong(&ok, 16) : text.toULongLong(&ok, 10);
    return ok;
}

} // namespace

unsigned SfGetUINT32Local(const SfLocalState* state, const char* key, unsigned defaultValue)
{
    unsigned long long value = 0;
    // 4294967296 is one too large for this width and gives the default, not a wrapped 0;
    // SfGetUINT64Local returns it as it is.
    if (!lookUp(state, key, value) || value > std::numeric_limits<unsigned>::max())
        return defaultValue;
    return unsigned(value);
}

unsigned long long SfGetUINT64Local(const SfLocalState* state, const char* key,
                                    unsigned long long defaultValue)
{
    unsigned long long value = 0;
    return lookUp(state, key, value) ? value : defaultValue;
}
