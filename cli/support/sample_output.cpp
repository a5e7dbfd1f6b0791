/*
 * Turns grid lookup results into text, CSV or JSON records, in a format fixed when the writer is
 * built. Each write call rebuilds the shared buffer and sends it to the stream, and the record
 * count tells it when to put the CSV header or the JSON opening bracket first. A JSON record
 * carries its separator in front, because write cannot know whether another record follows. The
 * finishing call must therefore come once, after the last record, to close the array.
 */
#include "sample_output.h"

#include <kelvane/number_text.h>

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace kelvane::cli {

namespace {

void appendJsonNumber(std::string &text, double value)
{
    // JSON has no literal for NaN or infinity, so both become null; write relies on this when it
    // passes NAN as the coordinates of an invalid line.
    if (std::isfinite(value))
        appendShortest(text, value);
    else
        text += "null";
}

void appendJsonString(std::string &text, const std::string &value)
{
    text += '"';
    // Read as unsigned, bytes from 0x80 up (UTF-8 sequences) pass through unchanged; as negative
    // signed values they would be taken for control characters.
    for (unsigned char c : value) {
        if (c == '"' || c == '\\') {
            text += '\\';
            text += static_cast<char>(c);
        } else if (c < 0x20) {
            char escape[8];
            std::snprintf(escape, sizeof escape, "\\u%04x", c);
            text += escape;
        } else {
            text += static_cast<char>(c);
        }
    }
    text += '"';
}

// A CSV field: quoted when it holds a quote (the separators never reach a field).
void appendCsvField(std::string &text, const std::string &field)
{
    if (field.find('"') == std::string::npos) {
        text += field;
        return;
    }
    text += '"';
    for (char c : field) text += c == '"' ? std::string("\"\"") : std::string(1, c);
    text += '"';
}

const char *statusName(const PositionLine &line, SampleStatus status)
{
    // Tested first, so for an invalid line the status argument does not matter.
    if (!line.valid) return "bad_input";
    switch (status) {
    case SampleStatus::Value: return "value";
    case SampleStatus::OffGrid: return "off_grid";
    default: return "no_value";
    }
}

} // namespace

bool parseSampleFormat(const std::string &text, SampleFormat &format)
{
    // On a false return, format keeps the value it had.
    if (text == "text")
        format = SampleFormat::Text;
    else if (text == "csv")
        format = SampleFormat::Csv;
    else if (text == "json")
        format = SampleFormat::Json;
    else
        return false;
    return true;
}

SampleWriter::SampleWriter(FILE *out, SampleFormat format) : out_(out), format_(format) {}

// The value is the third column whatever a line carries, so that a line with more or fewer
// extra fields than the first never shifts it; the header names the first line's extra
// fields, and a later line's missing ones are left empty.
void SampleWriter::writeCsvHeader(size_t extraFields)
{
    csvExtraFields_ = extraFields;
    buffer_ = "lat,lon,value";
    for (size_t k = 1; k <= extraFields; ++k) buffer_ += extraFields == 1 ? ",id" : ",id" + std::to_string(k);
    buffer_ += '\n';
    std::fputs(buffer_.c_str(), out_);
}

void SampleWriter::appendCsvRecord(const PositionLine &line, double value)
{
    // Both position columns are written even when the line has fewer than two fields, which keeps
    // the value third.
    for (size_t k = 0; k < 2; ++k) {
        if (k < line.fields.size()) appendCsvField(buffer_, line.fields[k]);
        buffer_ += ',';
    }
    appendShortest(buffer_, value);
    // With two extra fields in the header, a line of three fields gives max(3, 4) = 4: field 2 is
    // written and field 3 becomes an empty column.
    const size_t fields = std::max(line.fields.size(), csvExtraFields_ + 2);
    for (size_t k = 2; k < fields; ++k) {
        buffer_ += ',';
        if (k < line.fields.size()) appendCsvField(buffer_, line.fields[k]);
    }
}

void SampleWriter::write(const PositionLine &line, double value, SampleStatus status)
{
    // The sizes are unsigned: without the test, a line of one field would wrap to a huge count.
    const size_t extra = line.fields.size() > 2 ? line.fields.size() - 2 : 0;
    buffer_.clear();
    switch (format_) {
    case SampleFormat::Text:
        appendShortest(buffer_, value);
        appendExtraFields(buffer_, line);
        break;
    case SampleFormat::Csv:
        if (records_ == 0) writeCsvHeader(extra);
        // The header has been written but is still in the buffer, and would come out twice if it
        // stayed there.
        buffer_.clear();
        appendCsvRecord(line, value);
        break;
    case SampleFormat::Json:
        buffer_ = records_ == 0 ? "[\n" : ",\n";
        buffer_ += "{\"lat\": ";
        appendJsonNumber(buffer_, line.valid ? line.lat : NAN);
        buffer_ += ", \"lon\": ";
        appendJsonNumber(buffer_, line.valid ? line.lon : NAN);
        if (extra > 0) {
            buffer_ += ", \"extra\": [";
            for (size_t k = 2; k < line.fields.size(); ++k) {
                if (k > 2) buffer_ += ", ";
                appendJsonString(buffer_, line.fields[k]);
            }
            buffer_ += ']';
        }
        buffer_ += ", \"value\": ";
        appendJsonNumber(buffer_, value);
        buffer_ += ", \"status\": \"";
        buffer_ += statusName(line, status);
        buffer_ += "\"}";
        break;
    }
    if (format_ != SampleFormat::Json) buffer_ += '\n';
    std::fwrite(buffer_.data(), 1, buffer_.size(), out_);
    ++records_;
}

void SampleWriter::finish()
{
    // Without records the opening bracket was never written, so the whole empty array is written
    // here.
    if (format_ == SampleFormat::Json) std::fputs(records_ == 0 ? "[]\n" : "\n]\n", out_);
}

} // namespace kelvane::cli
