#pragma once
// Small probes of device nodes that the inventory's scans share: the SCSI identification of a
// node, the name a disk is shown by, and a look at the first line of a host file. Node and file
// paths are host paths, opened through the host root; requests go through the device port.

#include <QByteArray>
#include <QString>

// Standard INQUIRY data, the part the probes read.
struct ScsiInquiryData {
    unsigned char peripheral;     // low 5 bits: device type
    unsigned char flags[7];
    char vendor[8];               // blank-padded ASCII
    char product[16];             // blank-padded ASCII
    char revision[4];
};
static_assert(sizeof(ScsiInquiryData) == 36, "standard INQUIRY data is 36 bytes");

// Peripheral device types the probes tell apart.
enum ScsiDeviceType : unsigned char {
    SCSI_TYPE_DISK = 0,
    SCSI_TYPE_TAPE = 1,
    SCSI_TYPE_OPTICAL = 5,
    SCSI_TYPE_ARRAY_CONTROLLER = 12,
};

// One INQUIRY (6-byte command, allocation length 36) into buffer: 0, or negative when the node
// cannot be opened (-1) or the request fails.
int ScsiInquiry(const QString& node, unsigned char* buffer, quint16 length);
// The same on a local path that is not to be mapped through the host root.
int ScsiInquiryAt(const QByteArray& localPath, unsigned char* buffer, quint16 length);

// "<product> <vendor> (<node>)" when the node answers the INQUIRY, the node alone when it opens
// but does not, empty when it cannot be opened.
QString GetDiskDisplayName(const QString& node);
// The same for a node already resolved to a local path; `shown` is the node's text.
QString GetDiskDisplayNameAt(const QString& shown, const QByteArray& localPath);

// The first line of the host file (at most 1022 characters) begins with prefix.
bool FileStartsWith(const char* path, const char* prefix);
