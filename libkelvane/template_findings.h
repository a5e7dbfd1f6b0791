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

} // namespace kelvane

#endif
