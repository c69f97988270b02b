#pragma once
// One XML command packet (docs/ioc-protocol.md, section 8):
//
//   <P2VPacket version="9" type="54" submit="1" notification="0" number="7">
//     <Error code="0x8000000" module="" description="" time="2014-09-04T10:39:05Z"/>
//     <Params><Param name="port" type="int">1623</Param></Params>
//     <Body> documents </Body>
//   </P2VPacket>
//
// Reading is strict about the frame and bounded: a document type declaration (and so any entity
// declaration), a nesting deeper than kMaxDepth, more than kMaxNodes nodes or kMaxParams
// parameters, a number that does not parse or a second root make the text no packet. Nothing of
// a read text is expanded or fetched. One object is used by one thread at a time.

#include "common/ErrStatus.h"
#include "platform/communication/IOChannelTypes.h"

#include <QDateTime>
#include <QDomDocument>
#include <QHash>
#include <QString>
#include <QVariant>
#include <QVector>

class CBaseNode;

class P2VXML {
public:
    static constexpr int kMaxDepth = 48;
    static constexpr int kMaxNodes = 100000;
    static constexpr int kMaxParams = 256;

    struct Param {
        QString name;
        QVariant value;
    };

    P2VXML();

    // False when the text is no packet; the reason then in `error` (never any of the text).
    bool loadXML(const QString& text, QString* error = nullptr);
    // The packet as text, compact, attributes in a fixed order.
    QString xmlDocumentString() const;

    PACKET_TYPE packetType() const { return m_nType; }
    void setPacketType(PACKET_TYPE type) { m_nType = type; }
    quint32 packetSubmit() const { return m_nSubmit; }
    void setPacketSubmit(quint32 submit) { m_nSubmit = submit; }
    NOTIFICATION_WORKING notification() const { return m_nNotification; }
    void setNotification(NOTIFICATION_WORKING notification) { m_nNotification = notification; }
    quint32 packetNumber() const { return m_nNumber; }
    void setPacketNumber(quint32 number) { m_nNumber = number; }
    // The version as written, not trimmed.
    QString packetVersion() const { return m_sVersion; }
    void setPacketVersion(const QString& version) { m_sVersion = version; }

    err_status_t errorCode() const { return m_nErrorCode; }
    void setErrorCode(err_status_t code) { m_nErrorCode = code; }
    QString errorModule() const { return m_sErrorModule; }
    void setErrorModule(const QString& module) { m_sErrorModule = module; }
    QString errorDescription() const { return m_sErrorDescription; }
    void setErrorDescription(const QString& description) { m_sErrorDescription = description; }
    // Invalid when the packet carries no time.
    QDateTime errorTime() const { return m_dtErrorTime; }
    void setErrorTime(const QDateTime& time) { m_dtErrorTime = time; }

    // Parameters keep their order; a name given twice keeps its last value in params().
    QHash<QString, QVariant> params() const;
    QVector<Param> paramList() const { return m_params; }
    QVariant param(const QString& name) const;
    // Types taken: int, uint, qlonglong, qulonglong, bool; anything else is written as its text.
    void setParams(const QHash<QString, QVariant>& params);

    // The first document of the body with that element name; null when there is none.
    QDomElement bodyElement(const QString& tag) const;
    // That document's text; empty when there is none.
    QString bodyElementText(const QString& tag) const;
    // Puts the document into the body under `tag` (its own element name when empty), in place of
    // a document of the same name.
    void setBodyDocument(const CBaseNode& document, const QString& tag = QString());
    // Puts a document given as text into the body, in place of one of the same name; false when
    // the text is no single element within the reading bounds.
    bool setBodyElementText(const QString& text);
    void clearBody();

private:
    void replaceBodyElement(const QString& tag, const QDomElement& element);

    PACKET_TYPE m_nType = 0;
    quint32 m_nSubmit = PACKET_SUBMIT_REQUEST;
    NOTIFICATION_WORKING m_nNotification = 0;
    quint32 m_nNumber = 0;
    QString m_sVersion;
    err_status_t m_nErrorCode = Global::ErrorSuccess;
    QString m_sErrorModule;
    QString m_sErrorDescription;
    QDateTime m_dtErrorTime;
    QVector<Param> m_params;
    QDomDocument m_body;     // its root is the <Body> element
};
