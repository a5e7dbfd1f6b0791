// template_check: the observer of the template reader, and the dry run.
#include <kelvane/template_check.h>

#include <kelvane/cdl_utils.h>
#include <kelvane/error.h>
#include "detail/failure.h"
#include "template_findings.h"

#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <set>
#include <stdexcept>

namespace kelvane {

namespace {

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
        const int fd = mkstemp(&path_[0]);
        if (fd < 0) throw Error("cannot make a scratch file in " + path_.substr(0, path_.rfind('/')));
        ::close(fd);
    }
    ~ScratchFile() { remove(); }
    ScratchFile(const ScratchFile &) = delete;
    ScratchFile &operator=(const ScratchFile &) = delete;
    const std::string &path() const { return path_; }
    // Removes the file now (the destructor then does nothing).
    void remove()
    {
        if (!path_.empty()) ::unlink(path_.c_str());
        path_.clear();
    }

private:
    std::string path_;
};

// The lines a dry run goes on past at the most.
constexpr std::size_t kMaxLinesGivenUp = 100;

// The state of a dry run on this thread: its scratch file, where the reader is, and the
// lines it leaves out.
struct DryRun {
    ScratchFile *scratch = nullptr;
    std::size_t lastLine = 0;
    std::set<std::size_t> leftOut;
};
thread_local DryRun *currentDryRun = nullptr;

// A failure of the builder in a dry run, once a template line has been read.
struct GaveUp {
    std::size_t line;
    std::string message;
};

// Failures before any line is read (no template path, a template that cannot be opened, an
// unset variable in its path) stay failures, the scratch file removed first in case the
// failure handler ends the process; later ones are where the builder gave up.
void giveUpAtLine(const kelvane_failure &failure)
{
    if (currentDryRun == nullptr) return;
    if (currentDryRun->lastLine == 0) {
        currentDryRun->scratch->remove();
        return;
    }
    throw GaveUp{currentDryRun->lastLine, failure.message};
}

// "the builder gives up here: TEXT", TEXT the failure's message without its "-E- " and line feed.
std::string givingUp(std::string message)
{
    if (message.compare(0, 4, "-E- ") == 0) message.erase(0, 4);
    message.erase(message.find_last_not_of('\n') + 1);
    return "the builder gives up here: " + message;
}

// The dry run of this thread while one lives.
class DryRunScope {
public:
    explicit DryRunScope(DryRun &run) { currentDryRun = &run; }
    ~DryRunScope() { currentDryRun = nullptr; }
    DryRunScope(const DryRunScope &) = delete;
    DryRunScope &operator=(const DryRunScope &) = delete;
};

// Adds where the builder gave up to `gaveUp` (once per line and message) and leaves that line
// out of the next run; false when the run is to stop: the line was left out already (a line
// left out is a comment, so giving up there again is the end of the template), or the
// builder has given up at kMaxLinesGivenUp lines, which bounds the runs of a long template
// of lines the builder cannot take.
bool noteGivingUp(const GaveUp &g, DryRun &run, std::vector<TemplateFinding> &gaveUp)
{
    const TemplateFinding finding{g.line, givingUp(g.message)};
    const bool seen = std::any_of(gaveUp.begin(), gaveUp.end(), [&](const TemplateFinding &f) {
        return f.line == finding.line && f.text == finding.text;
    });
    if (!seen) gaveUp.push_back(finding);
    if (!run.leftOut.insert(g.line).second) return false;
    if (run.leftOut.size() < kMaxLinesGivenUp) return true;
    gaveUp.push_back(
        {g.line, "the check stops here: the builder gave up at " + std::to_string(kMaxLinesGivenUp) + " lines"});
    return false;
}

// One dry build into `scratch`, reporting to `list`.
void buildDry(const std::string &scratch, const std::string &templatePath, const std::vector<DimensionSize> *dims,
              FindingList &list)
{
    const TemplateObservation observation(list);
    ncdfFile file;
    if (dims == nullptr) {
        file.cdlCreate(scratch.c_str(), templatePath.c_str(), 0);
    } else {
        std::vector<const char *> names;
        std::vector<size_t> lengths;
        for (const DimensionSize &dim : *dims) {
            names.push_back(dim.name.c_str());
            lengths.push_back(dim.length);
        }
        file.cdlCreateDim(scratch.c_str(), templatePath.c_str(), names.data(), lengths.data(), names.size(), 0);
    }
    file.close();
}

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

void observeTemplateLine(std::size_t number, std::string &line)
{
    if (currentDryRun == nullptr) return;
    currentDryRun->lastLine = number;
    if (currentDryRun->leftOut.count(number) != 0) line = "//"; // a comment, skipped in every section
}

void TemplateLineCount::report(const TemplateFinding &finding)
{
    if (finding.line > 0) lines_.insert(finding.line);
}

std::vector<TemplateFinding> checkTemplate(const std::string &templatePath, const std::vector<DimensionSize> *dims)
{
    ScratchFile scratch;
    DryRun run;
    run.scratch = &scratch;
    const detail::FailureInterception interception(giveUpAtLine);
    std::vector<TemplateFinding> gaveUp;
    FindingList list;
    // A build that gives up at a line is run again with that line left out, until one
    // completes or gives up at a line already left out (the end of the template).
    for (bool again = true; again;) {
        list.findings.clear();
        run.lastLine = 0;
        const DryRunScope scope(run);
        try {
            buildDry(scratch.path(), templatePath, dims, list);
            again = false;
        } catch (const GaveUp &g) {
            again = noteGivingUp(g, run, gaveUp);
        }
    }
    list.findings.insert(list.findings.end(), gaveUp.begin(), gaveUp.end());
    std::stable_sort(list.findings.begin(), list.findings.end(),
                     [](const TemplateFinding &a, const TemplateFinding &b) {
                         return (a.line ? a.line : SIZE_MAX) < (b.line ? b.line : SIZE_MAX);
                     });
    return list.findings;
}

} // namespace kelvane
