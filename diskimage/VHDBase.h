#pragma once
// What every VHD has: the 512-byte footer, which a dynamic VHD also keeps as a copy at offset 0.
// Fields are big-endian in the file; the ones the library uses are turned to host order, and the
// footer as read is kept to be written back unchanged.

#include "diskimage/DiskImageBase.h"

class VHDBase : public virtual CDiskImageBase {
public:
#pragma pack(push, 1)
    struct Footer {
        char cookie[8];              // "conectix"
        uint32_t features;
        uint32_t formatVersion;
        uint64_t dataOffset;         // the dynamic disk header
        uint32_t timeStamp;
        char creatorApplication[4];
        uint32_t creatorVersion;     // kept as read
        uint32_t creatorHostOs;      // kept as read
        uint64_t originalSize;       // bytes
        uint64_t currentSize;        // bytes
        uint16_t cylinders;
        uint8_t heads;
        uint8_t sectorsPerTrack;
        uint32_t diskType;
        uint32_t checksum;
        uint8_t uniqueId[16];
        uint8_t savedState;
        uint8_t reserved[427];
    };
#pragma pack(pop)
    static_assert(sizeof(Footer) == 512, "VHD footer is one sector");

    VHDBase();
    ~VHDBase() override;

    DiskImageResult GetParameters(_Parameters& params) override;

    // One's complement of the byte sum, as both VHD structures store it.
    static uint32_t Checksum(const uint8_t* data, uint32_t length);

protected:
    virtual DiskImageResult InitVHD();
    virtual void DeinitVHD();
    virtual void ConvertFooter();

    Footer m_Footer;
    Footer m_RawFooter;
};
