#pragma once
// Base of every XML document class: text and file round trips, in-place saving, error and
// warning texts of the last read, item ids, dynamic lists and kept foreign elements.
// Documents hold no locks; one document is used by one thread at a time.

#include "common/ZlvResult.h"

#include <QDomDocument>
#include <QDomElement>
#include <QMap>
#include <QMetaType>
#include <QString>
#include <QStringList>
#include <QVariant>

class QFile;
class QIODevice;
class CNodeSchema;
class NodeStreamReader;
namespace DomWriter {
class Utf8Text;
}

// Where an element goes in a document being written: its depth, the member tag it stands under
// (null: its own) and the attributes its parent gives it.
struct XmlPlacement {
    int depth = 0;
    QString tag;
    bool hasId = false;
    int id = -1;
    bool schemaVersion = false;
};

namespace DKW {
// Where a typed field value sits inside its field element.
enum ParamFieldDataType : qint32 {
    PFD_ATTRIBUTE = 1,
    PFD_CDATA = 3,
    PFD_TEXT = 4,
};
} // namespace DKW
Q_DECLARE_METATYPE(DKW::ParamFieldDataType)

class CBaseNode {
public:
    CBaseNode();
    CBaseNode(const CBaseNode&) = delete;
    CBaseNode& operator=(const CBaseNode&) = delete;

    virtual QDomElement getXml(QDomDocument* document, bool withoutRootId) const;
    virtual ZLV_RESULT readXml(QDomElement* element, QString elementName, bool patch);
    // readXml() without a patch, from the element the reader stands at; by default through a tree.
    virtual ZLV_RESULT readStream(NodeStreamReader& in, const QString& elementName);
    // Appends the element getXml() gives, laid out as in the whole document's text.
    virtual void writeXml(DomWriter::Utf8Text& out, const XmlPlacement& at, bool withoutRootId) const;
    // Sets the full item paths of everything below from this node's own.
    virtual void refreshItemPaths();
    virtual void syncItemIds();
    virtual void setDefaults(QDomElement* element);
    virtual void CustomInit();
    virtual void InitLists();
    virtual void ClearLists();
    virtual void CustomCopy(const CBaseNode* source);
    virtual QVariant getPropertyValue(QString path) const;
    virtual bool setPropertyValue(QString path, QVariant value, bool* changed);
    virtual ZLV_RESULT loadFromFile(QFile* file, bool unused);
    virtual ZLV_RESULT loadFromFile(QString path, bool unused);
    // The document from a device open for reading, from its position on; the caller keeps the
    // device (a file already open, whatever its name now leads to).
    ZLV_RESULT loadFromDevice(QIODevice* device);
    virtual ZLV_RESULT saveToFile(QFile* file, bool unused1, bool unused2);
    virtual ZLV_RESULT saveToFile(QString path, bool unused1, bool unused2);
    virtual ZLV_RESULT saveToFile();
    virtual void cleanupClassProperties();
    virtual ~CBaseNode();
    virtual void addNodeValue(QDomDocument* document, QDomElement* parent, const QString& tag,
                              const QString& value, DKW::ParamFieldDataType kind,
                              const QString& attribute);
    virtual bool getParamNodeValue(QDomElement* element, const QString& tag, QString& value,
                                   DKW::ParamFieldDataType kind, const QString& attribute);
    // Empties the lists before a read; generated classes fill it in.
    virtual void ClearListsInReadXml(bool patch, const QStringList& dynListWords,
                                     bool hasDynLists);
    // Documents that carry passwords are saved readable by their owner only.
    virtual bool holdsSecrets() const { return false; }

    QString toString(bool withHeader, bool withoutRootId) const;
    ZLV_RESULT fromString(const QString& text, bool patch = false, QString* errorText = nullptr,
                          int* errorLine = nullptr, int* errorColumn = nullptr);
    ZLV_RESULT fromStringAs(const QString& text, const QString& elementName, bool patch = false,
                            QString* errorText = nullptr, int* errorLine = nullptr,
                            int* errorColumn = nullptr);
    ZLV_RESULT fromStringWithPatch(const QString& baseText, const QString& patchText);
    QString toStringInRoot(const QString& rootName) const;

    QString GetErrorMessage() const { return m_sErrorMessage; }
    // The merge of item lists reports its conflict path through the owning document.
    void setErrorMessage(const QString& message) { m_sErrorMessage = message; }
    ZLV_RESULT getLoadResult() const { return m_nLoadResult; }
    QStringList GetWarnings() const { return m_lstWarnings; }
    QString getFileName() const { return m_sFileName; }
    bool enableSafeSave();
    void logReadErrors() const;

    // When not empty, the element name the node is written under instead of its class's.
    QString getElementName() const { return m_sElementName; }
    void setElementName(const QString& name) { m_sElementName = name; }

    int getItemId() const { return m_nItemId; }
    void setItemId(int id) { m_nItemId = id; }
    QString getFullItemPath() const { return m_sFullItemPath; }

    void copyFrom(const CBaseNode* other);
    void writeUnknownElements(QDomElement parent, int& position) const;
    void writeUnknownElements(DomWriter::Utf8Text& out, int depth, int& position) const;
    void parseDynLists(const QStringList& words);
    int updateMaxItemId(QDomElement& firstCandidate, const QString& itemTag);
    void setFullItemPath(const QString& parentPath, const QString& name, int index);

protected:
    // The generated-class engine reads and writes the whole state.
    friend class CNodeSchema;

    ZLV_RESULT m_nLoadResult = 0;
    QString m_sParserError;
    int m_nErrorLine = 0;
    int m_nErrorColumn = 0;
    ZLV_RESULT m_nParseResult = 0;
    QString m_sFileName;
    QString m_sErrorMessage;
    QStringList m_lstWarnings;
    QString m_sTagRead;
    QString m_sElementName;
    QMap<QString, QString> m_mapPatchStamps;
    int m_nItemId = -1;
    QMap<QString, int> m_mapDynLists;
    QString m_sFullItemPath;
    QDomDocument m_docKept;
    QMap<int, QDomElement> m_mapKept;
    bool m_bSafeSave = false;

private:
    void copyMembers(const CBaseNode* other);
    // The document's text in UTF-8, as toString() gives it.
    QByteArray toUtf8(bool withHeader, bool withoutRootId) const;
    ZLV_RESULT parseDocument(const QString* text, QIODevice* device, const QString& elementName,
                             bool patch, QString* errorText, int* errorLine, int* errorColumn);
    ZLV_RESULT writeFile(const QString& target, const QByteArray& data);
};
