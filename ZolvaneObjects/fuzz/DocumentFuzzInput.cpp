/*
 * Builds the same document twice from one text, once through fromString() and once through a DOM
 * tree handed to readXml(), and aborts the process at the first disagreement. The checks run from
 * coarse to fine: result and error message, then warnings, then the text each object writes, which
 * is compared only when the read succeeded. Last, the streamed object's own text is held against
 * one made through getXml() and DomWriter. Inputs that the limits or the DOM parser turn down end
 * early, with nothing compared.
 */
#include "ZolvaneObjects/fuzz/DocumentFuzzInput.h"

#include "ZolvaneObjects/CAppliance.h"
#include "ZolvaneObjects/CDispUser.h"
#include "ZolvaneObjects/CUpdates.h"
#include "ZolvaneObjects/CVmEvent.h"
#include "ZolvaneObjects/DomWriter.h"
#include "ZolvaneObjects/XmlLimits.h"

#include <QDomDocument>
#include <QRegularExpression>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>

namespace {

// The position in this table is part of the input format: with four entries a first byte of 6
// gives 6 % 4 = 2, a CDispUser. Reordering or adding entries makes stored inputs reach other
// classes.
const std::function<CBaseNode*()> kClasses[] = {
    [] { return new CUpdates; },
    [] { return new CVmEvent; },
    [] { return new CDispUser; },
    [] { return new CAppliance; },
};

[[noreturn]] void differ(const char* what, const QString& streamed, const QString& tree)
{
    fprintf(stderr, "%s differ:\n--- stream\n%s\n--- tree\n%s\n", what, qPrintable(streamed),
            qPrintable(tree));
    abort();
}

// Defaults drawn fresh for each object (new UUIDs, the current time) are not the reader's doing.
QString withoutFreshDefaults(QString written, const QString& input)
{
    static const QRegularExpression fresh(QStringLiteral(
        "\\{[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}\\}|\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d"));
    QRegularExpressionMatchIterator it = fresh.globalMatch(written);
    QStringList drawn;
    while (it.hasNext()) {
        const QString value = it.next().captured();
        // A value that also stands in the input was read, not drawn, so it stays in the text and
        // is compared literally.
        if (!input.contains(value))
            drawn.append(value);
    }
    for (const QString& value : drawn)
        written.replace(value, QStringLiteral("(fresh)"));
    return written;
}

// The text as the tree writer gives it.
QString treeText(const CBaseNode& node)
{
    QDomDocument document;
    QDomElement root = node.getXml(&document, false);
    root.setAttribute(QStringLiteral("id"), QString::number(node.getItemId()));
    document.appendChild(root);
    return DomWriter::toString(document, 3);
}

} // namespace

void fuzzDocumentInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return;
    const auto& make = kClasses[data[0] % (sizeof(kClasses) / sizeof(kClasses[0]))];
    // An input of the selector byte alone gives an empty text, which is still read.
    const QString text = QString::fromUtf8(reinterpret_cast<const char*>(data) + 1, int(size - 1));

    std::unique_ptr<CBaseNode> streamed(make());
    const ZLV_RESULT result = streamed->fromString(text);
    // Written even after a failed read, so the writer also runs over partly filled objects.
    const QString written = streamed->toString(false, false);
    if (result != ZLV_S_OK && streamed->GetErrorMessage().startsWith(QLatin1String("Error: ")))
        return; // refused by the reader itself: no tree parser gets to see it

    XmlLimits::Failure failure;
    QDomDocument document;
    if (!XmlLimits::checkDocument(text, &failure) || !document.setContent(text, false))
        return;
    std::unique_ptr<CBaseNode> tree(make());
    QDomElement root = document.documentElement();
    const ZLV_RESULT treeResult = tree->readXml(&root, QString(), false);
    // A missing id becomes -1, while one that is no number, such as "x", becomes 0 through
    // toInt().
    if (treeResult == ZLV_S_OK)
        tree->setItemId(root.attribute(QStringLiteral("id"), QStringLiteral("-1")).toInt());

    if (result != treeResult || streamed->GetErrorMessage() != tree->GetErrorMessage())
        differ("results", streamed->GetErrorMessage(), tree->GetErrorMessage());
    if (streamed->GetWarnings() != tree->GetWarnings())
        differ("warnings", streamed->GetWarnings().join('\n'), tree->GetWarnings().join('\n'));
    if (result != ZLV_S_OK)
        return;
    if (withoutFreshDefaults(written, text) != withoutFreshDefaults(tree->toString(false, false), text))
        differ("documents", written, tree->toString(false, false));
    if (!written.contains(QChar(0)) && written != treeText(*streamed))
        differ("writers", written, treeText(*streamed));
}
