// The exceptions of the library.
#include <kelvane/error.h>

namespace kelvane {

namespace {

// A failure's message as an exception carries it: without the line feeds that end it.
std::string withoutFinalLineFeeds(const char *message)
{
    std::string text = message ? message : "";
    text.erase(text.find_last_not_of('\n') + 1);
    return text;
}

} // namespace

Error::Error(const std::string &message) : std::runtime_error(message) {}

Error::Error(const std::string &message, kelvane_failure_category category)
    : std::runtime_error(message), category_(category)
{}

Error::~Error() = default;

FatalError::FatalError(const Failure &failure)
    : Error(withoutFinalLineFeeds(failure.message), failure.category),
      sourceFile_(failure.file ? failure.file : ""), sourceLine_(failure.line), exitStatus_(failure.exit_status)
{}

void throwFatalError(const Failure *failure)
{
    throw FatalError(*failure);
}

} // namespace kelvane
