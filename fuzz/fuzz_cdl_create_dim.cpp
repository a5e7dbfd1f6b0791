// Fuzzes the template builder with caller dimensions and global attributes:
// ncdfFile::cdlCreateDim on arbitrary text, with a fixed set of root dimensions (one of them
// unlimited), observed (template_check.h).
#include <kelvane/cdl_utils.h>
#include "fuzz_support.h"

#include <netcdf.h>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    static const char *dimNames[] = {"number_of_lines", "pixels_per_line", "bands"};
    static const size_t dimSizes[] = {4, 0, 3};
    const std::string templatePath = kf::scratchFile("template.cdl");
    const std::string outPath = kf::scratchFile("out.nc");
    kf::writeBytes(templatePath, data, size);
    ncdfFile file;
    kf::TemplateFindings findings;
    const kelvane::TemplateObservation observed(findings);
    kf::runInput([&] { file.cdlCreateDim(outPath.c_str(), templatePath.c_str(), dimNames, dimSizes, 3, 0); },
                 [&] {
                     if (file.getNcid() >= 0) nc_close(file.getNcid());
                 });
    return 0;
}
