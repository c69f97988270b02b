/*
 * Turns XML documents into objects and back, and keeps their files on disk. Reads from text, a
 * device or a file meet in parseDocument(), which hands the root element to the virtual
 * readStream() or readXml() and records the outcome in the error members. A save goes the other
 * way: toUtf8() lets writeXml() lay out what the virtual getXml() builds, and saveToFile() passes
 * the bytes to writeFile(). The content itself comes from derived classes through those virtuals.
 * The file name remembered after a good load or save is the target of saveToFile() without
 * arguments.
 */
#include "ZolvaneObjects/CBaseNode.h"

#include "ZolvaneObjects/DomWriter.h"
#include "ZolvaneObjects/NodeStreamReader.h"
#include "ZolvaneObjects/Utf8XmlScanner.h"
#include "ZolvaneObjects/XmlLimits.h"
#include "common/CFileHelper.h"
#include "common/HostUtils.h"
#include "common/Logger.h"
#include "common/Uuid.h"

#include <QFile>

#include <memory>

#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#define XML_TAG "zlv_xml_model"

namespace {

const int s_paramFieldTypeId = qRegisterMetaType<DKW::ParamFieldDataType>("DKW::ParamFieldDataType");

// A text is scanned as its UTF-8 when that holds every character as it is: no surrogates (an
// unpaired one has no UTF-8) and no byte order mark in front (the scanner would take it for one).
bool scannable(const QString& text)
{
    if (text.startsWith(QChar(0xFEFF)))
        return false;
    for (const QChar c : text)
        if (c.isSurrogate())
            return false;
    return true;
}

// Space could not be reserved: tell a full file system apart from any other failure.
ZLV_RESULT spaceFailure(const QString& path, qint64 length)
{
    // With 100 bytes free and 200 wanted the answer is the space error. The unsigned comparison
    // makes a negative free value huge, so it counts as an ordinary save failure and not as a full
    // file system.
    const qint64 free = HostUtils::GetFreeSpaceByName(path);
    return quint64(free) < quint64(length) ? ZLV_E_XML_SAVE_SPACE : ZLV_E_XML_SAVE;
}

} // namespace

CBaseNode::CBaseNode()
{
    // No effect at run time: the registration is done by the constant's initialiser, and this only
    // counts as a use of it.
    Q_UNUSED(s_paramFieldTypeId);
}

CBaseNode::~CBaseNode() = default;

// The defaults hold no content: getXml() gives a null element, and readXml() reports success
// without looking at its input.
QDomElement CBaseNode::getXml(QDomDocument*, bool) const { return QDomElement(); }
ZLV_RESULT CBaseNode::readXml(QDomElement*, QString, bool) { return ZLV_S_OK; }
void CBaseNode::syncItemIds() {}
void CBaseNode::setDefaults(QDomElement*) {}
void CBaseNode::CustomInit() {}
void CBaseNode::InitLists() {}
void CBaseNode::ClearLists() {}
void CBaseNode::CustomCopy(const CBaseNode*) {}
QVariant CBaseNode::getPropertyValue(QString) const { return QVariant(); }
bool CBaseNode::setPropertyValue(QString, QVariant, bool*) { return false; }
void CBaseNode::ClearListsInReadXml(bool, const QStringList&, bool) {}
void CBaseNode::refreshItemPaths() {}

// Fallback for classes without a stream reader of their own: the current element becomes a small
// tree for readXml(). The reader's state is checked first, since a fault inside the element would
// leave that tree incomplete.
ZLV_RESULT CBaseNode::readStream(NodeStreamReader& in, const QString& elementName)
{
    QDomDocument document;
    QDomElement element = in.readElement(document);
    if (in.failed())
        return ZLV_E_XML_LOAD;
    return readXml(&element, elementName, false);
}

void CBaseNode::writeXml(DomWriter::Utf8Text& out, const XmlPlacement& at, bool withoutRootId) const
{
    QDomDocument document;
    QDomElement element = getXml(&document, withoutRootId);
    // A name set on the node itself wins over the member tag its parent asks for.
    if (!at.tag.isNull() && m_sElementName.isEmpty())
        element.setTagName(at.tag);
    // Set after getXml(), so the parent's id replaces one the element may already carry.
    if (at.hasId)
        element.setAttribute(QStringLiteral("id"), QString::number(at.id));
    if (at.schemaVersion)
        element.setAttribute(QStringLiteral("schemaVersion"), QStringLiteral("1.0"));
    out.append(element, at.depth);
}

// The order matters: lists are emptied, then set up again, and only then do the defaults go in,
// with no element to take them from. The item id, file name and error texts are not reset here.
void CBaseNode::cleanupClassProperties()
{
    ClearLists();
    InitLists();
    setDefaults(nullptr);
}

// Affects later saves only: they write a temporary file and move it over the target, where a plain
// save writes the target in place.
bool CBaseNode::enableSafeSave()
{
    m_bSafeSave = true;
    return true;
}

QString CBaseNode::toString(bool withHeader, bool withoutRootId) const
{
    return QString::fromUtf8(toUtf8(withHeader, withoutRootId));
}

QByteArray CBaseNode::toUtf8(bool withHeader, bool withoutRootId) const
{
    DomWriter::Utf8Text text;
    if (withHeader)
        text.append(QLatin1String("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"));
    // withHeader decides two things, the XML declaration and the schemaVersion attribute, so a
    // fragment made without the header gets neither from here.
    XmlPlacement at;
    at.hasId = !withoutRootId;
    at.id = m_nItemId;
    at.schemaVersion = withHeader;
    writeXml(text, at, withoutRootId);

    QByteArray bytes = text.take();
    const char* found = static_cast<const char*>(memchr(bytes.constData(), '\0', size_t(bytes.size())));
    const int nul = found ? int(found - bytes.constData()) : -1;
    if (nul >= 0) {
        // The text carries host data and proxy settings and the log is world-readable: say where
        // the fault is, not what the document holds.
        const int start = bytes.indexOf('<', withHeader ? bytes.indexOf('\n') : 0) + 1;
        // Finds the end of the root's name for the log. The search set is a C string, so strchr()
        // also matches its terminator, and a null byte inside the name ends the loop too.
        int end = start;
        while (end < bytes.size() && !strchr(" \t\r\n>/", bytes.at(end)))
            ++end;
        ZLV_LOG(0, XML_TAG,
                "WARNING: problem document was generated contains null symbols - will be patched");
        // Both numbers count characters and not bytes, hence the decoding: a two-byte letter
        // before the fault adds one to the position.
        ZLV_LOG(0, XML_TAG, "Document '%s' of %d characters has its first null symbol at %d",
                bytes.mid(start, end - start).constData(), int(QString::fromUtf8(bytes).size()),
                int(QString::fromUtf8(bytes.constData(), nul).size()));
        // One byte for one byte, so the length and all other positions stay as they were.
        bytes.replace('\0', ' ');
    }
    return bytes;
}

// Wraps the node in a root of the given name. The id goes on the node's element and not on the
// root, and it is written even when it is -1.
QString CBaseNode::toStringInRoot(const QString& rootName) const
{
    QDomDocument document;
    document.appendChild(document.createProcessingInstruction(
        QStringLiteral("xml"), QStringLiteral("version=\"1.0\" encoding=\"UTF-8\"")));
    QDomElement root = document.createElement(rootName);
    QDomElement element = getXml(&document, false);
    element.setAttribute(QStringLiteral("id"), QString::number(m_nItemId));
    root.appendChild(element);
    document.appendChild(root);
    return DomWriter::toString(document, 3);
}

// Shared by all reads: text is used when it is not null, otherwise the device, so one of them must
// be given.
ZLV_RESULT CBaseNode::parseDocument(const QString* text, QIODevice* device,
                                    const QString& elementName, bool patch, QString* errorText,
                                    int* errorLine, int* errorColumn)
{
    // Clears what the last read left and starts from failure, so the early returns below need not
    // set the result codes. The warnings are not cleared here.
    m_sErrorMessage.clear();
    m_sParserError.clear();
    m_nErrorLine = 0;
    m_nErrorColumn = 0;
    m_nLoadResult = ZLV_E_XML_LOAD;
    m_nParseResult = ZLV_E_XML_LOAD;

    // Reports a refused or malformed document in the members and in whichever out-parameters the
    // caller passed. A document that parses but is turned down by readXml() or readStream() does
    // not come through here, so those parameters then stay unset.
    const auto fail = [&](const QString& message, int line, int column) -> ZLV_RESULT {
        m_sErrorMessage = QStringLiteral("Error: %1, line: %2, column: %3.\n").arg(message).arg(line).arg(column);
        m_sParserError = message;
        m_nErrorLine = line;
        m_nErrorColumn = column;
        if (errorText)
            *errorText = message;
        if (errorLine)
            *errorLine = line;
        if (errorColumn)
            *errorColumn = column;
        return ZLV_E_XML_LOAD;
    };

    // A file is read whole into memory, once. The plain UTF-8 our documents are made of is read
    // by the classes straight from the scanner's tokens; a patch, which reads its base's items by
    // the ids of the whole list, and every document the scanner declines (comments, CDATA, other
    // encodings, carriage returns, faults) go through a tree as they always did.
    QByteArray bytes;
    XmlLimits::Failure refused;
    if (!text) {
        // Checks what is left to read before it is loaded: a 100-byte device at position 40 counts
        // as 60. A sequential device cannot tell its size in advance, so its bytes are checked
        // once they have been read.
        if (!device->isSequential() && !XmlLimits::checkSize(device->size() - device->pos(), &refused))
            return fail(refused.message, refused.line, refused.column);
        bytes = XmlLimits::readDocument(device);
    }
    if (!patch) {
        if (!XmlLimits::checkSize(text ? text->size() : bytes.size(), &refused))
            return fail(refused.message, refused.line, refused.column);
        const QByteArray utf8 = text && scannable(*text) ? text->toUtf8() : QByteArray();
        const QByteArray& scanned = text ? utf8 : bytes;
        if (Utf8XmlScanner::accepts(scanned)) {
            NodeStreamReader in(scanned);
            ZLV_RESULT result = ZLV_E_XML_LOAD;
            // Stays -1 when the root has no id, as in the tree path below. An id that is not a
            // number reads as 0.
            int rootId = -1;
            while (in.next()) {
                // Skips whatever comes before the root. The first start element is the root, and
                // the loop ends after it whatever the result.
                if (!in.isStartElement())
                    continue;
                QString id;
                if (in.attribute(QLatin1String("id"), &id))
                    rootId = id.toInt();
                result = readStream(in, elementName);
                break;
            }
            m_nLoadResult = result;
            m_nParseResult = result;
            // A failed read keeps the former item id.
            if (result == ZLV_S_OK)
                m_nItemId = rootId;
            return result;
        }
    }

    // The bounds are checked before the tree is built: the tree parser has none of its own.
    if (!(text ? XmlLimits::checkDocument(*text, &refused) : XmlLimits::checkDocument(bytes, &refused)))
        return fail(refused.message, refused.line, refused.column);

    // Namespace processing is off, so a prefixed name stays one plain tag name.
    QDomDocument document;
    QString message;
    int line = 0;
    int column = 0;
    const bool parsed = text ? document.setContent(*text, false, &message, &line, &column)
                             : document.setContent(bytes, false, &message, &line, &column);
    if (!parsed)
        return fail(message, line, column);

    m_nLoadResult = ZLV_S_OK;
    m_nParseResult = ZLV_S_OK;
    // Well-formed XML has a single top-level element, so this normally runs once. The results were
    // set to success beforehand and are put back to failure below if readXml() does not accept it.
    for (QDomElement e = document.firstChildElement(); !e.isNull(); e = e.nextSiblingElement()) {
        if (readXml(&e, elementName, patch) == ZLV_S_OK) {
            // This holds for patches too: the id on the patch's root replaces the document's, and
            // a patch without one leaves -1.
            m_nItemId = e.attribute(QStringLiteral("id"), QStringLiteral("-1")).toInt();
            return ZLV_S_OK;
        }
    }
    m_nLoadResult = ZLV_E_XML_LOAD;
    m_nParseResult = ZLV_E_XML_LOAD;
    return ZLV_E_XML_LOAD;
}

ZLV_RESULT CBaseNode::fromString(const QString& text, bool patch, QString* errorText,
                                 int* errorLine, int* errorColumn)
{
    return parseDocument(&text, nullptr, QString(), patch, errorText, errorLine, errorColumn);
}

ZLV_RESULT CBaseNode::fromStringAs(const QString& text, const QString& elementName, bool patch,
                                   QString* errorText, int* errorLine, int* errorColumn)
{
    return parseDocument(&text, nullptr, elementName, patch, errorText, errorLine, errorColumn);
}

// The patch is read over the loaded base, so the base must succeed first. If the patch is then
// refused or malformed, the base's content stays loaded although the call returns the failure.
ZLV_RESULT CBaseNode::fromStringWithPatch(const QString& baseText, const QString& patchText)
{
    const ZLV_RESULT result = fromString(baseText, false);
    if (result != ZLV_S_OK)
        return result;
    return fromString(patchText, true);
}

ZLV_RESULT CBaseNode::loadFromFile(QFile* file, bool)
{
    if (!file) {
        m_sErrorMessage = QStringLiteral("Error: loadFromFile - File pointer is NULL!");
        ZLV_LOG(0, XML_TAG, "%s", qPrintable(m_sErrorMessage));
        m_nLoadResult = ZLV_E_XML_LOAD;
        return ZLV_E_XML_LOAD;
    }
    // Reopening makes the read start at the beginning in the mode needed here, whatever state the
    // caller left the file in.
    if (file->isOpen())
        file->close();
    // Text mode turns each \r\n into \n on reading, which helps such files to qualify for the
    // scanner, as it declines carriage returns.
    if (!file->open(QIODevice::ReadOnly | QIODevice::Text)) {
        m_sErrorMessage = QStringLiteral("Error: cannot open XML file '%1', err='%2'!")
                              .arg(file->fileName(), file->errorString());
        ZLV_LOG(0, XML_TAG, "%s", qPrintable(m_sErrorMessage));
        m_nLoadResult = ZLV_E_XML_LOAD;
        return ZLV_E_XML_LOAD;
    }
    const ZLV_RESULT result = loadFromDevice(file);
    file->close();
    if (result != ZLV_S_OK)
        return result;
    // Remembered only after a good load, so a failed one does not redirect a later saveToFile().
    m_sFileName = file->fileName();
    return ZLV_S_OK;
}

// Leaves m_sFileName alone, since a device need not have a name: saveToFile() without arguments
// still goes to the earlier file. Each failing path of parseDocument() leaves its code in
// m_nLoadResult as well.
ZLV_RESULT CBaseNode::loadFromDevice(QIODevice* device)
{
    const ZLV_RESULT result = parseDocument(nullptr, device, QString(), false, nullptr, nullptr, nullptr);
    return result == ZLV_S_OK ? ZLV_S_OK : m_nLoadResult;
}

ZLV_RESULT CBaseNode::loadFromFile(QString path, bool)
{
    QFile file(path);
    return loadFromFile(&file, true);
}

ZLV_RESULT CBaseNode::saveToFile(QString path, bool, bool)
{
    QFile file(path);
    return saveToFile(&file, true, true);
}

// Needs a name from an earlier load or save, or one taken over by copyFrom().
ZLV_RESULT CBaseNode::saveToFile()
{
    QFile file(m_sFileName);
    return saveToFile(&file, true, true);
}

ZLV_RESULT CBaseNode::saveToFile(QFile* file, bool, bool)
{
    if (!file) {
        m_sErrorMessage = QStringLiteral("Error: saveToFile - File pointer is NULL!");
        ZLV_LOG(0, XML_TAG, "%s", qPrintable(m_sErrorMessage));
        return ZLV_E_XML_SAVE;
    }
    if (file->isOpen())
        file->close();
    // Only the name of the caller's file is used; writeFile() opens a file of its own, and the
    // caller's stays closed.
    const QString path = file->fileName();
    // For a.xml the temporary file is a.xml.tmp. plus a new UUID: it lies in the same directory,
    // and two saves at once do not share it.
    const QString target = m_bSafeSave
        ? QStringLiteral("%1.tmp.%2").arg(path, Uuid::createUuid().toString())
        : path;

    // Saved with the header and schemaVersion but without a root id.
    const ZLV_RESULT result = writeFile(target, toUtf8(true, true));
    if (result != ZLV_S_OK)
        return result;

    // By now the temporary file is complete, flushed and closed, so the target keeps its old
    // content until this move. If the move fails, the temporary file is removed and the remembered
    // name stays as it was.
    if (m_bSafeSave && !CFileHelper::MoveFile(target, path)) {
        if (!QFile::remove(target))
            ZLV_LOG(0, XML_TAG, "Can't remove tmp file '%s'", qPrintable(target));
        return ZLV_E_XML_SAVE;
    }
    m_sFileName = path;
    return ZLV_S_OK;
}

// Writes the whole text over the target from offset 0 and cuts it to the text's length. The
// space is reserved before the first byte changes, so a full file system leaves the old content.
ZLV_RESULT CBaseNode::writeFile(const QString& target, const QByteArray& data)
{
    QFile file(target);
    // Has to be asked before opening, which creates a missing file; discard() relies on it.
    const bool existed = file.exists();
    const QByteArray name = QFile::encodeName(target);
    bool opened = false;
    QString openError;
    if (holdsSecrets()) {
        // Created 0600 from the start, and an older file narrowed, before any secret is written.
        const int fd = ::open(name.constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        // The mode passed to open() counts only when the file is created, so fchmod() is what
        // narrows one that was already there.
        if (fd < 0 || ::fchmod(fd, 0600) != 0) {
            // Taken before close(), which may change errno.
            openError = QString::fromLocal8Bit(strerror(errno));
            if (fd >= 0)
                ::close(fd);
        } else {
            opened = file.open(fd, QIODevice::ReadWrite, QFileDevice::AutoCloseHandle);
            if (!opened) {
                openError = file.errorString();
                ::close(fd);
            }
        }
    } else {
        // ReadWrite does not truncate, unlike WriteOnly alone, so the old content survives until
        // the space is reserved.
        opened = file.open(QIODevice::ReadWrite);
        openError = file.errorString();
    }
    if (!opened) {
        m_sErrorMessage = QStringLiteral("Error: cannot open XML file '%1', err='%2'!").arg(target, openError);
        ZLV_LOG(0, XML_TAG, "%s", qPrintable(m_sErrorMessage));
        return ZLV_E_XML_SAVE;
    }
    // Every failure after opening leaves through here. A temporary or newly created file is
    // removed; one that existed before an in-place save is kept.
    const auto discard = [&](ZLV_RESULT code) {
        file.close();
        if ((m_bSafeSave || !existed) && !QFile::remove(target))
            ZLV_LOG(0, XML_TAG, "Can't remove tmp file '%s'", name.constData());
        return code;
    };

    const int fd = file.handle();
    const qint64 length = data.size();
    // posix_fallocate() rejects a length of 0, so an empty text goes straight to the resize.
    if (length > 0) {
        // The error comes back as the return value and not in errno. The call can lengthen the
        // file but never shortens it: 4 old bytes grow to 10 for a 10-byte text, while 10 old
        // bytes stay 10 for a 4-byte text until the resize cuts them.
        const int rc = ::posix_fallocate(fd, 0, length);
        if (rc == ENOSPC || rc == EDQUOT)
            return discard(ZLV_E_XML_SAVE_SPACE);
        if (rc != 0)
            return discard(spaceFailure(target, length));
    }
    if (!file.resize(length) || file.size() != length)
        return discard(spaceFailure(target, length));

    ZLV_RESULT result = ZLV_S_OK;
    qint64 done = 0;
    while (done < length) {
        // Each write names its own offset, so the file position does not matter. If the first call
        // takes 6 of 10 bytes, the next writes the other 4 at offset 6.
        const ssize_t n = ::pwrite(fd, data.constData() + done, size_t(length - done), done);
        // Interrupted by a signal before anything was written: the same part is tried again.
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        done += n;
    }
    // Flush and fsync still run after a short write, but they can only turn the result into a
    // failure, never back into success.
    if (done != length) {
        ZLV_LOG(0, XML_TAG, "Unable to write to file '%s'", name.constData());
        result = ZLV_E_XML_SAVE;
    }
    if (!file.flush()) {
        ZLV_LOG(0, XML_TAG, "Unable to flush data '%s' with %d", name.constData(),
                int(file.error()));
        result = ZLV_E_XML_SAVE;
    }
    if (::fsync(fd) != 0) {
        // Copied at once, because logging may change errno. Codes other than the three tested
        // below are logged without failing the save.
        const int err = errno;
        ZLV_LOG(0, XML_TAG, "fsync() failed - errno %d. fd %d. Filename = %s", err, fd,
                name.constData());
        // Data that never reached the disk is a failed save.
        if (err == EIO || err == ENOSPC || err == EDQUOT)
            result = ZLV_E_XML_SAVE;
    }
    if (result != ZLV_S_OK)
        return discard(result);
    file.close();
    return ZLV_S_OK;
}

// The attribute name matters only for PFD_ATTRIBUTE. A kind outside the three cases still appends
// the element, but without the value.
void CBaseNode::addNodeValue(QDomDocument* document, QDomElement* parent, const QString& tag,
                             const QString& value, DKW::ParamFieldDataType kind,
                             const QString& attribute)
{
    if (!document || !parent)
        return;
    QDomElement element = document->createElement(tag);
    switch (kind) {
    case DKW::PFD_CDATA: element.appendChild(document->createCDATASection(value)); break;
    case DKW::PFD_TEXT: element.appendChild(document->createTextNode(value)); break;
    case DKW::PFD_ATTRIBUTE: element.setAttribute(attribute, value); break;
    }
    parent->appendChild(element);
}

// Counterpart of addNodeValue(): the kind must match how the value was stored. Text asked for as
// CDATA gives false and leaves the value empty. Only the first child with the tag is looked at,
// and only the first node inside it.
bool CBaseNode::getParamNodeValue(QDomElement* element, const QString& tag, QString& value,
                                  DKW::ParamFieldDataType kind, const QString& attribute)
{
    value.clear();
    if (!element)
        return false;
    const QDomElement child = element->firstChildElement(tag);
    if (child.isNull())
        return false;
    const QDomNode first = child.firstChild();
    switch (kind) {
    case DKW::PFD_CDATA:
        if (first.nodeType() != QDomNode::CDATASectionNode)
            return false;
        value = first.nodeValue();
        return true;
    // An element with nothing in it has no text node, so it gives false and not an empty string.
    case DKW::PFD_TEXT:
        if (first.nodeType() != QDomNode::TextNode)
            return false;
        value = first.nodeValue();
        return true;
    // An attribute that is present but empty counts as found.
    case DKW::PFD_ATTRIBUTE:
        if (!child.hasAttribute(attribute))
            return false;
        value = child.attribute(attribute);
        return true;
    }
    return false;
}

void CBaseNode::logReadErrors() const
{
    if (!m_sErrorMessage.isEmpty())
        ZLV_LOG(0, XML_TAG, "Xml model error: %s!\n", qPrintable(m_sErrorMessage));
    for (const QString& warning : m_lstWarnings)
        ZLV_LOG(0, XML_TAG, "Xml model warning: %s!\n", qPrintable(warning));
}

// Takes over the base state only, including the file name and the safe-save setting; the fields of
// a derived class are not touched. A null source changes nothing.
void CBaseNode::copyFrom(const CBaseNode* other)
{
    if (other)
        copyMembers(other);
}

void CBaseNode::copyMembers(const CBaseNode* other)
{
    // More than a shortcut: copying from itself would clear m_mapKept before reading it.
    if (other == this)
        return;
    m_nLoadResult = other->m_nLoadResult;
    m_sParserError = other->m_sParserError;
    m_nErrorLine = other->m_nErrorLine;
    m_nErrorColumn = other->m_nErrorColumn;
    m_nParseResult = other->m_nParseResult;
    m_sFileName = other->m_sFileName;
    m_sErrorMessage = other->m_sErrorMessage;
    m_lstWarnings = other->m_lstWarnings;
    m_sTagRead = other->m_sTagRead;
    m_sElementName = other->m_sElementName;
    m_mapPatchStamps = other->m_mapPatchStamps;
    m_nItemId = other->m_nItemId;
    m_mapDynLists = other->m_mapDynLists;
    m_sFullItemPath = other->m_sFullItemPath;
    // Assigning QDom objects shares their nodes, so the kept elements are deep-copied into a new
    // document. Otherwise a change to one node's elements would show in the other.
    m_docKept = QDomDocument();
    m_mapKept.clear();
    for (auto it = other->m_mapKept.cbegin(); it != other->m_mapKept.cend(); ++it)
        m_mapKept.insert(it.key(), m_docKept.importNode(it.value(), true).toElement());
    m_bSafeSave = other->m_bSafeSave;
}

// Writes the run of kept elements whose keys follow on from position, then steps over the first
// free key. With keys 2, 3 and 5, a call at 2 writes two elements and leaves 5; the next call
// writes the last one and leaves 7. The caller must carry position from call to call.
void CBaseNode::writeUnknownElements(QDomElement parent, int& position) const
{
    if (!m_mapKept.isEmpty()) {
        QDomDocument owner = parent.ownerDocument();
        // importNode() makes a deep copy for the target document; appending the kept element
        // itself would move it out of m_docKept.
        for (auto it = m_mapKept.constFind(position); it != m_mapKept.cend();
             it = m_mapKept.constFind(++position))
            parent.appendChild(owner.importNode(it.value(), true));
    }
    ++position;
}

// Has to move position exactly as the tree version does, so that both outputs place the kept
// elements alike. The writer takes each element as it is, so no import is needed.
void CBaseNode::writeUnknownElements(DomWriter::Utf8Text& out, int depth, int& position) const
{
    if (!m_mapKept.isEmpty()) {
        for (auto it = m_mapKept.constFind(position); it != m_mapKept.cend();
             it = m_mapKept.constFind(++position))
            out.append(it.value(), depth);
    }
    ++position;
}

// Reads names, each optionally followed by a number: Hdd, 3, Cdrom gives Hdd 3 and Cdrom 0. Empty
// words are skipped, a second number in a row is ignored, and a repeated name starts again at 0.
// Entries of earlier calls stay unless they are named again.
void CBaseNode::parseDynLists(const QStringList& words)
{
    QString previous;
    for (const QString& word : words) {
        if (word.isEmpty())
            continue;
        if (word.at(0).isLetter()) {
            m_mapDynLists[word] = 0;
        } else if (!previous.isEmpty() && previous.at(0).isLetter() && word.at(0).isDigit()
                   && m_mapDynLists.contains(previous)) {
            m_mapDynLists[previous] = word.toInt();
        }
        previous = word;
    }
}

// Returns the next free id for the tag among the first candidate and its following siblings. Ids 0
// and 4 give 5; with no such items the result is 0. A stored value only ever rises: 3 becomes 5,
// but 7 stays 7, so higher ids already set aside are not given out again.
int CBaseNode::updateMaxItemId(QDomElement& firstCandidate, const QString& itemTag)
{
    int highest = -1;
    for (QDomElement e = firstCandidate; !e.isNull(); e = e.nextSiblingElement()) {
        if (e.tagName() == itemTag)
            highest = qMax(highest, e.attribute(QStringLiteral("id"), QStringLiteral("-1")).toInt());
    }
    const int next = highest + 1;
    auto it = m_mapDynLists.find(itemTag);
    if (it == m_mapDynLists.end())
        it = m_mapDynLists.insert(itemTag, next);
    else if (it.value() < next)
        it.value() = next;
    return it.value();
}

// Parent Hardware, name Hdd and index 2 give Hardware.Hdd[2]; an empty parent and a negative index
// give just Hdd. Only this node's path changes, so refreshItemPaths() has to follow for everything
// below it.
void CBaseNode::setFullItemPath(const QString& parentPath, const QString& name, int index)
{
    QString path = parentPath;
    if (!path.isEmpty())
        path += QLatin1Char('.');
    path += name;
    if (index >= 0)
        path += QLatin1Char('[') + QString::number(index) + QLatin1Char(']');
    m_sFullItemPath = path;
}
