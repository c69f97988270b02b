#include "common/fuzz/SecretMaskFuzzInput.h"

#include "common/Logger.h"
#include "common/PeerLines.h"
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

    // As a peer's text in a line: nothing in it may end the line, rewrite it on a terminal or
    // reorder it, and its size follows the cut (at most \UHHHHHHHH a character, then "...").
    const int max = data[0];
    const QByteArray shown = peerLogText(text, max);
    for (const char c : shown) {
        if (uchar(c) < 0x20 || uchar(c) == 0x7f)
            abort();
    }
    for (const QChar c : QString::fromUtf8(shown)) {
        const QChar::Category category = c.category();
        if (category == QChar::Other_Control || category == QChar::Other_Format ||
            category == QChar::Separator_Line || category == QChar::Separator_Paragraph)
            abort();
    }
    if (shown.size() > 10 * max + 3)
        abort();
}
