// Fuzzes the CDL template reader and file builder: ncdfFile::cdlCreate on arbitrary text, observed (template_check.h).
#include <kelvane/cdl_utils.h>
#include "fuzz_support.h"

#include <netcdf.h>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const std::string templatePath = kf::scratchFile("template.cdl");
    const std::string outPath = kf::scratchFile("out.nc");
    kf::writeBytes(templatePath, data, size);
    ncdfFile file;
    kf::TemplateFindings findings;
    const kelvane::TemplateObservation observed(findings);
    kf::runInput([&] { file.cdlCreate(outPath.c_str(), templatePath.c_str(), 0); },
                 [&] {
                     if (file.getNcid() >= 0) nc_close(file.getNcid());
                 });
    return 0;
}
