// template_check: the observer of the template reader, and the dry run.
#include "template_check.h"

#include "cdl_utils.h"
#include "template_findings.h"

#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <stdexcept>

namespace kelvane {

namespace {

// Routes findings to whichever observer is current on the running thread, and uses this for a dry
// run that builds a scratch file from a template and returns what was reported. A
// TemplateObservation installs its observer for its own lifetime and then puts the earlier one
// back, so observations nest but must end in reverse order. The pointer doesn't own the observer,
// which has to outlive the observation.
thread_local TemplateObserver *currentObserver = nullptr;

// Collects the findings of a dry run.
class FindingList : public TemplateObserver {
public:
    void report(const TemplateFinding &finding) override { findings.push_back(finding); }
    std::vector<TemplateFinding> findings;
};

// A scratch file name under $TMPDIR (or /tmp), the file made empty; removed at destruction.
class ScratchFile {
public:
    ScratchFile()
    {
        const char *dir = std::getenv("TMPDIR");
        path_ = std::string(dir && *dir ? dir : "/tmp") + "/kelvane-check-XXXXXX";
        // mkstemp replaces the six X's in place, so path_ holds the real name from here on.
        const int fd = mkstemp(&path_[0]);
        if (fd < 0) throw std::runtime_error("cannot make a scratch file in " + path_.substr(0, path_.rfind('/')));
        ::close(fd);
    }
    ~ScratchFile() { ::unlink(path_.c_str()); }
    // A copy would remove the same file a second time.
    ScratchFile(const ScratchFile &) = delete;
    ScratchFile &operator=(const ScratchFile &) = delete;
    const std::string &path() const { return path_; }

private:
    std::string path_;
};

} // namespace

TemplateObservation::TemplateObservation(TemplateObserver &observer) : previous_(currentObserver)
{
    currentObserver = &observer;
}

TemplateObservation::~TemplateObservation()
{
    currentObserver = previous_;
}

bool templateObserved()
{
    return currentObserver != nullptr;
}

void reportTemplateFinding(std::size_t line, const std::string &text)
{
    if (currentObserver) currentObserver->report({line, text});
}

std::vector<TemplateFinding> checkTemplate(const std::string &templatePath, const std::vector<DimensionSize> *dims)
{
    // Declared outside the inner block, so the file is closed before its name is removed, even
    // when an exception unwinds.
    const ScratchFile scratch;
    FindingList list;
    {
        const TemplateObservation observation(list);
        ncdfFile file;
        if (dims == nullptr) {
            file.cdlCreate(scratch.path().c_str(), templatePath.c_str(), 0);
        } else {
            // These pointers refer to the strings in `dims`, which stay unchanged during the call.
            std::vector<const char *> names;
            std::vector<size_t> lengths;
            for (const DimensionSize &dim : *dims) {
                names.push_back(dim.name.c_str());
                lengths.push_back(dim.length);
            }
            file.cdlCreateDim(scratch.path().c_str(), templatePath.c_str(), names.data(), lengths.data(),
                              names.size(), 0);
        }
        file.close();
    }
    std::stable_sort(list.findings.begin(), list.findings.end(),
                     [](const TemplateFinding &a, const TemplateFinding &b) {
                         return (a.line ? a.line : SIZE_MAX) < (b.line ? b.line : SIZE_MAX);
                     });
    return list.findings;
}

} // namespace kelvane
