#pragma once
// A notebook's power supplies as the kernel shows them, in a private tree that stands for the
// host root while the object lives: a discharging "Battery" and a "Mains" supply whose `online`
// attribute the test rewrites, as plugging and unplugging the cable would.

#include <QString>
#include <QTemporaryDir>

class FakePowerSupplies {
public:
    explicit FakePowerSupplies(bool mainsOnline);
    ~FakePowerSupplies();
    FakePowerSupplies(const FakePowerSupplies&) = delete;
    FakePowerSupplies& operator=(const FakePowerSupplies&) = delete;

    // False when the tree could not be written.
    bool isValid() const { return m_valid; }
    // The folder that stands for "/".
    QString root() const { return m_root.path(); }
    // Writes "1" or "0" into the mains supply's `online`.
    bool setMainsOnline(bool online);

private:
    QTemporaryDir m_root;
    QString m_mains;
    bool m_valid = false;
};
