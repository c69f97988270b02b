#include "common/fuzz/SecretMaskFuzzInput.h"

#include "common/Logger.h"
#include "common/SecretMask.h"

#include <QByteArray>
#include <QString>

#include <cstdlib>
#include <cstring>
#include <vector>

void fuzzSecretMask(const uint8_t* data, size_t size)
{
    if (size == 0)
        return;
    const QByteArray input(reinterpret_cast<const char*>(data) + 1, int(size - 1));

    if (maskSecrets(input).count('\n') != input.count('\n'))
        abort();
    const QString text = QString::fromUtf8(input);
    if (maskSecrets(text).count(QLatin1Char('\n')) != text.count(QLatin1Char('\n')))
        abort();

    // Exactly the buffer's size on the heap, so that a write beyond it is seen.
    const size_t capacity = size_t(input.size()) + data[0] % 16;
    std::vector<char> buffer(capacity ? capacity : 1);
    memcpy(buffer.data(), input.constData(), size_t(input.size()));
    SecretMaskState state;
    if (maskSecretsInPlace(buffer.data(), size_t(input.size()), capacity, state) > capacity)
        abort();

    maskSecretsInXml(text);
    log_release("", "fuzz", 0, "%s", input.constData());
}
