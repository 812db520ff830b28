// Errors reported by the OFD engine.
#pragma once

#include <string>

namespace ofd {

enum class ErrorCode {
  kNone = 0,
  kIo,            // the file cannot be read
  kNotZip,        // not a zip archive, or a truncated / damaged one
  kTooLarge,      // a size bound of limits.h was reached
  kMissingPart,   // a part the document needs is not in the package
  kBadXml,        // a part is not well-formed XML, or lacks its root element
  kBadReference,  // a reference is empty or points outside the package
};

struct Error {
  ErrorCode code = ErrorCode::kNone;
  std::string message;

  bool Failed() const { return code != ErrorCode::kNone; }
  static Error Make(ErrorCode c, std::string m) { return Error{c, std::move(m)}; }
};

}  // namespace ofd
