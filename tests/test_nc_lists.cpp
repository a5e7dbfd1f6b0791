// The two-call inquiries of netCDF (count, then fill) as the library makes them: the answers
// of a small tree, what is empty, and a failing inquiry that leaves nothing behind.
#include <gtest/gtest.h>

#include "detail/nc_lists.h"
#include "test_support.h"

#include <netcdf.h>

#include <string>
#include <vector>

namespace {

using namespace kelvane::detail;

void ok(int status)
{
    ASSERT_EQ(status, NC_NOERR) << nc_strerror(status);
}

// Root: dimensions x (unlimited) and y, variables a(x), b(y, x) and a scalar; groups g1
// (empty) and g2, which holds group h with its own unlimited dimension z and c(z, y).
class NcListsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ok(nc_create(dir.file("tree.nc").c_str(), NC_NETCDF4 | NC_CLOBBER, &root));
        ok(nc_def_dim(root, "x", NC_UNLIMITED, &x));
        ok(nc_def_dim(root, "y", 3, &y));
        ok(nc_def_var(root, "a", NC_INT, 1, &x, &a));
        const int yx[] = {y, x};
        ok(nc_def_var(root, "b", NC_FLOAT, 2, yx, &b));
        ok(nc_def_var(root, "scalar", NC_DOUBLE, 0, nullptr, &scalar));
        ok(nc_def_grp(root, "g1", &g1));
        ok(nc_def_grp(root, "g2", &g2));
        ok(nc_def_grp(g2, "h", &h));
        ok(nc_def_dim(h, "z", NC_UNLIMITED, &z));
        const int zy[] = {z, y};
        ok(nc_def_var(h, "c", NC_SHORT, 2, zy, &c));
    }
    void TearDown() override { nc_close(root); }

    kt::TempDir dir;
    int root = -1, g1 = -1, g2 = -1, h = -1;
    int x = -1, y = -1, z = -1;
    int a = -1, b = -1, scalar = -1, c = -1;
};

TEST_F(NcListsTest, IdsAreNetcdfsInTheirOrder)
{
    using Inquiry = int (*)(int, std::vector<int> &);
    const struct {
        const char *what;
        Inquiry inquire;
        int group;
        std::vector<int> expected;
    } cases[] = {
        {"children of the root", childGroupIds, root, {g1, g2}},
        {"children of g1", childGroupIds, g1, {}},
        {"children of g2", childGroupIds, g2, {h}},
        {"variables of the root", variableIds, root, {a, b, scalar}},
        {"variables of g1", variableIds, g1, {}},
        // A group's own dimensions only, not those it sees in its parents.
        {"dimensions of the root", dimensionIds, root, {x, y}},
        {"dimensions of h", dimensionIds, h, {z}},
        {"unlimited dimensions of the root", unlimitedDimensionIds, root, {x}},
        {"unlimited dimensions of g2", unlimitedDimensionIds, g2, {}},
        {"unlimited dimensions of h", unlimitedDimensionIds, h, {z}},
    };
    for (const auto &test : cases) {
        SCOPED_TRACE(test.what);
        std::vector<int> ids = {-7};
        EXPECT_EQ(test.inquire(test.group, ids), NC_NOERR);
        EXPECT_EQ(ids, test.expected);
    }
    const struct {
        int group, varid;
        std::vector<int> expected;
    } variables[] = {{root, b, {y, x}}, {root, scalar, {}}, {h, c, {z, y}}};
    for (const auto &test : variables) {
        SCOPED_TRACE(test.varid);
        std::vector<int> ids = {-7};
        EXPECT_EQ(variableDimensionIds(test.group, test.varid, ids), NC_NOERR);
        EXPECT_EQ(ids, test.expected);
    }
}

TEST_F(NcListsTest, FullGroupNames)
{
    std::string name = "left over";
    ok(fullGroupName(root, name));
    EXPECT_EQ(name, "/");
    ok(fullGroupName(h, name));
    EXPECT_EQ(name, "/g2/h");
    EXPECT_EQ(name.size(), 5u);
}

TEST_F(NcListsTest, AFailingInquiryLeavesNothing)
{
    const int badGroup = root + (50 << 16); // no file has this id
    std::vector<int> ids = {7, 8};
    EXPECT_NE(childGroupIds(badGroup, ids), NC_NOERR);
    EXPECT_TRUE(ids.empty());
    ids = {7};
    EXPECT_NE(variableIds(badGroup, ids), NC_NOERR);
    EXPECT_TRUE(ids.empty());
    ids = {7};
    EXPECT_NE(dimensionIds(badGroup, ids), NC_NOERR);
    EXPECT_TRUE(ids.empty());
    ids = {7};
    EXPECT_NE(unlimitedDimensionIds(badGroup, ids), NC_NOERR);
    EXPECT_TRUE(ids.empty());
    ids = {7};
    EXPECT_EQ(variableDimensionIds(root, 99, ids), NC_ENOTVAR);
    EXPECT_TRUE(ids.empty());
    std::string name = "left over";
    EXPECT_NE(fullGroupName(badGroup, name), NC_NOERR);
    EXPECT_TRUE(name.empty());
}

} // namespace
