#pragma once
// Base of document classes that are Qt objects and announce field changes. Setters emit only
// while somebody listens, so filling an unobserved document costs no signal traffic.

#include "ZolvaneObjects/CBaseNode.h"

#include <QObject>

class CBaseNodeSignals : public QObject, public CBaseNode {
    Q_OBJECT
public:
    CBaseNodeSignals();
    ~CBaseNodeSignals() override;

    bool hasReceivers() const { return m_nReceivers != 0; }

protected:
    void connectNotify(const QMetaMethod& signal) override;
    void disconnectNotify(const QMetaMethod& signal) override;

private:
    int m_nReceivers = 0;
};
