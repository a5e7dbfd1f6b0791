// A CDL template built twice, by the library's builder (observed, as kelvane create --check
// does) and by ncgen -4, and the two files' headers in a form that differs only where the
// files do. Header-only: used by the suites of cdl_utils and template_check.
#ifndef KELVANE_TEST_CDL_REFERENCE_H
#define KELVANE_TEST_CDL_REFERENCE_H

#include <kelvane/cdl_utils.h>
#include <kelvane/template_check.h>
#include "test_support.h"

#include <netcdf.h>

#include <algorithm>
#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

namespace kt {

// ncdump -h text with each variable's attribute lines sorted: the builders write them in
// their own fixed order, ncgen in template order, the one difference allowed.
inline std::string withSortedAttributes(const std::string &header)
{
    std::istringstream in(header);
    std::string out, line;
    std::vector<std::string> atts;
    auto flush = [&] {
        std::sort(atts.begin(), atts.end());
        for (const std::string &a : atts) out += a + "\n";
        atts.clear();
    };
    while (std::getline(in, line)) {
        const size_t first = line.find_first_not_of(" \t");
        if (first != std::string::npos && line[first] != ':' && line.find(':') != std::string::npos &&
            line.find(" = ") != std::string::npos) {
            atts.push_back(line);
            continue;
        }
        flush();
        out += line + "\n";
    }
    flush();
    return out;
}

// ncdump -h text past its first line ("netcdf NAME {"), with its attribute lines sorted
// (withSortedAttributes), and one line per global attribute with its type and stored length
// (ncdump does not show a trailing NUL).
inline std::string referenceHeader(const std::string &path)
{
    const ChildResult dump = runCommand(std::string(ncdump) + " -h " + shellQuote(path));
    const std::string sorted = withSortedAttributes(dump.out);
    const size_t firstLineEnd = sorted.find('\n');
    std::string out = firstLineEnd == std::string::npos ? std::string() : sorted.substr(firstLineEnd + 1);
    int ncid = -1, natts = 0;
    if (nc_open(path.c_str(), NC_NOWRITE, &ncid) != NC_NOERR) return out + "(cannot open)\n";
    nc_inq_natts(ncid, &natts);
    for (int i = 0; i < natts; ++i) {
        char name[NC_MAX_NAME + 1] = {0};
        nc_type type = NC_NAT;
        size_t len = 0;
        nc_inq_attname(ncid, NC_GLOBAL, i, name);
        nc_inq_att(ncid, NC_GLOBAL, name, &type, &len);
        out += std::string("global ") + name + " type " + std::to_string(type) + " length " + std::to_string(len) +
               "\n";
    }
    nc_close(ncid);
    return out;
}

// The findings of a build, one per line as "LINE: TEXT".
inline std::string listedFindings(const std::vector<kelvane::TemplateFinding> &findings)
{
    std::string text;
    for (const kelvane::TemplateFinding &f : findings) text += std::to_string(f.line) + ": " + f.text + "\n";
    return text;
}

// Collects the findings of an observed build.
struct FindingCollector : kelvane::TemplateObserver {
    void report(const kelvane::TemplateFinding &f) override { findings.push_back(f); }
    std::vector<kelvane::TemplateFinding> findings;
};

// The library's build of `cdl` into `nc` in a child, observed: cdlCreate, or cdlCreateDim
// with `dims` when not empty. The findings go to file `findingsPath`, the builder's own
// output is in the result.
inline ChildResult buildObserved(const std::string &cdl, const std::string &nc,
                                 const std::vector<kelvane::DimensionSize> &dims, const std::string &findingsPath)
{
    return runInChild([&] {
        FindingCollector collector;
        {
            const kelvane::TemplateObservation observation(collector);
            ncdfFile file;
            if (dims.empty()) {
                file.cdlCreate(nc.c_str(), cdl.c_str(), 0);
            } else {
                std::vector<const char *> names;
                std::vector<size_t> lengths;
                for (const kelvane::DimensionSize &d : dims) {
                    names.push_back(d.name.c_str());
                    lengths.push_back(d.length);
                }
                file.cdlCreateDim(nc.c_str(), cdl.c_str(), names.data(), lengths.data(), names.size(), 0);
            }
            file.close();
        }
        writeFile(findingsPath, listedFindings(collector.findings));
    });
}

// ncgen -4 of `cdl` into `nc`.
inline ChildResult buildWithNcgen(const std::string &cdl, const std::string &nc)
{
    return runCommand(std::string(ncgen) + " -4 -o " + shellQuote(nc) + " " + shellQuote(cdl));
}

} // namespace kt

#endif
