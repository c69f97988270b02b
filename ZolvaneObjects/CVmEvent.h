#pragma once
// The event object: an event document that is also a Qt event (type User + 101) and writes
// itself to and reads itself from a data stream. Qt may delete a posted event through QEvent.

#include "ZolvaneObjects/CVmEventBase.h"

#include <QEvent>

class CVmEvent : public CVmEventBase, public QEvent {
public:
    static constexpr QEvent::Type kEventType = QEvent::Type(QEvent::User + 101);

    CVmEvent();
    // Parses the text; a failure stays in the parse state (GetErrorMessage).
    explicit CVmEvent(const QString& xml);
    CVmEvent(_ZLV_EVENT_TYPE type, const QString& issuerId, _ZLV_EVENT_ISSUER_TYPE issuerType,
             ZLV_RESULT code, DKW::VmEventRespOption needResponse, const QString& source,
             DKW::VmEventLevel level);
    // A copy of the source, with every parameter of the source's own class; null: a default event.
    explicit CVmEvent(const CVmEvent* other);
    // A member-wise copy would share another event's parameters; copy through the pointer form.
    CVmEvent(const CVmEvent&) = delete;
    CVmEvent& operator=(const CVmEvent&) = delete;
    ~CVmEvent() override;

    // Takes ownership of the parameter, which must not be null.
    void addEventParameter(CVmEventParameter* parameter);
    // The first parameter of that name, or null; names compare exactly, with case.
    CVmEventParameter* getEventParameter(const QString& name) const;
    // The index-th parameter (from 0) among those of that name, or null.
    CVmEventParameter* getEventParameter(const QString& name, int index) const;
    int getEventParametersCount(const QString& name) const;

    // Resets the fields and deletes every parameter, keeping the parameter container itself.
    void cleanupClassProperties() override;

    void serialize(QDataStream& out) override;
    // Replaces the whole content by what the stream holds; a short or damaged stream leaves what
    // was read before its end.
    void deserialize(QDataStream& in) override;

private:
    QList<CVmEventParameter*>& parameters();
    const QList<CVmEventParameter*>* findParameters() const;
};
