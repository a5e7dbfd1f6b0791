// Fuzzes the reader of position lines that kelvane grid and kelvane region take on standard
// input: the input is the text read (numbers in every form, commas, blanks, carriage returns,
// lines past the length limit). Every line handed over must be split as the reader says:
// no field empty or holding a separator, a position only when its first two fields are
// decimal numbers, and then those numbers.
#include "fuzz_support.h"
#include "numbers.h"
#include "position_lines.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

namespace cli = kelvane::cli;

bool splitAsSaid(const cli::PositionLine &line)
{
    for (const std::string &field : line.fields)
        if (field.empty() || field.find_first_of(" \t\r,\n") != std::string::npos) return false;
    double lat = 0, lon = 0;
    const bool numbers = line.fields.size() >= 2 && cli::parseNumber(line.fields[0], lat) &&
                         cli::parseNumber(line.fields[1], lon);
    if (!line.valid) return true; // a bad line or one past the length limit
    return numbers && (lat == line.lat || (lat != lat && line.lat != line.lat)) &&
           (lon == line.lon || (lon != lon && line.lon != line.lon));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    static FILE *const discarded = std::fopen("/dev/null", "w");
    const std::string path = kf::scratchFile("lines");
    kf::writeBytes(path, data, size);
    const int fd = ::open(path.c_str(), O_RDONLY);
    if (fd < 0) return 0;
    std::size_t lines = 0;
    const int status = cli::readPositionLines(
        fd,
        [&](cli::PositionLine &line) {
            if (!splitAsSaid(line)) std::abort();
            ++lines;
        },
        [] {}, discarded);
    ::close(fd);
    if (lines > size || (status != 0 && status != 2)) std::abort();
    return 0;
}
