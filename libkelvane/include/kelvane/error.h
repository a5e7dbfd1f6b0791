// error: the exceptions of the library, one family.
//
// Every exception that the library throws for a failure of its own is a kelvane::Error, a
// std::runtime_error whose what() is the library's message. The modules throw subclasses of
// their own (GridSamplerError, RegionMaskError, ...) so that a caller can tell them apart, and
// category() says what failed wherever one of the failure handler's categories applies
// (failure_handler.h). The failures that end the process by default reach a caller as
// exceptions only through a failure handler that throws: FatalError is the one to throw, and
// throwFatalError the handler that throws it and does nothing else.
//
// A value that a call refuses stays a std::invalid_argument or std::out_of_range (the caller
// passed it), and a misuse of an object a std::logic_error: they are not in this family.
//
// Thread safety (README): plain values: any thread may use its own.
#ifndef KELVANE_ERROR_H
#define KELVANE_ERROR_H

#include "export.h"

#include "failure_handler.h"

#include <optional>
#include <stdexcept>
#include <string>

namespace kelvane {

// A failure of the library, with its message.
class KELVANE_API Error : public std::runtime_error {
public:
    explicit Error(const std::string &message);
    Error(const std::string &message, kelvane_failure_category category);
    ~Error() override;
    Error(const Error &) = default;
    Error &operator=(const Error &) = default;

    // What failed, by the failure handler's categories; empty for a failure outside them (a
    // grid that the grid sampler cannot use, a file that a reader cannot open).
    std::optional<kelvane_failure_category> category() const noexcept { return category_; }

private:
    std::optional<kelvane_failure_category> category_;
};

// A failure that ends the process by default, as a failure handler received it: what() is its
// message without the line feeds that end it on its stream; category() is always set.
class KELVANE_API FatalError : public Error {
public:
    explicit FatalError(const Failure &failure);

    // The library source file that reported it ("" when the failure did not say) and its line.
    const std::string &sourceFile() const noexcept { return sourceFile_; }
    int sourceLine() const noexcept { return sourceLine_; }
    // The status the default handler would have ended the process with.
    int exitStatus() const noexcept { return exitStatus_; }

private:
    std::string sourceFile_;
    int sourceLine_;
    int exitStatus_;
};

// A failure handler (setFailureHandler) that throws the FatalError of each failure. It writes
// nothing: the caller that catches it reports the message as it likes.
[[noreturn]] KELVANE_API void throwFatalError(const Failure *failure);

} // namespace kelvane

#endif // KELVANE_ERROR_H
