// Moving a report between its packed form and the single-document form, in which every item
// is inline: texts in their fields, screenshots and dumps as Base64, logs as text, nested
// documents whole.
#include "problemreport/CPackedProblemReport.h"

#include "common/CSimpleFileHelper.h"
#include "common/SmartPtr.h"
#include "problemreport/ReportFiles.h"
#include "problemreport/SideFields.h"

#include <QFileInfo>

using namespace SideFields;

namespace {

// What the single-document form carries of one log.
constexpr unsigned kInlineLogLimit = 0x200000;
const QString kNoData = QStringLiteral("no data");
const QString kLogSuffix = QStringLiteral(".log");

QString lastPart(const QString& name)
{
    return name.split(QLatin1Char('/')).last();
}

QByteArray fromBase64(const QString& text)
{
    return QByteArray::fromBase64(text.toUtf8());
}

QString toBase64(const QByteArray& bytes)
{
    return QString::fromLatin1(bytes.toBase64());
}

QString upToNul(const QByteArray& bytes)
{
    const int nul = bytes.indexOf('\0');
    return QString::fromUtf8(nul < 0 ? bytes : bytes.left(nul));
}

} // namespace

bool CPackedProblemReport::readSide(const QString& fileName, QByteArray* bytes) const
{
    const QString path = sidePath(fileName);
    return !path.isEmpty() && ReportFiles::read(path, bytes);
}

QString CPackedProblemReport::getValue(const QString& fileName) const
{
    QByteArray bytes;
    return readSide(fileName, &bytes) ? upToNul(bytes) : QString();
}

QString CPackedProblemReport::getVmConfigFromArchive() const
{
    return getValue(QLatin1String(kVmConfig));
}

ReportResult CPackedProblemReport::fromBaseReport(const QString& text)
{
    const ReportResult result = asReportResult(fromString(text, false));
    if (failed(result))
        return result;

    // Nested documents go to their side files as the item setters put them there; one that
    // already names its side file is in the packed form and stays.
    if (CRepAdvancedVmInfo* item = getAdvancedVmInfo(); item && item->getNameInArchive() != QLatin1String(kAdvancedVmInfo))
        setAdvancedVmInfo(item);
    if (ClientInfo* item = getClientInfo(); item && item->getNameInArchive() != QLatin1String(kClientInfo))
        setClientInfo(item);
    if (KeyboardMouseProfiles* item = getKeyboardMouseProfiles();
        item && item->getNameInArchive() != QLatin1String(kKeyboardMouseProfiles))
        setKeyboardMouseProfiles(item);

    for (const Field& field : kFields)
        (this->*field.setPacked)((this->*field.get)());
    importListedItems();
    saveMainXml();
    return ReportResult::Ok;
}

// Screenshots, logs and crash dumps out of the document into their side files. An item whose
// file cannot be written keeps its inline data.
void CPackedProblemReport::importListedItems()
{
    if (CRepUserDefinedData* data = getUserDefinedData()) {
        if (CRepScreenShots* shots = data->getScreenShots()) {
            for (CRepScreenShot* shot : shots->screenShots()) {
                if (!shot || shot->getName().isEmpty() || shot->getData().isEmpty() || shot->getData() == kNoData)
                    continue;
                const QString fileName = lastPart(shot->getName());
                if (!writeSide(fileName, fromBase64(shot->getData())))
                    continue;
                shot->setName(fileName);
                shot->setData(QString());
            }
        }
    }
    for (CRepSystemLog* log : m_lstSystemLog) {
        if (!log)
            continue;
        QString fileName = lastPart(log->getName());
        if (fileName.isEmpty())
            continue;
        if (!fileName.endsWith(kLogSuffix))
            fileName += kLogSuffix;
        const QString data = log->getData();
        if (!data.isEmpty() && data != fileName && !writeSide(fileName, data.toUtf8()))
            continue;
        log->setName(fileName);
        log->setData(QString());
    }
    // A dump's file is named by its position, which null entries count too. A dump without
    // inline bytes is already packed, or empty: it stays as it is.
    for (int n = 0; n < m_lstCrashDump.size(); ++n) {
        CRepCrashDump* dump = m_lstCrashDump.at(n);
        if (!dump || dump->getDump().isEmpty())
            continue;
        const QString fileName = QStringLiteral("CrashDump%1").arg(n);
        if (!writeSide(fileName, fromBase64(dump->getDump())))
            continue;
        dump->setNameInArchive(fileName);
        dump->setDump(QString());
    }
}

SmartPtr<CProblemReport> CPackedProblemReport::convertToProblemReportOldFormat()
{
    SmartPtr<CProblemReport> result(new CProblemReport);
    CProblemReport& model = *result;
    saveMainXml();
    const QString main = m_sTempDirPath + QLatin1Char('/') + QLatin1String(kMainXml);
    if (!QFileInfo::exists(main) || ZLV_FAILED(model.loadFromFile(main, true)))
        model.fromString(toString(false, false), false);

    // An item whose side file is missing keeps what the document gave it inline.
    QByteArray bytes;
    if (CRepUserDefinedData* data = model.getUserDefinedData()) {
        if (CRepScreenShots* shots = data->getScreenShots()) {
            for (CRepScreenShot* shot : shots->screenShots()) {
                if (shot && readSide(shot->getName(), &bytes))
                    shot->setData(toBase64(bytes));
            }
        }
    }
    for (CRepSystemLog* log : model.getSystemLogs()) {
        const QString path = log ? getElementPathFromArchive(log->getName()) : QString();
        if (!path.isEmpty() && CSimpleFileHelper::ReadfromFile(path, kInlineLogLimit, bytes, true, true))
            log->setData(upToNul(bytes));
    }
    for (CRepCrashDump* dump : model.getCrashDumps()) {
        if (dump && readSide(dump->getNameInArchive(), &bytes))
            dump->setDump(toBase64(bytes));
    }
    for (CRepMemoryDump* dump : model.getMemoryDumps()) {
        if (dump && readSide(dump->getNameInArchive(), &bytes))
            dump->setDump(toBase64(bytes));
    }

    // Nested documents: a fresh one read from the side file takes the held one's place.
    if (const CRepAdvancedVmInfo* held = model.getAdvancedVmInfo(); held && readSide(held->getNameInArchive(), &bytes)) {
        auto* fresh = new CRepAdvancedVmInfo;
        fresh->fromString(upToNul(bytes), false);
        model.setAdvancedVmInfo(fresh);
    }
    if (const ClientInfo* held = model.getClientInfo(); held && readSide(held->getNameInArchive(), &bytes)) {
        auto* fresh = new ClientInfo;
        fresh->fromString(upToNul(bytes), false);
        model.setClientInfo(fresh);
    }
    if (const KeyboardMouseProfiles* held = model.getKeyboardMouseProfiles();
        held && readSide(held->getNameInArchive(), &bytes)) {
        auto* fresh = new KeyboardMouseProfiles;
        fresh->fromString(upToNul(bytes), false);
        model.setKeyboardMouseProfiles(fresh);
    }

    // A field names its own side file; any other text in it is the item itself.
    for (const Field& field : kFields) {
        const QString text = (model.*field.get)();
        if (text == QLatin1String(field.file))
            (model.*field.setInModel)(getValue(text));
    }
    return result;
}
