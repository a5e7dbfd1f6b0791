// global_attrs: common global metadata of a product file.
#include <kelvane/global_attrs.h>

#include "detail/failure.h"
#include "detail/json_document.h"

#include "meridel.h"

#include <fcntl.h>
#include <libgen.h>
#include <sys/stat.h>
#include <unistd.h>
#include <ncCheck.h>
#include <netcdf.h>

#include <rapidjson/document.h>
#include <rapidjson/error/en.h>
#include <rapidjson/filereadstream.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <exception>
#include <map>
#include <memory>
#include <new>
#include <utility>
#include <vector>

namespace {

const char kMetadataFileSuffix[] = "/common/global_metadata.json";
constexpr std::size_t kReadBufferSize = 65536;
// The largest metadata file read, as for the product catalogue: a few kilobytes in practice.
constexpr std::uintmax_t kMaxMetadataBytes = 64u << 20;

using kelvane::GlobalText;

struct FileCloser {
    void operator()(std::FILE *fp) const { std::fclose(fp); }
};

[[noreturn]] void exitUnreadable(const std::string &path)
{
    kelvane::detail::fail(KELVANE_FAILURE_METADATA, stderr, "Error: reading %s\n", path.c_str());
}

[[noreturn]] void exitBadMetadata(const std::string &path, const std::string &what)
{
    kelvane::detail::fail(KELVANE_FAILURE_METADATA, stderr, "-E- %s: %s\n", path.c_str(), what.c_str());
}

// $QRDATAROOT followed by the fixed suffix, as it stands (no separator added or removed).
std::string metadataPath()
{
    const char *root = std::getenv("QRDATAROOT");
    if (!root) {
        kelvane::detail::fail(KELVANE_FAILURE_METADATA, stdout,
                              "-E- QRDATAROOT environment variable is not defined.\n");
    }
    return std::string(root) + kMetadataFileSuffix;
}

// Opens the metadata file for reading: a regular file of at most kMaxMetadataBytes. It is
// opened without blocking, so that a FIFO is refused instead of waited on.
std::FILE *openMetadataFile(const std::string &path)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) exitUnreadable(path);
    struct stat info;
    if (::fstat(fd, &info) != 0 || S_ISDIR(info.st_mode)) {
        ::close(fd);
        exitUnreadable(path);
    }
    const std::string fault = !S_ISREG(info.st_mode) ? "is not a regular file"
                              : static_cast<std::uintmax_t>(info.st_size) > kMaxMetadataBytes
                                  ? "is larger than " + std::to_string(kMaxMetadataBytes) + " bytes"
                                  : "";
    std::FILE *fp = fault.empty() ? ::fdopen(fd, "r") : nullptr;
    if (fp == nullptr) {
        ::close(fd);
        if (!fault.empty()) exitBadMetadata(path, fault);
        exitUnreadable(path);
    }
    return fp;
}

// Parses the whole file, read in chunks of kReadBufferSize bytes; the file is closed when
// this returns. Failing to open or read it ends the process, and so does running out of
// memory while parsing it (as an exception, std::bad_alloc).
void parseMetadataFile(const std::string &path, kelvane::detail::JsonDocument &document)
{
    try {
        std::unique_ptr<std::FILE, FileCloser> fp(openMetadataFile(path));
        std::vector<char> buffer(kReadBufferSize);
        rapidjson::FileReadStream stream(fp.get(), buffer.data(), buffer.size());
        // The iterative parser accepts the same standard syntax as the default one but keeps
        // its stack on the heap, so deeply nested input cannot overflow the call stack.
        document.ParseStream<rapidjson::kParseIterativeFlag>(stream);
        // The stream takes a read error for the end of the file: do not parse a truncated
        // text as if it were the whole file.
        if (std::ferror(fp.get())) exitUnreadable(path);
    } catch (const std::bad_alloc &e) {
        // Only the parse's own exception: one that a failure handler throws from the checks
        // above passes on as it is.
        kelvane::detail::fail(KELVANE_FAILURE_ALLOCATION, stderr, "Exception: %s\n", e.what());
    }
}

// The metadata members as (name, value) pairs in file order, each text cut at its first
// NUL. A document that is not an object of strings ends the process.
std::vector<GlobalText> metadataAttributes(const kelvane::detail::JsonDocument &document, const std::string &path)
{
    if (document.HasParseError())
        exitBadMetadata(path, "JSON parse error at offset " + std::to_string(document.GetErrorOffset()) + ": " +
                                  rapidjson::GetParseError_En(document.GetParseError()));
    if (!document.IsObject()) exitBadMetadata(path, "the top level is not a JSON object");

    std::vector<GlobalText> attributes;
    for (const auto &member : document.GetObject()) {
        std::string name(member.name.GetString());
        if (!member.value.IsString())
            exitBadMetadata(path, "the value of member \"" + name + "\" is not a string");
        attributes.push_back({std::move(name), std::string(member.value.GetString())});
    }
    return attributes;
}

std::vector<GlobalText> readMetadataAttributes()
{
    const std::string path = metadataPath();
    kelvane::detail::JsonDocument document;
    parseMetadataFile(path, document);
    return metadataAttributes(document, path);
}

// POSIX basename on a private copy: it may write into its argument.
std::string lastPathComponent(const char *argument)
{
    std::string copy(argument);
    return std::string(basename(copy.data()));
}

std::string utcTimeStamp()
{
    const std::time_t t = std::time(nullptr);
    std::tm broken{};
    gmtime_r(&t, &broken);
    char text[80];
    const std::size_t n = std::strftime(text, sizeof text, "%Y-%m-%dT%XZ", &broken);
    return std::string(text, n);
}

// One global text attribute of the string's length (no NUL stored), through netCDF-C on the
// file's id. netCDF-C++4's putAtt lists every attribute of the group after each write,
// which makes a long series of writes quadratic. Failures raise netCDF-C++4's exceptions.
void putGlobalText(int ncid, const std::string &name, const std::string &value)
{
    netCDF::ncCheck(nc_put_att_text(ncid, NC_GLOBAL, name.c_str(), value.size(), value.data()), __FILE__, __LINE__);
}

} // namespace

std::string call_sequence(int argc, const char *const *argv)
{
    std::string entry = utcTimeStamp() + ":";
    for (int i = 0; i < argc; ++i) entry += " " + lastPathComponent(argv[i]);
    return entry;
}

std::string get_history(netCDF::NcFile *file)
{
    const std::multimap<std::string, netCDF::NcGroupAtt> atts = file->getAtts(netCDF::NcGroup::Current);
    const auto found = atts.find("history");
    if (found == atts.end()) return std::string();

    std::string history;
    found->second.getValues(history);
    history.erase(history.find_last_not_of('\0') + 1);
    if (!history.empty()) history += "; ";
    return history;
}

std::vector<GlobalText> kelvane::writeGlobalMetadata(netCDF::NcFile *file, const std::string &history,
                                                     const std::string &doi, const std::string &processingVersion)
{
    std::vector<GlobalText> attributes = readMetadataAttributes();
    if (!processingVersion.empty()) attributes.push_back({"processing_version", processingVersion});
    if (!doi.empty()) {
        attributes.push_back({"identifier_product_doi_authority", KELVANE_DOI_AUTHORITY});
        attributes.push_back({"identifier_product_doi", doi});
    }
    if (!history.empty()) attributes.push_back({"history", history});
    attributes.push_back({"date_created", unix2isodate(now(), 'G')});
    const int ncid = file->getId();
    netCDF::ncCheckDefineMode(ncid); // a classic-format file takes attributes in define mode
    for (const GlobalText &attribute : attributes) putGlobalText(ncid, attribute.name, attribute.text);
    return attributes;
}

void set_global_attrs(netCDF::NcFile *file, std::string history, std::string doi, std::string processing_version)
{
    kelvane::writeGlobalMetadata(file, history, doi, processing_version);
}

void set_global_attrs(std::string path, std::string history, std::string doi, std::string processing_version)
{
    // A local object: its destructor closes the file when an exception passes through.
    netCDF::NcFile file(path, netCDF::NcFile::write);
    set_global_attrs(&file, std::move(history), std::move(doi), std::move(processing_version));
    file.close();
}
