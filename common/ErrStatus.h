#pragma once
// Status codes of the agent (err_status_t): a family of their own, apart from ZLV_RESULT. They do
// not follow the high-bit rule: 0x8000000 is success. The values shared by every component of the
// agent are named here; a component keeps the values only it returns beside its own code.

#include <stdint.h>

typedef uint32_t err_status_t;

namespace Global {

typedef err_status_t ErrorCode;

constexpr ErrorCode ErrorSuccess = 0x8000000u;          // success, or ready
constexpr ErrorCode ErrorFailed = 0x8000001u;           // a failure; the cause is in the log
constexpr ErrorCode ErrorFailedOther = 0x8000002u;      // a failure of a second kind
constexpr ErrorCode ErrorNotImplemented = 0x8000003u;   // the operation is not offered
constexpr ErrorCode ErrorCancelled = 0x8000005u;        // a collection that was cancelled

}   // namespace Global
