// cdl_utils: netCDF-4 files built from CDL text templates.
//
// The reader is a line scanner: each construct is known by a fixed piece of text at a
// fixed place in a line, and a line that fits no rule of its section is skipped (in a
// variables section it is a declaration).
#include <kelvane/cdl_utils.h>

#include "detail/cdl_values.h"
#include <kelvane/excerpt.h>
#include "detail/failure.h"
#include "detail/nc_check.h"
#include "detail/nc_types.h"

#include "meridel.h"
#include <kelvane/nc4utils.h>
#include "template_findings.h"

#include <netcdf.h>
#include <sys/stat.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <set>
#include <sstream>
#include <vector>

using kelvane::detail::checkNetcdf;
using kelvane::detail::LineOfFile;
using kelvane::detail::OnStandardOutput;

namespace {

// ---- output ------------------------------------------------------------------------

std::FILE *runningAccount = stdout;

void say(const std::string &text)
{
    if (runningAccount == nullptr) return;
    std::fwrite(text.data(), 1, text.size(), runningAccount);
    std::fflush(runningAccount);
}

[[noreturn]] void refuse(const std::string &why)
{
    kelvane::detail::fail(KELVANE_FAILURE_TEMPLATE, stderr, "-E- %s\n", why.c_str());
}

// `text` between double quotes as it is, unescaped (a name in a message; cdlQuoted of
// cdl_text.h writes text as CDL does).
std::string inQuotes(const std::string &text)
{
    return "\"" + text + "\"";
}

// A template line or text for a message, its NUL bytes shown as "\0" and its line breaks
// (a decoded "\n") as "\n" (one message, one line), cut after 200 characters.
std::string printable(const std::string &line)
{
    std::string text;
    for (const char c : line.substr(0, 4 * kelvane::kExcerptLength)) {
        if (c == '\0')
            text += "\\0";
        else if (c == '\n')
            text += "\\n";
        else
            text += c;
    }
    return kelvane::excerpt(text);
}

// netCDF takes names and texts as C strings: a NUL byte would cut them short unseen.
void refuseNul(const std::string &piece, const char *what, const std::string &line)
{
    if (piece.find('\0') != std::string::npos)
        refuse(std::string("NUL byte inside ") + what + ": " + printable(line));
}

// ---- line tests -----------------------------------------------------------------------

bool beginsWith(const std::string &line, const char *prefix)
{
    return line.compare(0, std::strlen(prefix), prefix) == 0;
}

bool contains(const std::string &line, const char *piece)
{
    return line.find(piece) != std::string::npos;
}

// The first character that is not a space starts "//" (a tab does not count as a space).
bool isComment(const std::string &line)
{
    const size_t first = line.find_first_not_of(' ');
    return first != std::string::npos && line.compare(first, 2, "//") == 0;
}

bool isBlank(const std::string &line)
{
    return line.empty() || line[0] == '\r';
}

// White space as formatted stream input skips it in the C locale.
bool isStreamSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// The first blank-delimited word of text[from, to), as formatted stream input takes it.
std::string firstWord(const std::string &text, size_t from = 0, size_t to = std::string::npos)
{
    to = std::min(to, text.size());
    while (from < to && isStreamSpace(text[from])) ++from;
    size_t end = from;
    while (end < to && !isStreamSpace(text[end])) ++end;
    return text.substr(from, end - from);
}

// ---- numbers by stream extraction (a trailing CDL type letter ends them) -------------

template <typename T>
T readNumber(const std::string &text)
{
    std::istringstream in(text);
    T value{};
    in >> value;
    return in.fail() ? T{} : value;
}

// The length of a dimension line: the text after the first " = ", blanks skipped. Text that
// does not start with a digit or a sign, such as UNLIMITED, is 0: an unlimited dimension.
// Otherwise it must be decimal digits (an optional "+" before them) up to a blank, ";" or
// the end of the line: 0x10, -0, 1e3, 4.7 or 4abc are refused rather than read as some
// other length, and so are a negative length and one that does not fit 32 bits.
std::uint32_t dimensionLength(const std::string &line)
{
    size_t pos = line.find(" = ") + 3;
    while (pos < line.size() && isStreamSpace(line[pos])) ++pos;
    const bool negative = pos < line.size() && line[pos] == '-';
    const bool number = pos < line.size() &&
                        (negative || line[pos] == '+' || (line[pos] >= '0' && line[pos] <= '9'));
    if (pos < line.size() && (line[pos] == '-' || line[pos] == '+')) ++pos;
    const size_t digits = pos;
    std::uint64_t length = 0;
    for (; pos < line.size() && line[pos] >= '0' && line[pos] <= '9'; ++pos) {
        length = length * 10 + static_cast<std::uint64_t>(line[pos] - '0');
        if (length > UINT32_MAX) break;
    }
    if (length > UINT32_MAX || (negative && length > 0))
        refuse("dimension length outside 0 to " + std::to_string(UINT32_MAX) + ": " + printable(line));
    const bool ended = pos == line.size() || line[pos] == ';' || isStreamSpace(line[pos]);
    if (number && (negative || pos == digits || !ended))
        refuse("dimension length is not a decimal whole number: " + printable(line));
    return static_cast<std::uint32_t>(length);
}

// ---- the template file -----------------------------------------------------------------

// The longest template line read: far above any real template's (a long flag_meanings list
// is a few kilobytes), so that a file that is no template cannot fill the memory.
constexpr size_t kMaxTemplateLine = 1 << 20;

// Reads a template line by line. Several readers may take turns on one stream; the number
// of the last line read is kept with the stream itself, so every reader knows it.
class TemplateReader {
public:
    TemplateReader(std::istream &in, const std::string &path) : in_(in), path_(path) {}

    // The next line without its newline; the end of the file is refused, naming `where`.
    std::string next(const std::string &where)
    {
        std::string line;
        if (!boundedLine(line)) refuse("CDL template " + path_ + " ends " + where);
        ++in_.iword(lineCountIndex());
        if (line.size() > kMaxTemplateLine)
            refuse(lastLine() + " is longer than " + std::to_string(kMaxTemplateLine) + " bytes: " + printable(line));
        if (kelvane::templateObserved()) kelvane::observeTemplateLine(lineNumber(), line);
        return line;
    }

    // The number of the last line read (from 1).
    size_t lineNumber() const { return static_cast<size_t>(in_.iword(lineCountIndex())); }

    // "CDL template PATH line N", N the number of the last line read.
    std::string lastLine() const { return "CDL template " + path_ + " line " + std::to_string(lineNumber()); }

private:
    // std::getline, but keeping at most one byte past kMaxTemplateLine of a longer line.
    bool boundedLine(std::string &line)
    {
        std::streambuf *buffer = in_.rdbuf();
        if (!in_.good() || buffer == nullptr) return false;
        for (int c = buffer->sbumpc();; c = buffer->sbumpc()) {
            if (c == std::char_traits<char>::eof()) {
                in_.setstate(std::ios_base::eofbit);
                return !line.empty();
            }
            if (c == '\n') return true;
            if (line.size() <= kMaxTemplateLine) line += static_cast<char>(c);
        }
    }

    static int lineCountIndex()
    {
        static const int index = std::ios_base::xalloc();
        return index;
    }

    std::istream &in_;
    const std::string &path_;
};

// ---- findings for an observer (template_check.h) ------------------------------------

// Reports a finding about the last line read, when the build is observed.
void note(const TemplateReader &reader, const std::string &text)
{
    kelvane::reportTemplateFinding(reader.lineNumber(), text);
}

// A line that says something: not blank, not only white space and a comment.
bool hasContent(const std::string &line)
{
    return line.substr(0, kelvane::detail::commentStart(line)).find_first_not_of(" \t\r") != std::string::npos;
}

// A skipped line that says something: what it is, as far as the line tells.
void noteSkipped(const TemplateReader &reader, const std::string &line, const std::string &where)
{
    if (!kelvane::templateObserved() || !hasContent(line)) return;
    if (contains(line, " = ") && !contains(line, ":"))
        note(reader, "dimension line " + where + " is skipped: " + printable(line));
    else
        note(reader, "line " + where + " is skipped: " + printable(line));
}

// The root dimensions that the declarations of the running build use, when it is observed.
thread_local std::set<int> usedRootDims;
// The words of the last dimension list that named no root dimension, when observed.
thread_local std::vector<std::string> droppedDimWords;

void requireTemplatePath(const char *cdlfile)
{
    if (cdlfile == nullptr) refuse("no CDL template path given");
}

std::string expandedPath(const char *cdlfile)
{
    std::string path(cdlfile);
    expandEnvVar(&path);
    return path;
}

void openTemplate(std::ifstream &in, const std::string &path)
{
    // Only a regular file: a FIFO would block the build for ever, a device never end.
    struct stat info;
    if (::stat(path.c_str(), &info) == 0 && !S_ISREG(info.st_mode))
        refuse("CDL template " + printable(path) + " is not a regular file");
    in.open(path);
    if (!in.is_open()) kelvane::detail::fail(KELVANE_FAILURE_TEMPLATE, stdout, "\"%s\" not found\n", path.c_str());
}

// Creating the output truncates it: a template that is the output (by any name, a
// symbolic or hard link included) would be destroyed before it is read.
void refuseTemplateAsOutput(const std::string &path, const char *outPath)
{
    struct stat templateFile, output;
    if (::stat(path.c_str(), &templateFile) != 0 || ::stat(outPath, &output) != 0) return;
    if (templateFile.st_dev == output.st_dev && templateFile.st_ino == output.st_ino)
        refuse("CDL template " + path + " is the output file " + outPath);
}

void skipToDimensions(TemplateReader &reader)
{
    while (!beginsWith(reader.next("before its \"dimensions:\" line"), "dimensions:")) {
    }
}

// Calls `define(line)` for each dimension line; returns the line that ends the section.
template <typename Define>
std::string readDimensionLines(TemplateReader &reader, const char *where, Define define)
{
    for (;;) {
        std::string line = reader.next(where);
        if (isComment(line)) continue;
        if (!contains(line, " = ")) return line;
        define(line);
    }
}

// ---- attribute lines -----------------------------------------------------------------

// The line without its comment: what follows "//" outside double quotes.
std::string withoutComment(const std::string &line)
{
    return line.substr(0, kelvane::detail::commentStart(line));
}

// Nothing but white space.
bool isEmptyText(const std::string &text)
{
    return text.find_first_not_of(" \t\r\n\v\f") == std::string::npos;
}

std::string trimmed(const std::string &text)
{
    const size_t first = text.find_first_not_of(" \t\r\n\v\f");
    if (first == std::string::npos) return "";
    return text.substr(first, text.find_last_not_of(" \t\r\n\v\f") - first + 1);
}

// An attribute line (its comment removed) as the reader takes it, and as CDL reads it.
struct AttributeLine {
    std::string name;                  // from after the first ":" to two characters before the first "="
    std::string cdlName;               // between the first ":" and the first "=", blanks removed
    std::string owner;                 // before the first ":", blanks removed (CDL's variable name)
    std::string text;                  // the text value: the CDL string, or the legacy reading (below)
    kelvane::detail::CdlValues values; // what follows the first "=", as CDL reads it
};

// Without a CDL string, the text is the legacy reading: between the first two double quotes,
// to the end of the line with one, the whole line with none.
std::string legacyText(const std::string &line)
{
    const size_t open = line.find('"');
    if (open == std::string::npos) return line;
    const size_t close = line.find('"', open + 1);
    return line.substr(open + 1, close == std::string::npos ? std::string::npos : close - open - 1);
}

AttributeLine splitAttributeLine(const std::string &line)
{
    AttributeLine att;
    const size_t colon = line.find(':');
    const size_t eq = line.find('=');
    const size_t start = colon + 1;
    if (eq == std::string::npos)
        att.name = line.substr(start);
    else if (eq >= start + 1) // the name ends two characters before "="
        att.name = line.substr(start, eq - 1 - start);
    att.cdlName =
        trimmed(eq == std::string::npos || eq < start ? line.substr(start) : line.substr(start, eq - start));
    att.owner = trimmed(line.substr(0, colon));
    att.values = kelvane::detail::readCdlValues(eq == std::string::npos ? std::string() : line.substr(eq + 1));
    att.text = att.values.ok && att.values.isText ? att.values.text : legacyText(line);
    return att;
}

// The name of an attribute line ends two characters before "=": without exactly one blank
// before "=", it is not the name CDL reads.
void noteAttributeName(const TemplateReader &reader, const std::string &line, const AttributeLine &att)
{
    if (!kelvane::templateObserved() || att.name == att.cdlName || line.find('=') == std::string::npos) return;
    if (!att.cdlName.empty() && att.name + att.cdlName.back() == att.cdlName)
        note(reader,
             "attribute name \"" + printable(att.name) +
                 "\" is read without its last character (one space must come before \"=\"): " + printable(line));
    else
        note(reader, "attribute name \"" + printable(att.cdlName) + "\" is read as \"" + printable(att.name) +
                         "\" (one space must come before \"=\"): " + printable(line));
}

// ---- the pending variable of a variables section ----------------------------------------

// A number item of the pending variable: given by a line, in the variable's type.
struct NumberItem {
    bool given = false;
    kelvane::detail::NcValue value{};
};

struct PendingVariable {
    std::string name, longName, units, flagValues, flagMeanings;
    NumberItem fill, validMin, validMax;
    int type = 0;
    int rank = 0;
    int dimids[ncdfFile::kMaxVarDims];
    std::vector<size_t> chunks;
    // What an observer is told at completion: the declaration's line, and which items the
    // variable's own lines set.
    size_t line = 0;
    bool ownLongName = false, ownUnits = false;
};

// Chunk lengths: the first after "=", each next one after the next ",".
void readChunkLengths(const std::string &line, PendingVariable &var)
{
    size_t pos = line.find('=');
    for (int i = 0; i < var.rank && pos != std::string::npos; ++i) {
        var.chunks[i] = readNumber<std::uint64_t>(line.substr(pos + 1));
        pos = line.find(',', pos + 1);
    }
}

bool isTextItem(const std::string &name)
{
    return name == "long_name" || name == "units" || name == "flag_values" || name == "flag_meanings";
}

bool isNumberItem(const std::string &name)
{
    return name == "_FillValue" || name == "valid_min" || name == "valid_max";
}

bool isKnownItem(const std::string &name)
{
    return isTextItem(name) || isNumberItem(name) || name == "_ChunkSizes";
}

bool hasNumericType(int type)
{
    const kelvane::detail::NcTypeRow *row = kelvane::detail::findNcType(type);
    return row != nullptr && (row->isInteger || type == NC_FLOAT || type == NC_DOUBLE);
}

const char *typeKeyword(int type);

// What a number item's line gives otherwise than CDL reads it (`number` null: no number at
// all). CDL stores a _FillValue in the variable's type, and a valid_min or valid_max in the
// type of its own values; the builder stores all three in the variable's type.
void noteNumberItem(const TemplateReader &reader, const AttributeLine &att, const PendingVariable &var,
                    const kelvane::detail::CdlNumber *number)
{
    const std::string of = " of " + var.name;
    const kelvane::detail::CdlValues &v = att.values;
    const std::string why = v.ok ? std::string("it is text") : v.why;
    if (number == nullptr)
        note(reader, att.name + of + " is not written: it is no number (" + printable(why) + ")");
    else if (!hasNumericType(var.type))
        note(reader, att.name + of + " is not written: " + var.name + " is of type " + typeKeyword(var.type));
    else if (!v.ok || v.isText)
        note(reader, att.name + of + " is not read as CDL reads it (" + printable(why) + "): it is read as " +
                         printable(number->text));
    if (number == nullptr || !hasNumericType(var.type) || !v.ok || v.isText) return;
    if (v.numbers.size() > 1)
        note(reader, att.name + of + " takes only the first of its " + std::to_string(v.numbers.size()) + " values");
    if (att.name != "_FillValue" && v.type != var.type)
        note(reader, att.name + of + " is written as " + typeKeyword(var.type) + ", the type of " + var.name +
                         " (the line gives " + kelvane::detail::kNcTypes[v.type].cdlName + ")");
}

// What an attribute line of the pending variable does not carry into the file as written.
void noteAttributeLine(const TemplateReader &reader, const std::string &line, const AttributeLine &att,
                       const PendingVariable &var)
{
    noteAttributeName(reader, line, att);
    const std::string of = var.name.empty() ? " before any declaration" : " of " + var.name;
    if (!isKnownItem(att.name) && att.owner.empty())
        note(reader, "group attribute " + printable(att.name) + " is not written (group attributes are not read)");
    else if (!isKnownItem(att.name))
        note(reader, "attribute " + printable(att.name) + of +
                         " is not written (the reader takes long_name, "
                         "units, flag_values, flag_meanings, _FillValue, valid_min, valid_max, _ChunkSizes)");
    else if (var.name.empty())
        note(reader, "attribute " + att.name + of + " is not written");
    else if (att.owner.empty())
        note(reader, "group attribute " + att.name + " is taken as " + var.name + ":" + att.name);
    else if (att.owner != var.name)
        note(reader,
             "attribute " + printable(att.owner) + ":" + att.name + " is taken as " + var.name + ":" + att.name);
    if (att.name != "long_name" && isTextItem(att.name) && att.text.empty() && !var.name.empty())
        note(reader, att.name + of + " is not written: its text is empty");
    if (isTextItem(att.name) && line.find('"') == std::string::npos)
        note(reader, att.name + of + " has no double quotes: the whole line is its text");
    else if (isTextItem(att.name) && !(att.values.ok && att.values.isText))
        note(reader, att.name + of + " is not read as CDL reads it (" +
                         (att.values.ok ? std::string("it is no single text") : att.values.why) +
                         "): its text is \"" + printable(att.text) + "\"");
}

// The number of a number item's line: CDL's first value, or else the legacy reading, a
// double by stream extraction from the text after "=" (false when none starts there).
bool itemNumber(const std::string &line, const AttributeLine &att, kelvane::detail::CdlNumber *number)
{
    if (att.values.ok && !att.values.isText) {
        *number = att.values.numbers.front();
        return true;
    }
    std::istringstream in(line.substr(line.find('=') + 1));
    double value = 0;
    if (line.find('=') == std::string::npos || !(in >> value)) return false;
    *number = kelvane::detail::numberOf(value);
    return true;
}

// A number item's value in the variable's type; one outside the type's range is refused.
void applyNumberItem(const TemplateReader &reader, const std::string &line, const AttributeLine &att,
                     PendingVariable &var, NumberItem &item)
{
    kelvane::detail::CdlNumber number;
    const bool found = itemNumber(line, att, &number);
    if (kelvane::templateObserved()) noteNumberItem(reader, att, var, found ? &number : nullptr);
    if (!found || !hasNumericType(var.type)) return;
    if (!kelvane::detail::toNcValue(number, var.type, &item.value))
        refuse(reader.lastLine() + ": " + att.name + " " + printable(number.text) + " is outside the range of " +
               typeKeyword(var.type) + " (" + kelvane::detail::typeRangeText(var.type) + "): " + printable(line));
    item.given = true;
}

void applyAttributeLine(const TemplateReader &reader, const std::string &line, PendingVariable &var)
{
    const AttributeLine att = splitAttributeLine(line);
    if (isTextItem(att.name)) refuseNul(att.text, "an attribute text", line);
    if (kelvane::templateObserved()) noteAttributeLine(reader, line, att, var);
    if (att.name == "long_name")
        var.longName = att.text, var.ownLongName = true;
    else if (att.name == "units")
        var.units = att.text, var.ownUnits = true;
    else if (att.name == "flag_values")
        var.flagValues = att.text;
    else if (att.name == "flag_meanings")
        var.flagMeanings = att.text;
    else if (var.name.empty())
        return; // no variable to take a number or chunk lengths yet
    else if (att.name == "_FillValue")
        applyNumberItem(reader, line, att, var, var.fill);
    else if (att.name == "valid_min")
        applyNumberItem(reader, line, att, var, var.validMin);
    else if (att.name == "valid_max")
        applyNumberItem(reader, line, att, var, var.validMax);
    else if (att.name == "_ChunkSizes")
        readChunkLengths(line, var);
}

// A valid range of both ends is written only when valid_max is above valid_min.
bool rangeInverted(const PendingVariable &var)
{
    return var.validMin.given && var.validMax.given &&
           !kelvane::detail::valueBelow(var.type, var.validMin.value, var.validMax.value);
}

// What the completed variable gets otherwise than its own lines say.
void noteCompletion(const PendingVariable &var)
{
    auto report = [&](const std::string &text) { kelvane::reportTemplateFinding(var.line, text); };
    if (var.rank == 0) {
        report(var.name + " is not created: no name of its dimension list is a root dimension");
        return;
    }
    if (!var.ownLongName && !var.longName.empty())
        report(var.name + " inherits long_name \"" + printable(var.longName) + "\" from the previous declaration");
    if (!var.ownLongName && var.longName.empty())
        report(var.name + " gets an empty long_name: it has no long_name line");
    if (!var.ownUnits && !var.units.empty())
        report(var.name + " inherits units \"" + printable(var.units) + "\" from the previous declaration");
    if (rangeInverted(var))
        report("valid_min and valid_max of " + var.name + " are not written: valid_max is not above valid_min");
}

// Defines a declared variable with the items its lines gave, the fill value and each end of
// the valid range in the variable's own type; then resets what is not inherited.
void completeVariable(int grpid, PendingVariable &var)
{
    using namespace kelvane::detail;
    if (kelvane::templateObserved() && var.line > 0) noteCompletion(var);
    if (var.rank > 0) {
        const int varid =
            defineVariableWithChunks(grpid, var.name.c_str(), var.type, var.rank, var.dimids, var.chunks.data());
        if (var.fill.given) setFillValue(grpid, varid, var.fill.value);
        putTextAttribute(grpid, varid, "long_name", var.longName.c_str());
        if (!var.flagValues.empty()) putTextAttribute(grpid, varid, "flag_values", var.flagValues.c_str());
        if (!var.flagMeanings.empty()) putTextAttribute(grpid, varid, "flag_meanings", var.flagMeanings.c_str());
        if (!rangeInverted(var)) {
            const nc_type type = var.type;
            if (var.validMin.given) putValueAttribute(grpid, varid, "valid_min", type, var.validMin.value);
            if (var.validMax.given) putValueAttribute(grpid, varid, "valid_max", type, var.validMax.value);
        }
        if (!var.units.empty()) putTextAttribute(grpid, varid, "units", var.units.c_str());
    }
    var.flagValues.clear();
    var.flagMeanings.clear();
    var.chunks.clear();
    var.fill = var.validMin = var.validMax = NumberItem();
    var.line = 0;
    var.ownLongName = var.ownUnits = false;
}

// The template's type keywords: CDL's names of the types from char to uint64, and the
// aliases "long" (int) and "real" (float).
struct TypeAlias {
    const char *word;
    int type;
};
constexpr TypeAlias kTypeAliases[] = {{"long", NC_INT}, {"real", NC_FLOAT}};

bool isTemplateType(int type)
{
    return type >= NC_BYTE && type <= NC_UINT64;
}

// Sets *type from a keyword; false, with *type unchanged, for any other word.
bool applyTypeKeyword(const std::string &word, int *type)
{
    for (const kelvane::detail::NcTypeRow &row : kelvane::detail::kNcTypes)
        if (isTemplateType(row.code) && word == row.cdlName) {
            *type = row.code;
            return true;
        }
    for (const TypeAlias &alias : kTypeAliases)
        if (word == alias.word) {
            *type = alias.type;
            return true;
        }
    return false;
}

const char *typeKeyword(int type)
{
    return isTemplateType(type) ? kelvane::detail::kNcTypes[type].cdlName : "none";
}

std::string dimensionName(int ncid, int dimid, size_t *length)
{
    char name[NC_MAX_NAME + 1] = {0};
    checkNetcdf(nc_inq_dim(ncid, dimid, name, length), LineOfFile());
    return name;
}

// A group end: "}" first, at any indentation ("} // group NAME" as ncdump writes it, the
// ends of nested groups indented).
bool isGroupEnd(const std::string &body)
{
    const size_t first = body.find_first_not_of(" \t");
    return first != std::string::npos && body[first] == '}';
}

// A line read as a declaration must hold a dimension list in "(" and ")".
void refuseDeclarationWithoutList(const TemplateReader &reader, const std::string &line)
{
    refuse(reader.lastLine() + ": declaration without a dimension list closed by \")\": " + printable(line));
}

// How a declaration (its comment removed) differs from one CDL declaration of a type, a name
// and a list of dimension names, ended by ";"; empty when it does not.
std::string declarationShapeDiffers(const std::string &body, size_t open)
{
    std::istringstream head(body.substr(0, open));
    std::vector<std::string> words;
    for (std::string w; head >> w;) words.push_back(w);
    if (words.size() > 2) return "more than a type and a name before \"(\"";
    const size_t close = body.find(')', open);
    std::string list = body.substr(open + 1, close - open - 1);
    for (size_t start = 0;;) {
        const size_t comma = list.find(',', start);
        std::istringstream token(list.substr(start, comma == std::string::npos ? std::string::npos : comma - start));
        std::string first, second;
        token >> first >> second;
        if (first.empty() || !second.empty()) return "its dimension list is not a list of names";
        if (comma == std::string::npos) break;
        start = comma + 1;
    }
    const std::string rest = trimmed(body.substr(close + 1));
    if (rest != ";") return rest.empty() ? "it has no \";\"" : "\"" + rest + "\" follows its dimension list";
    return "";
}

// The name is the last word before "(", blanks around it allowed.
std::string declaredName(const std::string &body, size_t open)
{
    const std::string head = body.substr(0, open);
    const size_t end = head.find_last_not_of(" \t\r\v\f");
    if (end == std::string::npos) return "";
    const size_t start = head.find_last_of(" \t\r\v\f", end);
    const size_t from = start == std::string::npos ? 0 : start + 1;
    return head.substr(from, end + 1 - from);
}

void readDeclaration(const TemplateReader &reader, const std::string &line, ncdfFile &file, PendingVariable &var)
{
    const std::string body = withoutComment(line);
    const size_t open = body.find('(');
    if (open == std::string::npos || body.find(')', open) == std::string::npos)
        refuseDeclarationWithoutList(reader, line);

    const std::string keyword = firstWord(body);
    const bool typed = applyTypeKeyword(keyword, &var.type);
    var.name = declaredName(body, open);
    refuseNul(var.name, "a variable name", line);
    say("sname: " + var.name + "\n");

    droppedDimWords.clear();
    file.parseDims(body.substr(open + 1), &var.rank, var.dimids);
    if (kelvane::templateObserved()) {
        var.line = reader.lineNumber();
        if (!typed)
            note(reader, var.name + ": type \"" + printable(keyword) +
                             "\" is not read; it takes the type of the "
                             "previous declaration (" +
                             typeKeyword(var.type) + ")");
        for (const std::string &word : droppedDimWords)
            note(reader, var.name + ": \"" + printable(word) +
                             "\" in its dimension list is no root dimension "
                             "and is dropped");
        const std::string shape = declarationShapeDiffers(body, open);
        if (!shape.empty())
            note(reader, "declaration of " + var.name + " is not read as CDL reads it (" + printable(shape) +
                             "): " + printable(line));
        usedRootDims.insert(var.dimids, var.dimids + var.rank);
    }
    for (int i = 0; i < var.rank; ++i) {
        size_t length = 0;
        const std::string name = dimensionName(file.getNcid(), var.dimids[i], &length);
        say(line + " " + std::to_string(i) + " " + name + " " + std::to_string(length) + "\n");
    }
    var.chunks.assign(static_cast<size_t>(var.rank), 0);
}

// A group inside a group (as ncdump -h lists one, indented): its lines would be read as the
// outer group's.
[[noreturn]] void refuseNestedGroup(const TemplateReader &reader, const std::string &line, const std::string &group)
{
    refuse(reader.lastLine() + ": a group inside group " + inQuotes(group) +
           " (the groups of a template are not nested): " + printable(line));
}

void readVariables(TemplateReader &reader, ncdfFile &file, int grpid, const std::string &group)
{
    PendingVariable var;
    const std::string where = "inside the variables section of group " + inQuotes(group);
    for (;;) {
        const std::string line = reader.next(where);
        const std::string body = withoutComment(line);
        if (isEmptyText(body)) continue; // blank, or only a comment
        if (beginsWith(trimmed(body), "group:")) refuseNestedGroup(reader, line, group);
        if (contains(body, ":")) {
            applyAttributeLine(reader, body, var);
            continue;
        }
        completeVariable(grpid, var);
        if (isGroupEnd(body)) return;
        readDeclaration(reader, line, file, var);
    }
}

// ---- global attributes (cdlCreateDim) -------------------------------------------------

// Text attributes are stored with the text's own length (no terminating NUL).
void putGlobalText(int ncid, const std::string &name, const std::string &text)
{
    checkNetcdf(nc_put_att_text(ncid, NC_GLOBAL, name.c_str(), text.size(), text.c_str()),
                OnStandardOutput(name.c_str()));
}

// Numbers of one type, as CDL types them: one value or an array.
void putGlobalNumbers(int ncid, const std::string &name, const kelvane::detail::CdlValues &values)
{
    const size_t size = kelvane::detail::kNcTypes[values.type].size;
    std::vector<unsigned char> bytes(values.numbers.size() * size);
    for (size_t i = 0; i < values.numbers.size(); ++i) {
        kelvane::detail::NcValue value{};
        kelvane::detail::toNcValue(values.numbers[i], values.type, &value);
        std::memcpy(&bytes[i * size], &value, size);
    }
    checkNetcdf(nc_put_att(ncid, NC_GLOBAL, name.c_str(), values.type, values.numbers.size(), bytes.data()),
                OnStandardOutput(name.c_str()));
}

bool isCreatorOrLicense(const std::string &name)
{
    static const char *const names[] = {"license", "creator_name", "creator_url", "publisher_name", "publisher_url"};
    for (const char *n : names)
        if (name == n) return true;
    return false;
}

// A template's own global attribute: typed as CDL types its values. A line whose values CDL
// does not read as one text or a list of numbers of one type keeps the legacy reading, a text.
void writeTemplateGlobal(const TemplateReader &reader, int ncid, const AttributeLine &att)
{
    const bool numbers = att.values.ok && !att.values.isText;
    if (isCreatorOrLicense(att.name))
        say("length of name=" + std::to_string(att.name.size()) + "\n");
    else
        say("value = " + (numbers ? att.values.written : att.text) + "\n");
    if (kelvane::templateObserved() && !att.values.ok)
        note(reader, "global attribute " + printable(att.name) + " is not read as CDL reads it (" +
                         printable(att.values.why) + "): it is written as the text \"" + printable(att.text) + "\"");
    if (numbers)
        putGlobalNumbers(ncid, att.name, att.values);
    else
        putGlobalText(ncid, att.name, att.text);
}

void writeGlobalAttribute(const TemplateReader &reader, int ncid, const std::string &line, const char *outPath,
                          const char *cdlfile)
{
    const AttributeLine att = splitAttributeLine(line);
    refuseNul(att.name, "an attribute name", line);
    refuseNul(att.text, "an attribute text", line);
    say(att.name + "\n");
    if (att.name == "product_name") {
        putGlobalText(ncid, att.name, outPath);
    } else if (att.name == "date_created") {
        putGlobalText(ncid, att.name, ydhmsf(now(), 'G'));
    } else if (att.name == "history") {
        putGlobalText(ncid, att.name, std::string("Generated by cubeport; cdlfile=") + cdlfile);
    } else if (att.name == "orbit_number") {
        const int orbit = 0;
        checkNetcdf(nc_put_att_int(ncid, NC_GLOBAL, att.name.c_str(), NC_INT, 1, &orbit),
                    OnStandardOutput(att.name.c_str()));
    } else {
        writeTemplateGlobal(reader, ncid, att);
    }
}

// A global attribute line whose name follows a variable's ("v:units"): the variable is
// not read, and the attribute becomes a global one.
void noteGlobalAttributeOwner(const TemplateReader &reader, const AttributeLine &att)
{
    if (kelvane::templateObserved() && !att.owner.empty())
        note(reader, "attribute " + printable(att.owner + ":" + att.name) +
                         " of a root variable is written as the global attribute " + printable(att.name));
}

// Reads global attribute lines up to the first "group:" line, which it returns.
std::string readGlobalAttributes(TemplateReader &reader, int ncid, const char *outPath, const char *cdlfile)
{
    for (;;) {
        const std::string line = reader.next("before any group");
        if (beginsWith(line, "group:")) return line;
        const std::string body = withoutComment(line);
        if (isBlank(line) || isEmptyText(body) || !contains(body, ":")) {
            noteSkipped(reader, line, "among the global attributes");
            continue;
        }
        const AttributeLine att = splitAttributeLine(body);
        noteAttributeName(reader, body, att);
        noteGlobalAttributeOwner(reader, att);
        writeGlobalAttribute(reader, ncid, body, outPath, cdlfile);
    }
}

// A root-level line other than a group or the end: a global attribute (cdlCreate writes
// none, cdlCreateDim only those before the first group) or a line skipped.
void noteRootLine(const TemplateReader &reader, const std::string &line)
{
    if (!kelvane::templateObserved() || !hasContent(line)) return;
    const std::string owner = firstWord(line, 0, line.find(':'));
    if (contains(line, ":") && !contains(line, "variables:") && !owner.empty())
        note(reader, "attribute " + printable(owner + ":" + splitAttributeLine(line).name) +
                         " of a root variable is not written (only variables in groups are read)");
    else if (contains(line, ":") && !contains(line, "variables:"))
        note(reader, "global attribute " + printable(splitAttributeLine(line).name) +
                         " is not written (only the builder with given dimensions writes global "
                         "attributes, and only those before the first group)");
    else if (contains(line, "(") && !contains(line, " = "))
        note(reader, "root variable declaration is skipped (only variables in groups are read): " + printable(line));
    else
        noteSkipped(reader, line, "at the root level");
}

// A dimension line as CDL reads one: a name, "=", a length or UNLIMITED, ";" (a comment may
// follow). Any other (two dimensions on a line, no ";") tells an observer.
void noteDimensionLineShape(const TemplateReader &reader, const std::string &line)
{
    if (!kelvane::templateObserved()) return;
    std::istringstream in(withoutComment(line));
    std::string name, eq, length, end, more;
    in >> name >> eq >> length >> end >> more;
    const bool digits = !length.empty() && length.find_first_not_of("0123456789") == std::string::npos;
    if (eq != "=" || !(digits || length == "UNLIMITED") || end != ";" || !more.empty())
        note(reader, "dimension line is not read as CDL reads it (one name, \"=\", a length or UNLIMITED, \";\"): " +
                         printable(line));
}

// The line that ended the dimensions, when the reader discards it.
void noteDimensionsEnd(const TemplateReader &reader, const std::string &line)
{
    if (kelvane::templateObserved() && hasContent(line))
        note(reader, "line that ends the dimensions is skipped: " + printable(line));
}

// Runs `build`, the building of the file whose id is `ncid` (-1 until it is created). A
// failure that unwinds out of it, a failure handler having thrown, closes the file first,
// so that the caller is left with no open netCDF id; the file keeps what was written.
template <typename Build>
void closingOnUnwind(const int &ncid, Build build)
{
    try {
        build();
    } catch (...) {
        if (ncid >= 0) nc_close(ncid);
        throw;
    }
}

} // namespace

// ---- ncdfFile ------------------------------------------------------------------------

ncdfFile::ncdfFile() : ncid(-1), ngrps(0), gid{}, ndims(0), dimid{} {}

ncdfFile::~ncdfFile() = default;

void ncdfFile::defineRootDim(const char *name, size_t length)
{
    if (ndims >= kMaxRootDims)
        refuse("more than " + std::to_string(kMaxRootDims) + " root dimensions: cannot define " + inQuotes(name));
    say(std::string("Dimension Name: ") + name + " Dimension Size: " + std::to_string(length) + "\n");
    checkNetcdf(nc_def_dim(ncid, name, length, &dimid[ndims]), LineOfFile());
    size_t definedLength = 0;
    rootDimIds.emplace(dimensionName(ncid, dimid[ndims], &definedLength), dimid[ndims]);
    ++ndims;
}

void ncdfFile::defineGroup(const std::string &name)
{
    if (ngrps >= kMaxGroups)
        refuse("more than " + std::to_string(kMaxGroups) + " groups: cannot define " + inQuotes(name));
    say("Group: " + name + "\n");
    checkNetcdf(nc_def_grp(ncid, name.c_str(), &gid[ngrps]), LineOfFile());
    ++ngrps;
}

// Root level from `line` on: groups up to the line beginning "}".
void ncdfFile::readGroups(std::istream &in, const std::string &path, std::string line)
{
    TemplateReader reader(in, path);
    ngrps = 0;
    for (;; line = reader.next("at the root level without a closing \"}\"")) {
        if (isComment(line)) continue;
        if (beginsWith(line, "}")) return;
        if (!beginsWith(line, "group:")) {
            noteRootLine(reader, line);
            continue;
        }
        const std::string name = firstWord(line, std::strlen("group:"));
        refuseNul(name, "a group name", line);
        defineGroup(name);
        for (;;) {
            const std::string header = reader.next("before the \"variables:\" line of group " + inQuotes(name));
            if (contains(header, "variables:")) break;
            noteSkipped(reader, header, "before the \"variables:\" line of group " + name);
        }
        readVariables(reader, *this, gid[ngrps - 1], name);
    }
}

// The template is opened and read up to its "dimensions:" line before the output is
// created, so that a template that cannot be used leaves an existing output untouched.
void ncdfFile::createAfterTemplateStart(const char *l1bfilename, const std::string &path, std::ifstream &in)
{
    openTemplate(in, path);
    refuseTemplateAsOutput(path, l1bfilename);
    TemplateReader reader(in, path);
    skipToDimensions(reader);
    checkNetcdf(nc_create(l1bfilename, NC_NETCDF4, &ncid), LineOfFile());
    ndims = 0;
    rootDimIds.clear();
    usedRootDims.clear();
}

int ncdfFile::cdlCreate(const char *l1bfilename, const char *cdlfile, int numDims)
{
    ncid = -1;
    closingOnUnwind(ncid, [&] { buildFromTemplate(l1bfilename, cdlfile, numDims); });
    return 0;
}

void ncdfFile::buildFromTemplate(const char *l1bfilename, const char *cdlfile, int /*numDims*/)
{
    requireTemplatePath(cdlfile);
    const std::string path = expandedPath(cdlfile);
    std::ifstream in;
    createAfterTemplateStart(l1bfilename, path, in);
    TemplateReader reader(in, path);

    const char *where = "at the root level without a closing \"}\"";
    const std::string ending = readDimensionLines(reader, where, [this, &reader](const std::string &line) {
        const std::string name = firstWord(line);
        refuseNul(name, "a dimension name", line);
        noteDimensionLineShape(reader, line);
        defineRootDim(name.c_str(), dimensionLength(line));
    });
    // A line that ends the dimensions by opening the first group, or by ending the
    // template, is read again at the root level; any other is discarded.
    const bool rootLine = beginsWith(ending, "group:") || beginsWith(ending, "}");
    if (!rootLine) noteDimensionsEnd(reader, ending);
    readGroups(in, path, rootLine ? ending : reader.next(where));
}

int ncdfFile::cdlCreateDim(const char *l1bfilename, const char *cdlfile, const char **dimNames,
                           const size_t *dimSize, size_t numDims, size_t numGrps)
{
    ncid = -1;
    closingOnUnwind(ncid, [&] { buildFromTemplate(l1bfilename, cdlfile, dimNames, dimSize, numDims, numGrps); });
    return 0;
}

void ncdfFile::buildFromTemplate(const char *l1bfilename, const char *cdlfile, const char **dimNames,
                                 const size_t *dimSize, size_t numDims, size_t /*numGrps*/)
{
    requireTemplatePath(cdlfile);
    if (numDims > 0 && (dimNames == nullptr || dimSize == nullptr))
        refuse("cdlCreateDim: dimension names or lengths missing");
    for (size_t i = 0; i < numDims; ++i)
        if (dimNames[i] == nullptr) refuse("cdlCreateDim: dimension name " + std::to_string(i) + " is null");
    const std::string path = expandedPath(cdlfile);
    std::ifstream in;
    createAfterTemplateStart(l1bfilename, path, in);
    TemplateReader reader(in, path);

    for (size_t i = 0; i < numDims; ++i) defineRootDim(dimNames[i], dimSize[i]);
    const std::string ending = readDimensionLines(reader, "before any group", [&](const std::string &line) {
        const std::string name = firstWord(line);
        noteDimensionLineShape(reader, line);
        if (kelvane::templateObserved() && rootDimIds.count(name) == 0)
            note(reader, "template dimension " + printable(name) + " is not among the given dimensions");
    });
    // A "group:" line right after the dimensions ends the (empty) global attributes and opens
    // the first group; any other line that ends the dimensions is discarded.
    const bool groupLine = beginsWith(ending, "group:");
    if (!groupLine) noteDimensionsEnd(reader, ending);
    readGroups(in, path, groupLine ? ending : readGlobalAttributes(reader, ncid, l1bfilename, cdlfile));
    if (kelvane::templateObserved())
        for (int i = 0; i < ndims; ++i)
            if (usedRootDims.count(dimid[i]) == 0)
                kelvane::reportTemplateFinding(0, "given dimension " + std::string(dimNames[i]) +
                                                      " is not used by any declaration");
}

int ncdfFile::parseDims(std::string dimString, int *numDims, int *varDims)
{
    const size_t close = dimString.find(')');
    if (close == std::string::npos) refuse("dimension list without \")\": " + dimString);
    *numDims = 0;
    size_t start = 0;
    for (;;) {
        const size_t comma = dimString.find(',', start);
        const size_t end = comma == std::string::npos ? close : comma;
        // A ")" that lies before the token (inside an earlier one) leaves the token running
        // to the end of the list.
        const std::string word = firstWord(dimString, start, end >= start ? end : std::string::npos);
        const auto found = rootDimIds.find(word);
        if (found != rootDimIds.end()) {
            if (*numDims >= kMaxVarDims)
                refuse("dimension list names more than " + std::to_string(kMaxVarDims) + " dimensions");
            varDims[(*numDims)++] = found->second;
        } else if (kelvane::templateObserved() && !word.empty()) {
            droppedDimWords.push_back(word);
        }
        if (comma == std::string::npos) return 0;
        start = comma + 1;
    }
}

int ncdfFile::getNcid()
{
    return ncid;
}

int ncdfFile::getGid(const char *name)
{
    int grpid = -1;
    checkNetcdf(nc_inq_grp_ncid(ncid, name, &grpid), LineOfFile());
    return grpid;
}

int ncdfFile::close()
{
    return nc_close(ncid);
}

namespace {
// True when `path` starts with "$NAME/" to expand; `name` is then NAME.
bool templatePathVariable(const std::string &path, std::string &name)
{
    const size_t slash = path.find('/');
    if (path.find('$') == std::string::npos || slash == std::string::npos) return false;
    name = slash == 0 ? path.substr(1) : path.substr(1, slash - 1);
    return true;
}
} // namespace

bool kelvane::expandTemplatePath(std::string &path)
{
    std::string name;
    if (!templatePathVariable(path, name)) return true;
    const char *value = std::getenv(name.c_str());
    if (value == nullptr) return false;
    path = value + path.substr(path.find('/'));
    return true;
}

int expandEnvVar(std::string *sValue)
{
    if (sValue == nullptr) return 0;
    std::string name;
    if (!kelvane::expandTemplatePath(*sValue) && templatePathVariable(*sValue, name))
        kelvane::detail::fail(KELVANE_FAILURE_TEMPLATE, stdout, "Environment variable: %s not defined.\n",
                              name.c_str());
    return 0;
}

std::FILE *kelvane::setRunningAccountStream(std::FILE *stream)
{
    std::FILE *previous = runningAccount;
    runningAccount = stream;
    return previous;
}
