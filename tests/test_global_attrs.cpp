// Global metadata attributes: the attribute sets written for each combination of arguments,
// the metadata file's members (order, NULs, replacement by later attributes), the failures
// that end the process, exceptions through the path overload, get_history and call_sequence.
#include <kelvane/global_attrs.h>
#include "meridel.h"
#include "test_support.h"

#include <gtest/gtest.h>
#include <netcdf.h>
#include <ncException.h>

#include <sys/resource.h>
#include <sys/stat.h>
#include <dirent.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <map>
#include <ostream>
#include <regex>
#include <string>
#include <utility>
#include <vector>

namespace {

using Attribute = std::pair<std::string, std::string>;
using Attributes = std::vector<Attribute>;

// The resolver base URL this project builds with.
const char kDoiAuthority[] = KT_DOI_AUTHORITY;

// Turns a netCDF status into an exception, so the helpers can return values and still stop the
// test at the first failed call. The text names the call and adds the library's explanation.
void checkNc(int status, const char *what)
{
    if (status != NC_NOERR) throw std::runtime_error(std::string(what) + ": " + nc_strerror(status));
}

// NC_CLOBBER replaces an existing file, so a test can stamp the same path again and start from a
// file without attributes.
void createEmptyFile(const std::string &path)
{
    int ncid = -1;
    checkNc(nc_create(path.c_str(), NC_NETCDF4 | NC_CLOBBER, &ncid), "nc_create");
    checkNc(nc_close(ncid), "nc_close");
}

// Writes exactly text.size() bytes and adds no terminator. Embedded or trailing NULs are stored as
// given, which the get_history cases rely on.
void putGlobalText(const std::string &path, const char *name, const std::string &text)
{
    int ncid = -1;
    checkNc(nc_open(path.c_str(), NC_WRITE, &ncid), "nc_open");
    checkNc(nc_put_att_text(ncid, NC_GLOBAL, name, text.size(), text.data()), "nc_put_att_text");
    checkNc(nc_close(ncid), "nc_close");
}

// The global attributes of the file in their stored order; each must be a text attribute.
Attributes globalTextAttributes(const std::string &path)
{
    int ncid = -1;
    checkNc(nc_open(path.c_str(), NC_NOWRITE, &ncid), "nc_open");
    int natts = 0;
    checkNc(nc_inq_natts(ncid, &natts), "nc_inq_natts");
    Attributes atts;
    // Attribute numbers run from 0 to natts - 1 in stored order, so the result can be compared
    // with an expected order and not just with a set.
    for (int i = 0; i < natts; ++i) {
        char name[NC_MAX_NAME + 1];
        nc_type type = NC_NAT;
        size_t len = 0;
        checkNc(nc_inq_attname(ncid, NC_GLOBAL, i, name), "nc_inq_attname");
        checkNc(nc_inq_att(ncid, NC_GLOBAL, name, &type, &len), "nc_inq_att");
        EXPECT_EQ(type, NC_CHAR) << name;
        // The library copies len bytes and adds no terminator, so the string is sized first and
        // filled in place. NULs inside the value stay visible to the comparison.
        std::string text(len, '\0');
        checkNc(nc_get_att_text(ncid, NC_GLOBAL, name, text.data()), "nc_get_att_text");
        atts.emplace_back(name, text);
    }
    checkNc(nc_close(ncid), "nc_close");
    return atts;
}

// Uses the same form as date_created. Its fields have fixed widths and run from year to
// millisecond, so comparing two such strings as text compares the times.
std::string currentIsoDate()
{
    return unix2isodate(now(), 'G');
}

// The two ways to stamp a file: through a file object the caller has opened, or by path, where the
// library opens and closes the file itself. Tests loop over both where the results must agree.
enum class Overload { OpenFile, Path };
const Overload kOverloads[] = {Overload::OpenFile, Overload::Path};
const char *overloadName(Overload o)
{
    return o == Overload::Path ? "path overload" : "NcFile overload";
}

void stamp(Overload overload, const std::string &path, const std::string &history, const std::string &doi,
           const std::string &version)
{
    if (overload == Overload::Path) {
        set_global_attrs(path, history, doi, version);
        return;
    }
    // The file is opened for writing, not replaced, so attributes already in it are kept. It is
    // closed explicitly so that it is complete before a test reads it back through the C
    // interface.
    netCDF::NcFile file(path, netCDF::NcFile::write);
    set_global_attrs(&file, history, doi, version);
    file.close();
}

// A data root with its metadata file and a netCDF file to stamp; QRDATAROOT points at the
// root while a test runs.
class GlobalAttrs : public ::testing::Test {
protected:
    // Builds the directories but no metadata file; a test that needs one writes it itself. Child
    // processes inherit the variable set here. A failed ASSERT in SetUp keeps the test body from
    // running.
    void SetUp() override
    {
        // mkdir makes one level at a time, so the root has to exist before its subdirectory.
        ASSERT_EQ(mkdir(dir.file("root").c_str(), 0755), 0);
        ASSERT_EQ(mkdir(dir.file("root/common").c_str(), 0755), 0);
        setenv("QRDATAROOT", root().c_str(), 1);
    }
    // Removes the variable so that a later test in the same process can't find a root whose
    // directory is gone.
    void TearDown() override { unsetenv("QRDATAROOT"); }

    std::string root() const { return dir.file("root"); }
    std::string metadataPath() const { return root() + "/common/global_metadata.json"; }
    void writeMetadata(const std::string &json) const { kt::writeFile(metadataPath(), json); }

    // Called again with the same name, it replaces the earlier file, so attributes from a previous
    // stamp can't leak into the next comparison.
    std::string freshProduct(const std::string &name = "product.nc") const
    {
        const std::string path = dir.file(name);
        createEmptyFile(path);
        return path;
    }

    // Stamps a fresh file and returns all its attributes; date_created must hold a date
    // taken during the call.
    Attributes stampAndReadAll(Overload overload, const std::string &history, const std::string &doi,
                               const std::string &version)
    {
        const std::string path = freshProduct();
        // The expected date can't be known beforehand, so the call is bracketed: the stored date
        // must lie between the two readings, with equality allowed because they may fall in the
        // same millisecond.
        const std::string before = currentIsoDate();
        stamp(overload, path, history, doi, version);
        const std::string after = currentIsoDate();
        const Attributes atts = globalTextAttributes(path);
        int dates = 0;
        for (const Attribute &a : atts) {
            if (a.first != "date_created") continue;
            ++dates;
            EXPECT_LE(before, a.second);
            EXPECT_LE(a.second, after);
        }
        // Catches a missing date as well as a second one. Without it, the loop above would pass on
        // a file that has no date_created.
        EXPECT_EQ(dates, 1);
        return atts;
    }

    // The same on a file where date_created is new, so it must come last; it is left out of
    // the result.
    Attributes stampAndRead(Overload overload, const std::string &history = "", const std::string &doi = "",
                            const std::string &version = "")
    {
        Attributes atts = stampAndReadAll(overload, history, doi, version);
        // The failure is recorded without stopping, and the untrimmed list is returned. The empty
        // check comes first because back() on an empty vector is undefined.
        if (atts.empty() || atts.back().first != "date_created") {
            ADD_FAILURE() << "date_created is not the last attribute";
            return atts;
        }
        atts.pop_back();
        return atts;
    }

    // A member of the fixture, so each test gets a directory of its own and its metadata file
    // can't be seen by another test.
    kt::TempDir dir;
};

// ---- which attributes each combination of arguments brings -------------------------------

struct ArgumentCase {
    // Also becomes the last part of the test's name, so it must be unique and made of letters,
    // digits and underscores.
    const char *label;
    std::string history, doi, version;
    Attributes expected; // after the metadata members, before date_created
};
void PrintTo(const ArgumentCase &c, std::ostream *os)
{
    *os << c.label;
}

// The members every argument case puts in the metadata file. ArgumentSets writes the same two as
// JSON, so a change here has to be made there too.
const Attributes kMetadataMembers = {{"title", "A"}, {"institution", "B"}};

// An empty argument writes no attribute at all, not an empty one. A DOI brings two attributes, the
// authority first. With everything given, the order is version, authority, DOI, history, which
// differs from the order of the arguments.
const ArgumentCase kArgumentCases[] = {
    {"all_empty", "", "", "", {}},
    {"version_only", "", "", "2.1", {{"processing_version", "2.1"}}},
    {"doi_only",
     "",
     "10.5067/X",
     "",
     {{"identifier_product_doi_authority", kDoiAuthority}, {"identifier_product_doi", "10.5067/X"}}},
    {"history_only",
     "made; 2026-12-20T19:02:53Z: mkprod a.nc",
     "",
     "",
     {{"history", "made; 2026-12-20T19:02:53Z: mkprod a.nc"}}},
    {"all_given",
     "h",
     "10.5067/X",
     "2.1",
     {{"processing_version", "2.1"},
      {"identifier_product_doi_authority", kDoiAuthority},
      {"identifier_product_doi", "10.5067/X"},
      {"history", "h"}}},
};

// GlobalAttrs already derives from the framework's Test class, so the parameter comes in through
// WithParamInterface; TestWithParam would bring in Test a second time.
class ArgumentSets : public GlobalAttrs, public ::testing::WithParamInterface<ArgumentCase> {};

TEST_P(ArgumentSets, WritesMembersThenTheGivenAttributesThenDate)
{
    const ArgumentCase &c = GetParam();
    writeMetadata(R"({"title": "A", "institution": "B"})");
    Attributes expected = kMetadataMembers;
    expected.insert(expected.end(), c.expected.begin(), c.expected.end());
    // The metadata file is written once and read by both overloads, while each of them stamps a
    // new product file.
    for (Overload overload : kOverloads) {
        SCOPED_TRACE(overloadName(overload));
        EXPECT_EQ(stampAndRead(overload, c.history, c.doi, c.version), expected);
    }
}

INSTANTIATE_TEST_SUITE_P(Combinations, ArgumentSets, ::testing::ValuesIn(kArgumentCases),
                         [](const auto &info) { return std::string(info.param.label); });

// ---- the metadata file's members ---------------------------------------------------------

struct MemberCase {
    const char *label;
    std::string json;
    Attributes expected;
};
void PrintTo(const MemberCase &c, std::ostream *os)
{
    *os << c.label;
}

// Defined ahead of kMemberCases, which copies it: objects in one file are initialised in the order
// of their definitions, so moving it below would make the cases use a string not yet built.
const std::string kLongValue(150000, 'x'); // the file spans several read buffers

const MemberCase kMemberCases[] = {
    {"file_order_not_sorted",
     R"({"title": "A", "institution": "B", "acknowledgement": "C"})",
     {{"title", "A"}, {"institution", "B"}, {"acknowledgement", "C"}}},
    {"empty_object", "{}", {}},
    {"empty_object_with_whitespace", " \n{\n}\n", {}},
    {"cut_at_first_nul", R"({"title": "A\u0000B", "na\u0000me": "C"})", {{"title", "A"}, {"na", "C"}}},
    {"escapes_and_utf8",
     R"({"summary": "one\ntwo \"q\" Z\u00fcrich \u6771"})",
     {{"summary", "one\ntwo \"q\" Z\xc3\xbcrich \xe6\x9d\xb1"}}},
    {"empty_value", R"({"comment": ""})", {{"comment", ""}}},
    {"repeated_name_last_wins", R"({"title": "A", "title": "B"})", {{"title", "B"}}},
    {"longer_than_read_buffer",
     R"({"title": "A", "long": ")" + kLongValue + R"(", "last": "Z"})",
     {{"title", "A"}, {"long", kLongValue}, {"last", "Z"}}},
};

class Members : public GlobalAttrs, public ::testing::WithParamInterface<MemberCase> {};

TEST_P(Members, BecomeTextAttributesInFileOrder)
{
    // The arguments are left empty, so apart from the date the product holds nothing but the
    // members. An empty object must give an empty list, not a failure.
    writeMetadata(GetParam().json);
    EXPECT_EQ(stampAndRead(Overload::OpenFile), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(MetadataFiles, Members, ::testing::ValuesIn(kMemberCases),
                         [](const auto &info) { return std::string(info.param.label); });

TEST_F(GlobalAttrs, LaterAttributesReplaceMetadataMembersOfTheSameName)
{
    // The members carry names that the library also writes itself. The text "never" sorts after
    // any date, so stampAndReadAll fails if it isn't replaced by the real date.
    writeMetadata(R"({"history": "old", "processing_version": "m", "identifier_product_doi": "mdoi",)"
                  R"( "date_created": "never", "title": "A"})");
    struct Case {
        const char *label;
        std::string history, doi, version;
        std::map<std::string, std::string> expected; // date_created checked by stampAndReadAll
    } const cases[] = {
        {"arguments_empty",
         "",
         "",
         "",
         {{"history", "old"}, {"processing_version", "m"}, {"identifier_product_doi", "mdoi"}, {"title", "A"}}},
        {"arguments_given",
         "new",
         "10.5067/X",
         "2.1",
         {{"history", "new"},
          {"processing_version", "2.1"},
          {"identifier_product_doi", "10.5067/X"},
          {"identifier_product_doi_authority", kDoiAuthority},
          {"title", "A"}}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        // stampAndReadAll is used here because the date is no new attribute in this file, and the
        // check that it comes last doesn't apply.
        const Attributes atts = stampAndReadAll(Overload::OpenFile, c.history, c.doi, c.version);
        // The map compares names and texts without regard to order. It also hides duplicates,
        // which is why the count is checked separately; the extra one in that count is
        // date_created.
        std::map<std::string, std::string> byName(atts.begin(), atts.end());
        byName.erase("date_created");
        EXPECT_EQ(byName, c.expected);
        EXPECT_EQ(atts.size(), c.expected.size() + 1) << "an attribute appears twice";
    }
}

// writeGlobalMetadata gives every attribute it wrote, in the order written, a name written
// again included: what the file holds is the last text of each.
TEST_F(GlobalAttrs, WriteGlobalMetadataGivesWhatItWrote)
{
    // "history" is both a member and an argument, so it is written twice: first as "old", then as
    // "new".
    writeMetadata(R"({"history": "old", "title": "A"})");
    const std::string path = freshProduct();
    netCDF::NcFile file(path, netCDF::NcFile::write);
    const std::vector<kelvane::GlobalText> written = kelvane::writeGlobalMetadata(&file, "new", "", "2.1");
    file.close();
    // Two members, the version, the history and the date. The DOI is empty and adds nothing. This
    // is an ASSERT because the lines below index the vector up to 4.
    ASSERT_EQ(written.size(), 5u);
    const std::vector<std::pair<std::string, std::string>> expected = {
        {"history", "old"}, {"title", "A"}, {"processing_version", "2.1"}, {"history", "new"}};
    for (size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(written[i].name, expected[i].first);
        EXPECT_EQ(written[i].text, expected[i].second);
    }
    EXPECT_EQ(written[4].name, "date_created");
    std::map<std::string, std::string> last;
    // Assigning through the index lets a later entry overwrite an earlier one, which mirrors what
    // happens in the file. Five written entries become four names.
    for (const kelvane::GlobalText &attribute : written) last[attribute.name] = attribute.text;
    const Attributes stored = globalTextAttributes(path);
    const std::map<std::string, std::string> byName(stored.begin(), stored.end());
    EXPECT_EQ(byName, last);
}

// Many members are written in file order with their texts, through either overload, on a
// netCDF-4 file and on a classic-format one (which takes attributes in define mode).
TEST_F(GlobalAttrs, ManyMembersInOrderOnBothFormats)
{
    // The expected list and the JSON text are built in the same loop, so their order and texts
    // can't drift apart.
    Attributes expected;
    std::string json = "{";
    for (int i = 0; i < 500; ++i) {
        expected.emplace_back("m" + std::to_string(i), "value " + std::to_string(i));
        // Members after the first get a leading comma, since JSON doesn't allow one after the
        // last.
        json += (i ? ", \"" : "\"") + expected.back().first + "\": \"" + expected.back().second + "\"";
    }
    writeMetadata(json + "}");
    expected.emplace_back("history", "h");
    // The value is a creation flag: NC_NETCDF4 asks for netCDF-4, and 0 leaves the library's
    // default, the classic format.
    for (const int format : {NC_NETCDF4, 0}) {
        for (const Overload overload : kOverloads) {
            SCOPED_TRACE(std::string(overloadName(overload)) + (format ? ", netCDF-4" : ", classic"));
            const std::string path = dir.file("many.nc");
            int ncid = -1;
            checkNc(nc_create(path.c_str(), format | NC_CLOBBER, &ncid), "nc_create");
            checkNc(nc_close(ncid), "nc_close");
            stamp(overload, path, "h", "", "");
            Attributes atts = globalTextAttributes(path);
            // 500 members and the history, plus the date. An ASSERT, because back() and pop_back()
            // below need a list that isn't empty.
            ASSERT_EQ(atts.size(), expected.size() + 1);
            EXPECT_EQ(atts.back().first, "date_created");
            atts.pop_back();
            EXPECT_EQ(atts, expected);
        }
    }
}

TEST_F(GlobalAttrs, RootWithTrailingSlashStillFindsTheFile)
{
    writeMetadata(R"({"title": "A"})");
    // The path then has two slashes in a row, which the system treats as one. The failure case
    // with a slash shows that the doubled slash is also kept in messages.
    setenv("QRDATAROOT", (root() + "/").c_str(), 1);
    EXPECT_EQ(stampAndRead(Overload::Path), (Attributes{{"title", "A"}}));
}

// ---- failures that end the process ---------------------------------------------------------

struct FailureCase {
    const char *label;
    // What Failures::prepare puts at the metadata path, or does to QRDATAROOT, before the call.
    // Only Text uses the metadata field; the other kinds leave it empty.
    enum Setup { NoRoot, RootWithSlash, NoFile, Directory, Fifo, Huge, Text } setup;
    std::string metadata; // file content for Text
    // The complete expected contents of standard output and standard error. withRoot puts in the
    // real directory, which isn't known until the fixture exists.
    std::string out, err; // "@ROOT@" stands for the data root
};
void PrintTo(const FailureCase &c, std::ostream *os)
{
    *os << c.label;
}

// The unset root is reported on standard output, the other problems on standard error. Offsets
// count bytes from 0: in {"title": "A",} the comma is byte 13 and the brace that stands where a
// name should be is byte 14. The cases with a million brackets must end in an ordinary message; a
// parser that calls itself for each level could run out of stack on them.
const FailureCase kFailureCases[] = {
    {"root_not_set", FailureCase::NoRoot, "", "-E- QRDATAROOT environment variable is not defined.\n", ""},
    {"file_missing", FailureCase::NoFile, "", "", "Error: reading @ROOT@/common/global_metadata.json\n"},
    {"file_missing_root_with_slash", FailureCase::RootWithSlash, "", "",
     "Error: reading @ROOT@//common/global_metadata.json\n"},
    {"path_is_a_directory", FailureCase::Directory, "", "", "Error: reading @ROOT@/common/global_metadata.json\n"},
    // Refused without waiting for a writer, or reading it whole.
    {"path_is_a_fifo", FailureCase::Fifo, "", "", "-E- @ROOT@/common/global_metadata.json: is not a regular file\n"},
    {"file_above_64_MiB", FailureCase::Huge, "", "",
     "-E- @ROOT@/common/global_metadata.json: is larger than 67108864 bytes\n"},
    {"empty_file", FailureCase::Text, "", "",
     "-E- @ROOT@/common/global_metadata.json: JSON parse error at offset 0: The document is empty.\n"},
    {"whitespace_only", FailureCase::Text, " \n\n", "",
     "-E- @ROOT@/common/global_metadata.json: JSON parse error at offset 3: The document is empty.\n"},
    {"trailing_comma", FailureCase::Text, R"({"title": "A",})", "",
     "-E- @ROOT@/common/global_metadata.json: JSON parse error at offset 14: Missing a name for object member.\n"},
    {"comment", FailureCase::Text, "// site\n{}", "",
     "-E- @ROOT@/common/global_metadata.json: JSON parse error at offset 0: Invalid value.\n"},
    {"unterminated_string", FailureCase::Text, R"({"title": "A)", "",
     "-E- @ROOT@/common/global_metadata.json: JSON parse error at offset 12: "
     "Missing a closing quotation mark in string.\n"},
    {"two_documents", FailureCase::Text, "{} {}", "",
     "-E- @ROOT@/common/global_metadata.json: JSON parse error at offset 3: "
     "The document root must not be followed by other values.\n"},
    {"top_level_array", FailureCase::Text, R"(["A"])", "",
     "-E- @ROOT@/common/global_metadata.json: the top level is not a JSON object\n"},
    {"top_level_string", FailureCase::Text, R"("A")", "",
     "-E- @ROOT@/common/global_metadata.json: the top level is not a JSON object\n"},
    {"deeply_nested", FailureCase::Text, std::string(1000000, '[') + std::string(1000000, ']'), "",
     "-E- @ROOT@/common/global_metadata.json: the top level is not a JSON object\n"},
    {"deeply_nested_member", FailureCase::Text,
     "{\"a\": " + std::string(1000000, '[') + std::string(1000000, ']') + "}", "",
     "-E- @ROOT@/common/global_metadata.json: the value of member \"a\" is not a string\n"},
    {"number_value", FailureCase::Text, R"({"title": "A", "version": 3})", "",
     "-E- @ROOT@/common/global_metadata.json: the value of member \"version\" is not a string\n"},
    {"null_value", FailureCase::Text, R"({"title": null})", "",
     "-E- @ROOT@/common/global_metadata.json: the value of member \"title\" is not a string\n"},
    {"nested_object", FailureCase::Text, R"({"title": "A", "contact": {"name": "B"}})", "",
     "-E- @ROOT@/common/global_metadata.json: the value of member \"contact\" is not a string\n"},
    {"array_value", FailureCase::Text, R"({"keywords": ["a", "b"]})", "",
     "-E- @ROOT@/common/global_metadata.json: the value of member \"keywords\" is not a string\n"},
};

std::string withRoot(std::string text, const std::string &root)
{
    const std::string marker = "@ROOT@";
    // The search goes on after the inserted text, so a root that happened to contain the marker
    // wouldn't be replaced again and the loop always ends.
    for (std::size_t at = text.find(marker); at != std::string::npos; at = text.find(marker, at + root.size()))
        text.replace(at, marker.size(), root);
    return text;
}

class Failures : public GlobalAttrs, public ::testing::WithParamInterface<FailureCase> {
protected:
    // Returns void because the ASSERT macros need it. The test calls it once and then tries both
    // overloads, which works because a failing call leaves the metadata path as it was.
    void prepare(const FailureCase &c)
    {
        switch (c.setup) {
        case FailureCase::NoRoot: unsetenv("QRDATAROOT"); break;
        case FailureCase::RootWithSlash: setenv("QRDATAROOT", (root() + "/").c_str(), 1); break;
        case FailureCase::NoFile: break;
        case FailureCase::Directory: ASSERT_EQ(mkdir(metadataPath().c_str(), 0755), 0); break;
        // Opening a FIFO for reading normally waits for a writer, and there is none here. A
        // library that opened it in the plain way would hang instead of printing the message.
        case FailureCase::Fifo: ASSERT_EQ(mkfifo(metadataPath().c_str(), 0600), 0); break;
        case FailureCase::Huge:
            writeMetadata("{}");
            // The size is 67108865 bytes, one more than the limit named in the message, so it
            // tests the boundary itself.
            ASSERT_EQ(truncate(metadataPath().c_str(), (64 << 20) + 1), 0); // sparse: takes no disk
            break;
        case FailureCase::Text: writeMetadata(c.metadata); break;
        }
    }
};

TEST_P(Failures, PrintExactlyAndExitOneBeforeWritingAnything)
{
    const FailureCase &c = GetParam();
    prepare(c);
    for (Overload overload : kOverloads) {
        SCOPED_TRACE(overloadName(overload));
        const std::string path = freshProduct();
        // The call ends its process, so it runs in a child. All three arguments are given, which
        // means that any attribute written too early would show up in the file afterwards.
        const kt::ChildResult r = kt::runInChild([&] { stamp(overload, path, "h", "10.5067/X", "2.1"); });
        EXPECT_TRUE(r.exited);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, withRoot(c.out, root()));
        EXPECT_EQ(r.err, withRoot(c.err, root()));
        // The file stays a readable netCDF file without attributes, even though the path
        // overload's process ended with it open for writing.
        EXPECT_EQ(globalTextAttributes(path), Attributes{});
    }
}

INSTANTIATE_TEST_SUITE_P(MetadataProblems, Failures, ::testing::ValuesIn(kFailureCases),
                         [](const auto &info) { return std::string(info.param.label); });

// Under a limit on the address space, a large metadata file ends the process with the
// exception message (RapidJSON's own allocator would write through a null pointer). The
// sanitizer build and valgrind reserve address space of their own and run without it.
TEST_F(GlobalAttrs, RunningOutOfMemoryWhileParsingIsAnException)
{
    const char *preload = std::getenv("LD_PRELOAD");
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the sanitizer build cannot run under an address-space limit";
#endif
    // The limit would count the address space valgrind takes for itself. Its preloaded library,
    // visible in LD_PRELOAD, is the sign that the test runs under it.
    if (preload && std::strstr(preload, "vgpreload")) GTEST_SKIP() << "valgrind keeps its own address space";
    // The value takes 48 MiB, below the 64 MiB size limit, so the file isn't refused for its size
    // and the parser is reached.
    writeMetadata("{\"title\": \"" + std::string(48 << 20, 'x') + "\"}");
    const std::string path = freshProduct();
    const kt::ChildResult r = kt::runInChild([&] {
        // The first number in statm is the total size of the process in pages. It is read in the
        // child, so the limit fits the process that will run under it.
        long pages = 0;
        std::FILE *statm = std::fopen("/proc/self/statm", "r");
        if (!statm || std::fscanf(statm, "%ld", &pages) != 1) std::_Exit(126);
        std::fclose(statm);
        // The current size plus 64 MiB. One copy of the 48 MiB text fits into that, but two would
        // need 96 MiB, so the memory runs out while the value is handled and not at the start.
        const rlim_t room = static_cast<rlim_t>(pages) * static_cast<rlim_t>(sysconf(_SC_PAGESIZE)) + (64 << 20);
        const rlimit limit{room, room};
        // The status 126 sets a failed preparation apart from the status 1 that the test expects.
        if (setrlimit(RLIMIT_AS, &limit) != 0) std::_Exit(126);
        set_global_attrs(path, "", "", "");
    });
    EXPECT_TRUE(r.exited);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "Exception: std::bad_alloc\n");
}

// ---- netCDF exceptions reach the caller ------------------------------------------------------

// Descriptors of this process that are open on the given file.
int openDescriptorsOn(const std::string &path)
{
    char wanted[PATH_MAX];
    // The descriptor links hold resolved paths, so the wanted path is resolved too. A failure here
    // throws, because returning 0 would look like a file that was properly closed.
    if (!realpath(path.c_str(), wanted)) throw std::runtime_error("realpath " + path);
    int count = 0;
    DIR *fds = opendir("/proc/self/fd");
    if (!fds) throw std::runtime_error("cannot list /proc/self/fd");
    for (const dirent *e = readdir(fds); e; e = readdir(fds)) {
        char target[PATH_MAX];
        const std::string link = std::string("/proc/self/fd/") + e->d_name;
        // One byte is kept free and the length comes from the return value, since readlink doesn't
        // terminate the text. For "." and ".." it returns -1 and nothing is counted.
        const ssize_t n = readlink(link.c_str(), target, sizeof target - 1);
        if (n > 0 && std::string(target, static_cast<std::size_t>(n)) == wanted) ++count;
    }
    closedir(fds);
    return count;
}

TEST_F(GlobalAttrs, PathOverloadClosesTheFileWhenAWriteFails)
{
    // "bad/name" is not a valid netCDF name: writing it fails after "title" is written.
    writeMetadata(R"({"title": "A", "bad/name": "B", "institution": "C"})");
    const std::string path = freshProduct();
    const kt::ChildResult r = kt::runInChild([&] {
        EXPECT_THROW(set_global_attrs(path, "h", "", ""), netCDF::exceptions::NcException);
        EXPECT_EQ(openDescriptorsOn(path), 0);
        // Failed expectations are recorded in the child's memory and would be lost with it. The
        // exit status carries them to the parent, which expects 0 and shows the child's output
        // otherwise.
        if (::testing::Test::HasFailure()) std::exit(2);
    });
    EXPECT_TRUE(r.exited);
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "");
    // Attributes written before the failure stay in the file. The member after the bad name, the
    // history and the date are missing, so the first failed write stops the rest.
    EXPECT_EQ(globalTextAttributes(path), (Attributes{{"title", "A"}}));
}

TEST_F(GlobalAttrs, PathOverloadPassesOnTheFailureToOpen)
{
    writeMetadata("{}");
    // The metadata is valid, so the product file is the one thing that can fail. The exception
    // reaches the caller and doesn't end the process, so no child is needed.
    EXPECT_THROW(set_global_attrs(dir.file("missing.nc"), "", "", ""), netCDF::exceptions::NcException);
}

TEST_F(GlobalAttrs, WritingToAReadOnlyFileRaises)
{
    writeMetadata(R"({"title": "A"})");
    const std::string path = freshProduct();
    // The read-only mode belongs to the file object the caller passes in; the first attribute
    // written through it must raise.
    netCDF::NcFile file(path, netCDF::NcFile::read);
    EXPECT_THROW(set_global_attrs(&file, "", "", ""), netCDF::exceptions::NcException);
}

// ---- get_history -------------------------------------------------------------------------

TEST(GetHistory, ExistingTextReadyForANewEntry)
{
    struct Case {
        const char *label;
        // Tells a missing attribute from one stored with empty text. Both must give an empty
        // string, but they take different paths through the library.
        bool present;
        // The cases with a NUL are built with an explicit length, because a plain literal would
        // end at the NUL and lose it. A trailing terminator must not end up between the old text
        // and the separator.
        std::string stored;
        std::string expected;
    } const cases[] = {
        {"absent", false, "", ""},
        {"empty", true, "", ""},
        {"one_word", true, "made", "made; "},
        {"earlier_entries", true, "made; 2026-12-20T19:02:53Z: mkprod", "made; 2026-12-20T19:02:53Z: mkprod; "},
        {"stored_with_c_terminator", true, std::string("made\0", 5), "made; "},
        {"only_terminator", true, std::string("\0", 1), ""},
    };
    kt::TempDir dir;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        const std::string path = dir.file(std::string(c.label) + ".nc");
        createEmptyFile(path);
        // Another attribute is present in every file, so the absent case shows that a missing
        // history isn't confused with some other text.
        putGlobalText(path, "title", "not the history");
        if (c.present) putGlobalText(path, "history", c.stored);
        netCDF::NcFile file(path, netCDF::NcFile::read);
        EXPECT_EQ(get_history(&file), c.expected);
    }
}

// ---- call_sequence -----------------------------------------------------------------------

TEST(CallSequence, StampColonAndTheBasenameOfEveryArgument)
{
    struct Case {
        const char *label;
        std::vector<std::string> args;
        // Each argument adds a space and its last path component, so with no arguments just the
        // colon remains. "in=/data/a.nc" is shortened to "a.nc", because the text before the last
        // slash is dropped whatever it holds. Trailing slashes are ignored, "/" stays as it is,
        // and an empty argument becomes ".".
        std::string expectedTail; // what follows the stamp
    } const cases[] = {
        {"program_and_arguments", {"/opt/bin/mkprod", "in=/data/a.nc", "out.nc"}, ": mkprod a.nc out.nc"},
        {"no_arguments", {}, ":"},
        {"trailing_slashes", {"prog", "/data/out/", "a//b//"}, ": prog out b"},
        {"root_and_empty", {"/", ""}, ": / ."},
    };
    // The first group is the time without its Z, ready for strptime; the second is the rest of the
    // entry. The pattern has no fraction of a second, unlike the date_created attribute.
    const std::regex form(R"(^(\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2})Z(.*)$)");
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        // Writable buffers, as a program's main function receives them.
        std::vector<std::vector<char>> buffers;
        std::vector<char *> argv;
        // The range goes one past the text so that the terminating NUL is copied too; the function
        // receives plain C strings.
        for (const std::string &a : c.args) buffers.emplace_back(a.c_str(), a.c_str() + a.size() + 1);
        for (std::vector<char> &b : buffers) argv.push_back(b.data());
        // The array ends with a null pointer, as main's argument array does. The count passed
        // below doesn't include it.
        argv.push_back(nullptr);

        // The stamp has a resolution of one second, so it is compared with whole seconds taken
        // before and after the call, equality included.
        const std::time_t before = std::time(nullptr);
        const std::string entry = call_sequence(static_cast<int>(c.args.size()), argv.data());
        const std::time_t after = std::time(nullptr);

        std::smatch m;
        ASSERT_TRUE(std::regex_match(entry, m, form)) << entry;
        EXPECT_EQ(m[2].str(), c.expectedTail);
        // Set to zero because strptime fills in just the fields named in its format.
        std::tm broken{};
        ASSERT_NE(strptime(m[1].str().c_str(), "%Y-%m-%dT%H:%M:%S", &broken), nullptr);
        // timegm reads the fields as UTC. mktime would apply the local time zone and shift the
        // result on machines that aren't set to UTC.
        const std::time_t stamped = timegm(&broken); // the stamp is UTC
        EXPECT_LE(before, stamped);
        EXPECT_LE(stamped, after);
        // Some versions of basename cut trailing slashes in place, so the buffers are compared
        // with the original texts: "/data/out/" must still end in its slash.
        for (std::size_t i = 0; i < c.args.size(); ++i)
            EXPECT_EQ(std::string(argv[i]), c.args[i]) << "the caller's argument was changed";
    }
}

// ---- the whole round, read back by ncdump -------------------------------------------------

TEST_F(GlobalAttrs, NcdumpShowsTheStampedHeader)
{
    writeMetadata(R"({"title": "A", "institution": "B"})");
    const std::string path = freshProduct();
    // The history exists before the stamp, so this attribute is replaced, not added. It keeps its
    // first place in the file, which is why the expected header lists it ahead of the metadata
    // members.
    putGlobalText(path, "history", "made");
    {
        netCDF::NcFile file(path, netCDF::NcFile::write);
        const char *args[] = {"/opt/bin/mkprod", "in=/data/a.nc"};
        // get_history returns "made; " with its separator, so the new entry can be appended
        // directly. The arguments are string constants here, unlike the writable buffers in the
        // test above.
        set_global_attrs(&file, get_history(&file) + call_sequence(2, args), "10.5067/X", "2.1");
        file.close();
    }
    const kt::ChildResult r = kt::runCommand(std::string(kt::ncdump) + " -h " + kt::shellQuote(path));
    ASSERT_EQ(r.status, 0) << r.err;
    const std::size_t begin = r.out.find("// global attributes:\n");
    ASSERT_NE(begin, std::string::npos) << r.out;
    // The whole section is matched, up to the closing brace of the header, so an additional
    // attribute or another order fails. The times are matched by their form alone. The authority
    // is spelled out here instead of taken from KT_DOI_AUTHORITY, which checks the value the build
    // supplies.
    const std::regex expected("// global attributes:\n"
                              "\t\t:history = \"made; \\d{4}-\\d{2}-\\d{2}T\\d{2}:\\d{2}:\\d{2}Z: mkprod a\\.nc\" ;\n"
                              "\t\t:title = \"A\" ;\n"
                              "\t\t:institution = \"B\" ;\n"
                              "\t\t:processing_version = \"2\\.1\" ;\n"
                              "\t\t:identifier_product_doi_authority = \"https://doi\\.org\" ;\n"
                              "\t\t:identifier_product_doi = \"10\\.5067/X\" ;\n"
                              "\t\t:date_created = \"\\d{4}-\\d{2}-\\d{2}T\\d{2}:\\d{2}:\\d{2}\\.\\d{3}Z\" ;\n"
                              "\\}\n");
    EXPECT_TRUE(std::regex_match(r.out.substr(begin), expected)) << r.out;
}

} // namespace
