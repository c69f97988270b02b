#pragma once
// System flags: a text of "key=value" pairs (dotted keys, one pair a line or pairs separated by
// ";") that is queried by key for numbers.

#include <QByteArray>
#include <QHash>

struct SfLocalState {
    QHash<QByteArray, QByteArray> values;  // key -> value text, both trimmed
};

// Replaces the state by the pairs of the text; a pair without "=" or with an empty key is
// skipped, and a later pair replaces an earlier one of the same key.
void SfInitLocal(SfLocalState* state, const char* data, unsigned size);
// The number of a key (decimal, or hexadecimal with "0x"); the default when the key is absent
// or its value is no number of that width.
unsigned SfGetUINT32Local(const SfLocalState* state, const char* key, unsigned defaultValue);
unsigned long long SfGetUINT64Local(const SfLocalState* state, const char* key,
                                    unsigned long long defaultValue);
