// The results of grid lookups as text, CSV or JSON.
#pragma once

#include "position_lines.h"

#include <kelvane/grid_sampler.h>

#include <cstdio>
#include <string>

namespace kelvane::cli {

enum class SampleFormat { Text, Csv, Json };

// Parses "text", "csv" or "json"; false for anything else.
bool parseSampleFormat(const std::string &text, SampleFormat &format);

// Writes one record per position to `out`:
//   text: the value (%.7g, or nan), then the line's extra fields, separated by blanks;
//   csv:  a header (lat,lon,value, then id or id1..idN for the extra fields of the first
//         line), then per line its position as given, the value (shortest exact form, or
//         nan) and its extra fields, empty ones added up to the header's count;
//   json: one array of objects {"lat", "lon", "extra" (when there are extra fields),
//         "value" (null for none), "status" ("value", "off_grid", "no_value", "bad_input")}.
class SampleWriter {
public:
    SampleWriter(FILE *out, SampleFormat format);
    // A position's value, or a line that is not a position (`line.valid` false).
    void write(const PositionLine &line, double value, SampleStatus status);
    // Ends the output (closes the JSON array).
    void finish();

private:
    void writeCsvHeader(size_t extraFields);
    void appendCsvRecord(const PositionLine &line, double value);

    FILE *out_;
    SampleFormat format_;
    size_t records_ = 0;
    size_t csvExtraFields_ = 0; // the extra fields that the CSV header names
    std::string buffer_;
};

} // namespace kelvane::cli
