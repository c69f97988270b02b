#pragma once
// The images of the volume sets: the agent gathers the selected LDM volumes into one new disk
// image and the selected LVM volumes into another, and names each by a fixed UUID in its remote
// disk image requests. The client announces an image under that UUID to receive the set.

#include <QUuid>

namespace VolumeSetImages {

inline QUuid LdmImageUuid()
{
    return QUuid(QStringLiteral("{AC3B596A-A8A7-4981-96B8-3CA6B7F726F5}"));
}

inline QUuid LvmImageUuid()
{
    return QUuid(QStringLiteral("{C49D8571-A94C-4d45-B52A-D2E6D17E94E2}"));
}

} // namespace VolumeSetImages
