// Basic host types shared by the host library and its plugins.
#pragma once

#include <cstdint>

#if defined(_WIN32)
#define TQ_API __declspec(dllexport)
#else
#define TQ_API __attribute__((visibility("default")))
#endif

// Host result code. A value with bit 25 set is a failure; every other value is a success.
using TQErrorCode = uint32_t;
constexpr TQErrorCode TQ_FAILURE_BIT = 0x2000000u;
constexpr TQErrorCode TQ_OK = 0;
constexpr TQErrorCode TQ_ERR_INVALID = 0x2000002u;    // missing document, bad parameter, unusable input
constexpr TQErrorCode TQ_ERR_SIGN = 0x2000006u;       // signature service failure
constexpr TQErrorCode TQ_ERR_WORKBOOK = 0x200000Au;   // workbook not created, template not open
constexpr TQErrorCode TQ_ERR_NOT_FOUND = 0x2000001u;  // host: a file or part that does not exist
constexpr TQErrorCode TQ_ERR_FORMAT = 0x2000003u;     // host: not a readable OFD package
constexpr TQErrorCode TQ_ERR_LIMIT = 0x2000004u;      // host: a size limit was exceeded
constexpr TQErrorCode TQ_ERR_IO = 0x2000005u;         // host: a read or write failed

inline bool TQFailed(TQErrorCode code) { return (code & TQ_FAILURE_BIT) != 0; }

// Host document types: 2 is OFD; 3 is any other format the host may open.
using TQDocType = int;
constexpr TQDocType TQ_DOC_OFD = 2;
constexpr TQDocType TQ_DOC_OTHER = 3;

// Interface kinds registered by plugins.
constexpr uint8_t TQ_INTERFACE_INVOICE = 5;
