// The builders' side of template_check.h: reporting to the observer of the running thread.
// Internal to the library (not installed).
#ifndef KELVANE_TEMPLATE_FINDINGS_H
#define KELVANE_TEMPLATE_FINDINGS_H

#include <cstddef>
#include <string>

namespace kelvane {

// True while a TemplateObservation is alive on this thread: only then is a finding worth
// working out.
bool templateObserved();

// Hands a finding to the observer of this thread; nothing without one.
void reportTemplateFinding(std::size_t line, const std::string &text);

// The reader's line `line`, template line `number`, as it is read while the build is
// observed: a dry run (checkTemplate) notes where the reader is, and turns the lines it has
// left out into comments because the builder gave up at them.
void observeTemplateLine(std::size_t number, std::string &line);

} // namespace kelvane

#endif
