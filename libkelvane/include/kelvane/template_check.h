/* template_check: what the CDL template reader of ncdfFile (cdl_utils.h) does not take as a
 * template's lines say: the builders report it, line by line, to an observer.
 * Thread safety (README): an observation receives the reports of its own thread's builds. */
#ifndef KELVANE_TEMPLATE_CHECK_H
#define KELVANE_TEMPLATE_CHECK_H

#include "export.h"

#include <cstddef>
#include <set>
#include <string>
#include <vector>

namespace kelvane {

// One thing the reader drops or reads otherwise than written.
struct KELVANE_API TemplateFinding {
    std::size_t line; // template line number (from 1); 0 for a finding about --dim names
    std::string text; // what happens, e.g. "attribute standard_name of sst is not written"
};

// Receives the findings of the builds that run on its thread while a TemplateObservation
// names it, as the reader meets them: what a variable gets at its completion (inherited
// texts, a fill value or range not written) comes when the next line completes it, and the
// given dimensions that no declaration used come at the end. An observer must not call the
// builder itself.
class KELVANE_API TemplateObserver {
public:
    virtual ~TemplateObserver() = default;
    virtual void report(const TemplateFinding &finding) = 0;
};

// While it lives, ncdfFile::cdlCreate and ncdfFile::cdlCreateDim on this thread report to
// `observer`, which must outlive it. Observing changes nothing that the builders write or
// print. Scopes nest: the innermost observer receives the reports. Not copyable.
class KELVANE_API TemplateObservation {
public:
    explicit TemplateObservation(TemplateObserver &observer);
    ~TemplateObservation();
    TemplateObservation(const TemplateObservation &) = delete;
    TemplateObservation &operator=(const TemplateObservation &) = delete;

private:
    TemplateObserver *previous_;
};

// Counts the template lines that findings name (line above 0), each line once.
class KELVANE_API TemplateLineCount : public TemplateObserver {
public:
    void report(const TemplateFinding &finding) override;
    std::size_t lines() const { return lines_.size(); }

private:
    std::set<std::size_t> lines_;
};

// A root dimension given by the caller, as cdlCreateDim takes them.
struct KELVANE_API DimensionSize {
    std::string name;
    std::size_t length = 0; // 0: unlimited
};

// A dry run: builds what template `templatePath` describes, as cdlCreate does (or, when
// `dims` is not null, as cdlCreateDim does with those dimensions), into a scratch file under
// $TMPDIR (or /tmp) that is removed afterwards, and returns what the reader reported. A line
// at which the builder gives up (one of the failures cdl_utils.h documents, met once the
// reading has begun) is a finding too, "the builder gives up here: MESSAGE" (the failure's
// message without its "-E- "), and the run starts again with that line left out (read as
// a comment), so that the findings of the lines after it are listed as well; a template that
// ends too early gives up at its last line, and the run stops there. After 100 lines given
// up at, the run stops with the finding "the check stops here: the builder gave up at 100
// lines". Each run prints the builder's running
// account on standard output as it always does. The failures before the first line is read
// (a null path, a template that cannot be opened, an unset variable in its path) go to the
// failure handler as in cdl_utils.h. The findings are in the order of their template lines,
// those about given dimensions (line 0) last. Throws kelvane::Error (error.h) when no scratch
// file can be made.
KELVANE_API std::vector<TemplateFinding> checkTemplate(const std::string &templatePath,
                                                       const std::vector<DimensionSize> *dims);

} // namespace kelvane

#endif
