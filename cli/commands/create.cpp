// kelvane create --template T.cdl [--dim NAME=LEN ...] [--strict] OUT.nc
// kelvane create --check --template T.cdl [--dim NAME=LEN ...]
#include "commands.h"

#include "../support/dimensions.h"
#include "../support/exit_status.h"
#include "../support/files.h"
#include "../support/output.h"
#include "../support/replace_options.h"
#include "../support/replacement.h"

#include <kelvane/cdl_utils.h>
#include <kelvane/template_check.h>

#include <netcdf.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace kelvane::cli {
namespace {

struct CreateOptions {
    std::string templatePath;
    std::vector<DimensionSize> dims;
    std::string output;
    bool check = false;
    bool strict = false;
    ReplaceOptions replace;
};

// Every --dim text as a dimension size, in order; a text that is not NAME=LEN is refused.
void readDimensions(const std::vector<std::string> &texts, std::vector<DimensionSize> &dims)
{
    dims.assign(texts.size(), DimensionSize());
    std::string why;
    for (size_t i = 0; i < texts.size(); ++i)
        if (!parseDimension(texts[i], dims[i], why)) throw CLI::ValidationError("--dim", why);
}

// Each --dim names a different dimension.
void requireDistinctDimensions(const std::vector<DimensionSize> &dims)
{
    for (auto it = dims.begin(); it != dims.end(); ++it)
        if (std::any_of(dims.begin(), it, [&](const DimensionSize &d) { return d.name == it->name; }))
            throw CLI::ValidationError("--dim", "dimension " + it->name + " is given twice");
}

// The template must be a readable regular file; a leading $NAME/ is expanded from the
// environment first (when NAME is not set, the library reports it itself).
std::vector<std::string> templateInputs(const CreateOptions &opts)
{
    std::string path = opts.templatePath;
    if (!expandTemplatePath(path)) return {};
    return {path};
}

// The template may not be the output it would be read into (a link to it included, and a
// $NAME/ spelling of it).
void requireTemplateOtherThanOutput(const CreateOptions &opts)
{
    std::string templatePath = opts.templatePath, target, why;
    struct stat templateFile, output;
    if (!expandTemplatePath(templatePath) || !replaceableTarget(opts.output, false, target, why) ||
        stat(templatePath.c_str(), &templateFile) != 0 || stat(target.c_str(), &output) != 0)
        return;
    if (templateFile.st_dev == output.st_dev && templateFile.st_ino == output.st_ino)
        throw CLI::ValidationError("--template", opts.templatePath + " is the output file " + opts.output);
}

// cdlCreateDim stores the path it created as product_name: the temporary file's. The
// product is named as the output it becomes (the text's own length, as the builder stores it).
void nameProductAsOutput(int ncid, const std::string &output)
{
    if (nc_inq_attid(ncid, NC_GLOBAL, "product_name", nullptr) != NC_NOERR) return;
    const int status = nc_put_att_text(ncid, NC_GLOBAL, "product_name", output.size(), output.c_str());
    if (status != NC_NOERR) throw std::runtime_error(std::string("product_name: ") + nc_strerror(status));
}

// --check creates nothing and so takes no OUT; otherwise OUT is required.
void requireOutputUnlessChecking(const CreateOptions &opts)
{
    if (opts.check && !opts.output.empty())
        throw CLI::ValidationError("OUT", "--check creates no file; got \"" + opts.output + "\"");
    if (!opts.check && opts.output.empty()) throw CLI::RequiredError("OUT");
}

// The template reader's findings for this command line, from a dry run whose running
// account is dropped.
std::vector<TemplateFinding> findingsOf(const CreateOptions &opts)
{
    const ResultOutput account(LibraryText::dropped);
    return checkTemplate(opts.templatePath, opts.dims.empty() ? nullptr : &opts.dims);
}

// "T.cdl:LINE: TEXT" for each finding ("T.cdl: TEXT" for one about --dim names).
void printFindings(FILE *out, const std::string &templatePath, const std::vector<TemplateFinding> &findings)
{
    for (const TemplateFinding &finding : findings) {
        const std::string where = finding.line ? ":" + std::to_string(finding.line) : "";
        std::fprintf(out, "%s%s: %s\n", templatePath.c_str(), where.c_str(), finding.text.c_str());
    }
}

std::string count(size_t n)
{
    return n == 0 ? "no findings" : n == 1 ? "1 finding" : std::to_string(n) + " findings";
}

int runCheck(const CreateOptions &opts)
{
    const std::vector<TemplateFinding> findings = findingsOf(opts);
    printFindings(stdout, opts.templatePath, findings);
    std::printf("%s: %s\n", opts.templatePath.c_str(), count(findings.size()).c_str());
    return findings.empty() ? kExitSuccess : kExitFailure;
}

// Builds the file into a temporary file beside the output, which replaces the output only
// once the build is complete and closed. With --check, only the dry run; with --strict, the
// dry run first.
int runCreate(const CreateOptions &opts)
{
    if (opts.check) return runCheck(opts);
    std::string target, why;
    if (!isCreatable(opts.output)) return kExitFailure;
    if (!replaceableTarget(opts.output, false, target, why)) throw std::runtime_error(why);
    if (target != opts.output && !isCreatable(target)) return kExitFailure;
    if (opts.strict) {
        const std::vector<TemplateFinding> findings = findingsOf(opts);
        if (!findings.empty()) {
            printFindings(stderr, opts.templatePath, findings);
            std::fprintf(stderr, "kelvane: %s not created (--strict): %s in %s\n", opts.output.c_str(),
                         count(findings.size()).c_str(), opts.templatePath.c_str());
            return kExitFailure;
        }
    }
    ResultOutput account(LibraryText::toStandardOutput); // the running account, unless --quiet
    Replacement replacement(target, opts.replace.force);
    const char *building = replacement.openPath().c_str();
    TemplateLineCount notTaken; // what --check would list, counted for one line after the build
    const TemplateObservation observation(notTaken);
    ncdfFile file;
    if (opts.dims.empty()) {
        file.cdlCreate(building, opts.templatePath.c_str(), 0);
    } else {
        std::vector<const char *> names;
        std::vector<size_t> lengths;
        for (const DimensionSize &dim : opts.dims) {
            names.push_back(dim.name.c_str());
            lengths.push_back(dim.length);
        }
        file.cdlCreateDim(building, opts.templatePath.c_str(), names.data(), lengths.data(), names.size(), 0);
        nameProductAsOutput(file.getNcid(), opts.output);
    }
    if (notTaken.lines() > 0)
        std::fprintf(stderr,
                     "kelvane: %s: %zu template line%s not taken as written (kelvane create --check lists them)\n",
                     opts.templatePath.c_str(), notTaken.lines(), notTaken.lines() == 1 ? "" : "s");
    const int status = file.close();
    if (status != NC_NOERR) abandonAfterFailedClose(replacement, opts.output, nc_strerror(status));
    {
        // A stamp of the same file copies, changes and renames it under this lock: the new
        // file comes before or after it, never lost under the stamp's copy of the old one.
        const TargetLock lock(target, opts.replace.lockTimeout);
        replacement.commit();
    }
    std::fprintf(account.stream(), "created %s\n", opts.output.c_str());
    return kExitSuccess;
}

} // namespace

Command addCreateCommand(CLI::App &app)
{
    auto opts = std::make_shared<CreateOptions>();
    CLI::App *sub = app.add_subcommand(
        "create", "Create a netCDF-4 file from a CDL template (with --dim: dimension sizes given "
                  "here, and the template's global attributes written)");
    const auto defineOptions = [sub, opts] {
        sub->add_option("--template,-t", opts->templatePath, "CDL template")->required()->type_name("T.cdl");
        sub->add_option_function<std::vector<std::string>>(
               "--dim,-d", [opts](const std::vector<std::string> &texts) { readDimensions(texts, opts->dims); },
               "root dimension NAME=LEN (0: unlimited); repeat for each dimension, in order; replaces "
               "the template's dimensions")
            ->type_name("NAME=LEN")
            ->allow_extra_args(false);
        sub->add_option("OUT", opts->output,
                        "netCDF file to create; an existing one is replaced only once the new one is "
                        "complete. A symbolic link is followed and the file it leads to replaced; "
                        "anything but a regular file is refused. Not taken with --check");
        CLI::Option *check = sub->add_flag(
            "--check", opts->check,
            "create nothing: list, with template line numbers, what the template reader drops or reads "
            "otherwise than written (skipped lines, attributes not written, inherited long_name and "
            "units, changed types and dimension lists, --dim names not used or left out, lines at "
            "which the builder gives up, the check going on after them); exit 1 when there is any");
        addReplaceOptions(sub, opts->replace, true);
        sub->add_flag("--strict", opts->strict, "make the --check first and create nothing when it finds anything")
            ->excludes(check);
        sub->callback([opts] {
            requireDistinctDimensions(opts->dims);
            requireOutputUnlessChecking(*opts);
            if (!opts->check) requireTemplateOtherThanOutput(*opts);
        });
    };
    return {sub, defineOptions, [opts](int, char **) { return runCreate(*opts); }, [opts] { return opts->output; },
            [opts] { return templateInputs(*opts); }};
}

} // namespace kelvane::cli
