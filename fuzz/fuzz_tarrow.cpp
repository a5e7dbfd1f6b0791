// Fuzzes the product catalogue: findProductInfo on an arbitrary catalogue file.
// The catalogue is kept for the rest of the process once read, so every input runs in a
// forked child (see kf::runForked).
#include "fuzz_support.h"
#include "tarrow.h"

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

// The names to look up: a few usual ones and the first texts after "name" in the input.
std::vector<std::string> lookupNames(const std::uint8_t *data, std::size_t size)
{
    std::vector<std::string> names = {"chlor_a", "sst", "", "Rrs_443"};
    const std::string text(reinterpret_cast<const char *>(data), size);
    size_t pos = 0;
    for (int found = 0; found < 3; ++found) {
        pos = text.find("\"name\"", pos);
        if (pos == std::string::npos) break;
        const size_t open = text.find('"', pos + 6);
        if (open == std::string::npos) break;
        const size_t close = text.find('"', open + 1);
        if (close == std::string::npos) break;
        names.push_back(text.substr(open + 1, close - open - 1));
        pos = close;
    }
    return names;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    setenv("TARROW_CATALOGUE", kf::scratchFile("catalogue.json").c_str(), 1);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    kf::writeBytes(kf::scratchFile("catalogue.json"), data, size);
    const std::vector<std::string> names = lookupNames(data, size);
    kf::runForked([&] {
        ProductInfoRecord *record = allocateProductInfo();
        for (const std::string &name : names)
            for (int key : {0, 1, -1, 2}) findProductInfo(name.c_str(), key, record);
        freeProductInfo(record);
    });
    return 0;
}
