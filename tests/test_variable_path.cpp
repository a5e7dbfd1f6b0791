// Finding a group or a variable by its path: a table of paths and what each finds or why it
// finds nothing, in a file of nested groups whose variables share names.
#include <gtest/gtest.h>

#include <netcdf.h>

#include <string>

#include "nc_attributes.h"
#include "test_support.h"
#include <kelvane/variable_path.h>

namespace {

using Fault = kelvane::VariablePathError::Fault;

// Each variable holds a value of its own: t 1, obs/t 3, obs/u 5, obs/sub/t 7.
const char *const kNested = "netcdf nested {\n"
                            "variables:\n  int t ;\ndata:\n  t = 1 ;\n"
                            "group: obs {\n  variables:\n    int t ;\n    int u ;\n"
                            "  data:\n    t = 3 ;\n    u = 5 ;\n"
                            "  group: sub {\n    variables:\n      int t ;\n    data:\n      t = 7 ;\n"
                            "  } // group sub\n} // group obs\n}\n";

// Fixture that gives each test its own freshly built copy of the nested file, open for reading as
// `ncid`. Since the three variables called t hold 1, 3 and 7, the value read back shows which of
// them a path reached.
class VariablePaths : public ::testing::Test {
protected:
    void SetUp() override
    {
        const std::string cdl = dir.file("nested.cdl"), nc = dir.file("nested.nc");
        kt::writeFile(cdl, kNested);
        // Groups exist only in the netCDF-4 data model, hence -4: the classic formats could not
        // hold obs and sub.
        const kt::ChildResult made =
            kt::runCommand(std::string(kt::ncgen) + " -4 -o " + kt::shellQuote(nc) + " " + kt::shellQuote(cdl));
        // A fatal failure here returns before nc_open, and GoogleTest then skips the test body but
        // still runs TearDown.
        ASSERT_EQ(made.status, 0) << made.err;
        ASSERT_EQ(nc_open(nc.c_str(), NC_NOWRITE, &ncid), NC_NOERR);
    }
    void TearDown() override
    {
        // `ncid` is still -1 when ncgen failed, and there is then nothing to close.
        if (ncid >= 0) nc_close(ncid);
    }

    // The value of the variable that `path` finds from `group`, checking its reported path.
    int valueAt(int group, const std::string &path, const std::string &fullPath)
    {
        const kelvane::VariableRef found = kelvane::findVariable(group, path);
        EXPECT_EQ(found.path, fullPath) << path;
        // No variable in the file holds -1, so a failed read also fails the caller's comparison.
        // There is room for one int only, which is enough because every variable in kNested is a
        // scalar; one with dimensions would write past it.
        int value = -1;
        EXPECT_EQ(nc_get_var_int(found.grpid, found.varid, &value), NC_NOERR) << path;
        return value;
    }

    // The full name of the group that `path` finds.
    std::string groupAt(const std::string &path)
    {
        const int group = kelvane::findGroup(ncid, path);
        // Asked twice: the first call passes no buffer and gets only the length, so that the
        // string has its full size before the second call fills it.
        size_t length = 0;
        EXPECT_EQ(nc_inq_grpname_full(group, &length, nullptr), NC_NOERR);
        std::string name(length, '\0');
        nc_inq_grpname_full(group, nullptr, &name[0]);
        return name;
    }

    kt::TempDir dir;
    int ncid = -1;
};

// The reported path starts with "/" whether or not the path asked for did: "obs/t" and "/obs/t"
// both come back as "/obs/t".
TEST_F(VariablePaths, PathsFindTheirVariable)
{
    const struct {
        const char *path, *fullPath;
        int value;
    } cases[] = {
        {"t", "/t", 1},         {"/t", "/t", 1},         {"obs/t", "/obs/t", 3},         {"/obs/t", "/obs/t", 3},
        {"obs/u", "/obs/u", 5}, {"/obs/u", "/obs/u", 5}, {"obs/sub/t", "/obs/sub/t", 7},
    };
    for (const auto &c : cases) EXPECT_EQ(valueAt(ncid, c.path, c.fullPath), c.value) << c.path;
}

// A leading "/" means the group passed in, not the root of the file: from obs, "/t" gives 3, where
// the root's t would give 1. The reported path is relative in the same way, "/sub/t" and not
// "/obs/sub/t".
TEST_F(VariablePaths, PathsAreReadFromTheGroupGiven)
{
    const int obs = kelvane::findGroup(ncid, "obs");
    EXPECT_EQ(valueAt(obs, "t", "/t"), 3);
    EXPECT_EQ(valueAt(obs, "/t", "/t"), 3);
    EXPECT_EQ(valueAt(obs, "sub/t", "/sub/t"), 7);
}

TEST_F(VariablePaths, PathsThatFindNoVariable)
{
    // Messages about a missing variable or group leave out the leading "/", so "u" and "/u" share
    // one text. NoGroup names the path up to the group that failed: "obs/t/x" stops at obs/t,
    // because t is a variable there and not a group.
    const struct {
        // A std::string, unlike the other tables, so that one row can carry a NUL: its explicit
        // length of 7 counts o, b, s, /, t, the NUL and x, where a plain literal would end at
        // "obs/t".
        std::string path;
        Fault fault;
        std::string message;
    } cases[] = {
        {"", Fault::Malformed, "no variable at the path \"\": it is empty"},
        {"/", Fault::Malformed, "no variable at the path \"/\": it names no variable"},
        {"obs//t", Fault::Malformed, "no variable at the path \"obs//t\": it has an empty name (a doubled \"/\")"},
        {"//obs/t", Fault::Malformed, "no variable at the path \"//obs/t\": it has an empty name (a doubled \"/\")"},
        {"obs/t/", Fault::Malformed,
         "no variable at the path \"obs/t/\": it ends with \"/\" (a variable path ends with a name)"},
        {"obs/", Fault::Malformed,
         "no variable at the path \"obs/\": it ends with \"/\" (a variable path ends with a name)"},
        {std::string("obs/t\0x", 7), Fault::Malformed, "no variable at a path holding a NUL character"},
        {"u", Fault::NoVariable, "no variable u"}, // a name is looked for in the group given only
        {"/u", Fault::NoVariable, "no variable u"},
        {"T", Fault::NoVariable, "no variable T"},
        {"obs", Fault::NoVariable, "no variable obs: obs is a group"},
        {"obs/sub", Fault::NoVariable, "no variable obs/sub: obs/sub is a group"},
        {"nosuch/t", Fault::NoGroup, "no group nosuch (for variable nosuch/t)"},
        {"/obs/nosuch/t", Fault::NoGroup, "no group obs/nosuch (for variable obs/nosuch/t)"},
        {"obs/t/x", Fault::NoGroup, "no group obs/t (for variable obs/t/x)"},
        {"./t", Fault::NoGroup, "no group . (for variable ./t)"},
    };
    for (const auto &c : cases) {
        try {
            kelvane::findVariable(ncid, c.path);
            // Reached only when nothing was thrown; without it a path wrongly found would pass
            // unnoticed.
            ADD_FAILURE() << c.path << ": found";
        } catch (const kelvane::VariablePathError &e) {
            EXPECT_EQ(e.fault(), c.fault) << c.path;
            EXPECT_EQ(std::string(e.what()), c.message) << c.path;
        }
    }
}

// Group paths are looser than variable paths: an empty path or a lone "/" is the starting group
// itself, and one trailing "/" is accepted.
TEST_F(VariablePaths, GroupPaths)
{
    for (const char *root : {"", "/"}) EXPECT_EQ(groupAt(root), "/") << root;
    for (const char *obs : {"obs", "/obs", "obs/", "/obs/"}) EXPECT_EQ(groupAt(obs), "/obs") << obs;
    EXPECT_EQ(groupAt("obs/sub/"), "/obs/sub");
    // A doubled "/" is still refused, even as the whole path. For "obs/nosuch/sub" the message
    // ends at obs/nosuch, the first group that is missing, and does not mention sub.
    const struct {
        const char *path;
        Fault fault;
        const char *message;
    } refused[] = {
        {"obs//sub", Fault::Malformed, "no group at the path \"obs//sub\": it has an empty name (a doubled \"/\")"},
        {"//", Fault::Malformed, "no group at the path \"//\": it has an empty name (a doubled \"/\")"},
        {"nosuch", Fault::NoGroup, "no group nosuch"},
        {"obs/nosuch/sub", Fault::NoGroup, "no group obs/nosuch"},
    };
    for (const auto &c : refused) {
        try {
            kelvane::findGroup(ncid, c.path);
            ADD_FAILURE() << c.path << ": found";
        } catch (const kelvane::VariablePathError &e) {
            EXPECT_EQ(e.fault(), c.fault) << c.path;
            // Both sides are C strings here, so one is wrapped in std::string to compare the text
            // and not the pointers.
            EXPECT_EQ(std::string(e.what()), c.message) << c.path;
        }
    }
}

// Parsing works on the text alone, so this needs no file and no fixture. The group part comes back
// without its leading "/", and is empty when the path is just a name: "/a/b/v" splits into "a/b"
// and "v".
TEST(VariablePathParts, SplitsTheGroupFromTheName)
{
    const struct {
        const char *path, *group, *name;
    } cases[] = {{"v", "", "v"}, {"/v", "", "v"}, {"a/b/v", "a/b", "v"}, {"/a/b/v", "a/b", "v"}};
    for (const auto &c : cases) {
        const kelvane::VariablePath parts = kelvane::parseVariablePath(c.path);
        EXPECT_EQ(parts.group, c.group) << c.path;
        EXPECT_EQ(parts.name, c.name) << c.path;
    }
    // The trailing "/" is already refused while parsing, before any group is looked up.
    EXPECT_EQ(kt::messageOf<kelvane::VariablePathError>([] { kelvane::parseVariablePath("a/"); }),
              "no variable at the path \"a/\": it ends with \"/\" (a variable path ends with a name)");
}

} // namespace
