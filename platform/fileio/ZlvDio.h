#pragma once
// Direct-I/O request of the platform file layer: one read or write of whole bytes at a sector,
// carried by an AioWorker and finished through dio_complete.

#include <stdint.h>

class AioWorker;
class ICommonFile;
struct ZlvDio;

typedef void (*ZlvDioCompletion)(ZlvDio* dio);

enum ZlvDioOp : uint32_t {
    DIO_OP_READ = 0,
    DIO_OP_WRITE = 1,
};

// Status bits; everything under ZLV_DIO_STATUS_ERROR_MASK is a failure.
enum : uint32_t {
    ZLV_DIO_STATUS_DONE = 0x01,
    ZLV_DIO_STATUS_IO_ERROR = 0x04,
    ZLV_DIO_STATUS_REFUSED = 0x20,      // outside the image's data area; never reached the file
    ZLV_DIO_STATUS_ERROR_MASK = 0xFC,
};

struct ZlvDio {
    uint64_t di_sector = 0;             // first byte is di_sector * 512
    uint32_t di_status = 0;
    int di_syserr = 0;                  // errno of the failure
    void* di_private = nullptr;         // owner's request
    void* di_image = nullptr;           // owning image, not used by the file layer
    AioWorker* di_worker = nullptr;     // where the I/O and the completion run
    ZlvDioCompletion di_complete = nullptr;
    uint32_t di_length = 0;             // bytes
    void* di_buffer = nullptr;
    uint32_t di_op = DIO_OP_READ;
    uint32_t di_done = 0;               // bytes transferred
};

// Runs the request's completion function; callable from any thread.
void dio_complete(ZlvDio* dio);
