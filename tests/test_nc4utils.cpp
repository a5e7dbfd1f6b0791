// Tests of the group tree (loading, lookups, reading, releasing) and of its text dump,
// with fixture files made by the netCDF library or by ncgen, and a cross-check of the dump
// against ncdump -h.
#include <kelvane/nc4utils.h>
#include <kelvane/group_dump.h>
#include "test_support.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace {

// ASSERT_EQ returns from the enclosing function, so this fits functions returning void. Inside a
// helper it leaves the helper alone, and the calling test carries on. The inner parentheses keep a
// call's commas within one macro argument.
#define NC_OK(call) ASSERT_EQ(NC_NOERR, (call))

// Writes `cdl` next to `path` and turns it into the netCDF-4 file `path` with ncgen.
void makeWithNcgen(const std::string &path, const std::string &cdl)
{
    kt::writeFile(path + ".cdl", cdl);
    // The nc4 kind is needed because the texts use groups and user-defined types, which the
    // classic formats lack.
    const kt::ChildResult r = kt::runCommand(std::string(kt::ncgen) + " -k nc4 -o " + kt::shellQuote(path) + " " +
                                             kt::shellQuote(path + ".cdl"));
    ASSERT_TRUE(r.exited && r.status == 0) << r.err;
}

// Opens the file read-only, loads its root group into *root and returns the file id.
int openAndLoad(const std::string &path, grp_nc_t *root)
{
    int ncid = -1;
    // EXPECT and not ASSERT, since a fatal assertion cannot be used in a function that returns a
    // value.
    EXPECT_EQ(NC_NOERR, nc_open(path.c_str(), NC_NOWRITE, &ncid));
    // The group id is the input of load_grp_nc, so it has to be set before the call.
    root->grpid = ncid;
    EXPECT_EQ(0, load_grp_nc(root));
    // The caller then has two things to release: the tree with free_grp_nc and the file with
    // nc_close.
    return ncid;
}

// What the dump of the file's root group prints, run in a child process.
kt::ChildResult dumpInChild(const std::string &path)
{
    // The dump writes to standard output and a failure ends the process, so a child lets the
    // caller examine text and status without ending the test program.
    return kt::runInChild([&] {
        grp_nc_t root;
        const int ncid = openAndLoad(path, &root);
        print_grp_nc(root);
        free_grp_nc(&root);
        nc_close(ncid);
    });
}

// Expects the group-by-group dump of the file to print exactly what the whole-tree dump
// printed (`whole`), on the same streams, with the same status.
void expectSameGroupByGroup(const std::string &path, const kt::ChildResult &whole)
{
    const kt::ChildResult r = kt::runInChild([&] {
        int ncid = -1;
        EXPECT_EQ(NC_NOERR, nc_open(path.c_str(), NC_NOWRITE, &ncid));
        // No tree is loaded beforehand here: the function gets the file id alone, which makes it a
        // second route to the same text.
        kelvane::printGroupTree(ncid);
        nc_close(ncid);
    });
    EXPECT_TRUE(r.exited);
    EXPECT_EQ(whole.status, r.status);
    EXPECT_EQ(whole.err, r.err);
    // The comparison is byte for byte, so a change to the layout of one route has to be made in
    // the other too.
    EXPECT_EQ(whole.out, r.out);
}

// Matches the "-E- <source>:<line>: <text>\n" form of the module's failure messages, the
// source being one of the module's (nc4utils.cpp, nc4utils_dump.cpp, ...).
bool isFailureMessage(const std::string &err, const std::string &text)
{
    // The line number may be any digits, so edits to the sources do not break the tests. `text`
    // becomes part of the expression, so callers escape its special characters, as in "error\\.".
    // The match has to cover the whole of `err`, which means a second message would make it fail.
    return std::regex_match(err, std::regex("-E- [^:]*nc4utils(_[a-z]+)?\\.cpp:[0-9]+: " + text + "\n"));
}

// The file of the documented example listing: two root dimensions, three variables with
// attributes, four global attributes (one of a type the dump does not format) and one
// empty child group.
void makeExampleFile(const std::string &path)
{
    int ncid, x, y, temp, count, mask, sub;
    NC_OK(nc_create(path.c_str(), NC_NETCDF4 | NC_CLOBBER, &ncid));
    NC_OK(nc_def_dim(ncid, "x", 3, &x));
    NC_OK(nc_def_dim(ncid, "y", 2, &y));
    // The variable's order is y, x although x is defined first, so the listing must show temp(y,
    // x) under dimensions listed as x, y.
    const int yx[] = {y, x};
    NC_OK(nc_def_var(ncid, "temp", NC_FLOAT, 2, yx, &temp));
    NC_OK(nc_put_att_text(ncid, temp, "units", 1, "K"));
    const float scale = 1.5f;
    NC_OK(nc_put_att_float(ncid, temp, "scale", NC_FLOAT, 1, &scale));
    NC_OK(nc_def_var(ncid, "count", NC_SHORT, 1, &x, &count));
    const short valid[] = {1, -2};
    NC_OK(nc_put_att_short(ncid, count, "valid", NC_SHORT, 2, valid));
    // Zero dimensions make a scalar, for which no id array is needed; the dump prints its name
    // without parentheses.
    NC_OK(nc_def_var(ncid, "mask", NC_UBYTE, 0, nullptr, &mask));
    const unsigned char flag = 255;
    NC_OK(nc_put_att_uchar(ncid, mask, "flag", NC_UBYTE, 1, &flag));
    NC_OK(nc_put_att_text(ncid, NC_GLOBAL, "title", 4, "demo"));
    const int version[] = {7, 8, 9};
    NC_OK(nc_put_att_int(ncid, NC_GLOBAL, "version", NC_INT, 3, version));
    const double ratio = 0.1;
    NC_OK(nc_put_att_double(ncid, NC_GLOBAL, "ratio", NC_DOUBLE, 1, &ratio));
    const long long big[] = {1, 2};
    // The dump has no format for this type, so print_grp_nc shows a placeholder once for each of
    // the two values.
    NC_OK(nc_put_att_longlong(ncid, NC_GLOBAL, "big", NC_INT64, 2, big));
    NC_OK(nc_def_grp(ncid, "sub", &sub));
    // Closing also ends define mode and writes the definitions to disk.
    NC_OK(nc_close(ncid));
}

// A variable with an attribute of each type whose values format_ncval shortens or leaves out,
// and one it prints in full.
void makeFullPrecisionFile(const std::string &path)
{
    int ncid, v;
    NC_OK(nc_create(path.c_str(), NC_NETCDF4 | NC_CLOBBER, &ncid));
    NC_OK(nc_def_var(ncid, "v", NC_INT, 0, nullptr, &v));
    // The first value is 2^-16 and the last is the largest float; six significant digits do not
    // hold either exactly. 1e8 and 0.1 have short texts that come out alike in both modes.
    const float f[] = {1.52587890625e-05f, 1e8f, 0.1f, 3.4028235e38f};
    NC_OK(nc_put_att_float(ncid, v, "f", NC_FLOAT, 4, f));
    // 5e-324 is the smallest positive double: its shortest exact text has one digit, while six
    // digits give 4.94066e-324.
    const double d[] = {1234.5678901, 0.1, 1e-300, 5e-324};
    NC_OK(nc_put_att_double(ncid, v, "d", NC_DOUBLE, 4, d));
    const float nf[] = {NAN, INFINITY, -INFINITY};
    NC_OK(nc_put_att_float(ncid, v, "nf", NC_FLOAT, 3, nf));
    const double nd[] = {NAN, -INFINITY};
    NC_OK(nc_put_att_double(ncid, v, "nd", NC_DOUBLE, 2, nd));
    const long long i64[] = {INT64_MIN, 5};
    NC_OK(nc_put_att_longlong(ncid, v, "i64", NC_INT64, 2, i64));
    const unsigned long long u64 = UINT64_MAX;
    NC_OK(nc_put_att_ulonglong(ncid, v, "u64", NC_UINT64, 1, &u64));
    // The last string is empty and must still be listed as a value. The control characters 0x01
    // and 0x7f have no short escape, so they are expected in octal, as \001 and \177.
    const char *strings[] = {"say \"hi\"", "tab\tand\nnewline\\ \x01 \x7f", ""};
    NC_OK(nc_put_att_string(ncid, v, "s", 3, strings));
    // The 11 characters include one NUL in the middle and two at the end. The exact dump writes
    // the middle one as \000 and drops the last two; the other form stops at the first NUL, after
    // the newline.
    NC_OK(nc_put_att_text(ncid, v, "c", 11, "it's\n\0a\"b\0\0"));
    // A byte is printed in full in either mode, so its line can be part of the text that both
    // expected listings share.
    const signed char b = -1;
    NC_OK(nc_put_att_schar(ncid, v, "b", NC_BYTE, 1, &b));
    // A group attribute as well, so that the number mode is checked outside the variables too.
    NC_OK(nc_put_att_double(ncid, NC_GLOBAL, "ratio", NC_DOUBLE, 1, &d[0]));
    NC_OK(nc_close(ncid));
}

TEST(nc4utils, ExactDumpPrintsEveryValueInFull)
{
    kt::TempDir dir;
    const std::string path = dir.file("full.nc");
    makeFullPrecisionFile(path);
    // One dump of the same file per mode, each in a child of its own, so that the two listings
    // differ by the mode alone.
    const auto dump = [&](kelvane::DumpNumbers numbers) {
        return kt::runInChild([&] {
            int ncid = -1;
            EXPECT_EQ(NC_NOERR, nc_open(path.c_str(), NC_NOWRITE, &ncid));
            kelvane::printGroupTree(ncid, numbers);
            nc_close(ncid);
        });
    };
    // The head and tail hold what does not depend on the mode. The file has no dimensions, so no
    // such heading appears.
    const std::string head = "\ngroup: / {\nvariables:\n\tint v ;\n";
    const std::string tail = "\t\tv:b = -1b ;\n\n// attributes:\n";
    const kt::ChildResult exact = dump(kelvane::DumpNumbers::Exact);
    EXPECT_EQ(exact.status, 0);
    EXPECT_EQ(exact.err, "");
    // Floating-point values are expected in the shortest text that reads back to the same value:
    // 1.5258789e-05 for the float, where 1.52588e-05 would be a different number. Numbers that are
    // not finite take the CDL words, with an f for floats.
    EXPECT_EQ(exact.out, head +
                             "\t\tv:f = 1.5258789e-05f, 1e+08f, 0.1f, 3.4028235e+38f ;\n"
                             "\t\tv:d = 1234.5678901, 0.1, 1e-300, 5e-324 ;\n"
                             "\t\tv:nf = NaNf, Infinityf, -Infinityf ;\n"
                             "\t\tv:nd = NaN, -Infinity ;\n"
                             "\t\tv:i64 = -9223372036854775808LL, 5LL ;\n"
                             "\t\tv:u64 = 18446744073709551615ULL ;\n"
                             "\t\tv:s = \"say \\\"hi\\\"\", \"tab\\tand\\nnewline\\\\ \\001 \\177\", \"\" ;\n"
                             "\t\tv:c = \"it\\'s\\n\\000a\\\"b\" ;\n" +
                             tail + "\t\t:ratio = 1234.5678901 ;\n} // group /\n\n");
    // The same lines as print_grp_nc prints, but the values of these attributes.
    const kt::ChildResult specified = dump(kelvane::DumpNumbers::Specified);
    // Six significant digits here, and for the types without a format the same placeholder as
    // often as there are values: two for i64, one for u64, three for s.
    EXPECT_EQ(specified.out,
              head +
                  "\t\tv:f = 1.52588e-05f, 1e+08f, 0.1f, 3.40282e+38f ;\n"
                  "\t\tv:d = 1234.57, 0.1, 1e-300, 4.94066e-324 ;\n"
                  "\t\tv:nf = nanf, inff, -inff ;\n"
                  "\t\tv:nd = nan, -inf ;\n"
                  "\t\tv:i64 = \tvalue of unknown type 10, nvals 2), \tvalue of unknown type 10, nvals 2) ;\n"
                  "\t\tv:u64 = \tvalue of unknown type 11, nvals 1) ;\n"
                  "\t\tv:s = \tvalue of unknown type 12, nvals 3), \tvalue of unknown type 12, nvals 3), "
                  "\tvalue of unknown type 12, nvals 3) ;\n"
                  "\t\tv:c = \"it's\n\" ;\n" +
                  tail + "\t\t:ratio = 1234.57 ;\n} // group /\n\n");
    // Integers, strings, text and the numbers that are not finite as ncdump lists them.
    const std::string cdl = kt::runCommand(std::string(kt::ncdump) + " -h " + kt::shellQuote(path)).out;
    // The line of v:s starts with a space in the search text because ncdump puts the word string
    // before the name; the other lines have a tab there. The finite f and d values are not
    // searched for.
    for (const char *line : {"\tv:i64 = -9223372036854775808LL, 5LL ;\n", "\tv:u64 = 18446744073709551615ULL ;\n",
                             " v:s = \"say \\\"hi\\\"\", \"tab\\tand\\nnewline\\\\ \\001 \\177\", \"\" ;\n",
                             "\tv:c = \"it\\'s\\n\\000a\\\"b\" ;\n", "\tv:nf = NaNf, Infinityf, -Infinityf ;\n",
                             "\tv:nd = NaN, -Infinity ;\n"})
        EXPECT_NE(cdl.find(line), std::string::npos) << line << "\n" << cdl;
}

TEST(nc4utils, DumpReproducesTheExampleListing)
{
    kt::TempDir dir;
    const std::string path = dir.file("example.nc");
    makeExampleFile(path);
    const kt::ChildResult r = dumpInChild(path);
    EXPECT_TRUE(r.exited);
    EXPECT_EQ(0, r.status);
    EXPECT_EQ("", r.err);
    // The attributes keep the order in which they were put, and the suffix gives the type: f for
    // float, s for short, UB for an unsigned byte, none for int and double. The group sub is
    // empty, so it has no headings between its braces.
    EXPECT_EQ("\n"
              "group: / {\n"
              "dimensions:\n"
              "\tx = 3 ;\n"
              "\ty = 2 ;\n"
              "variables:\n"
              "\tfloat temp(y, x) ;\n"
              "\t\ttemp:units = \"K\" ;\n"
              "\t\ttemp:scale = 1.5f ;\n"
              "\tshort count(x) ;\n"
              "\t\tcount:valid = 1s, -2s ;\n"
              "\tubyte mask ;\n"
              "\t\tmask:flag = 255UB ;\n"
              "\n"
              "// attributes:\n"
              "\t\t:title = \"demo\" ;\n"
              "\t\t:version = 7, 8, 9 ;\n"
              "\t\t:ratio = 0.1 ;\n"
              "\t\t:big = \tvalue of unknown type 10, nvals 2), \tvalue of unknown type 10, nvals 2) ;\n"
              "\n"
              "group: sub {\n"
              "} // group sub\n"
              "\n"
              "} // group /\n"
              "\n",
              r.out);
    // The first result is passed on, so the second route is held to the text just checked here and
    // not to a copy of it.
    expectSameGroupByGroup(path, r);
}

// Empty groups, skipped empty attributes, unescaped text, three dimensions, a user-defined
// type, a child group that defines its own dimension beside its parent's.
TEST(nc4utils, DumpOfEdgeCases)
{
    kt::TempDir dir;
    const std::string path = dir.file("edges.nc");
    // The variable v in child uses the root's a and its own d, so the dump must find dimension
    // names in the parent as well.
    makeWithNcgen(path, "netcdf edges {\n"
                        "types:\n"
                        "  int(*) ragged ;\n"
                        "dimensions:\n"
                        "  a = 2 ; b = 3 ; c = 4 ;\n"
                        "variables:\n"
                        "  double cube(a, b, c) ;\n"
                        "    cube:big = 100000000.f ;\n"
                        "    cube:half = 0.5 ;\n"
                        "  ragged r(a) ;\n"
                        "  :quoted = \"say \\\"hi\\\"\\nnext\" ;\n"
                        "group: child {\n"
                        "  dimensions:\n"
                        "    d = 5 ;\n"
                        "  variables:\n"
                        "    byte v(a, d) ;\n"
                        "  group: leaf {\n"
                        "  }\n"
                        "}\n"
                        "}\n");
    // ncgen stores "" as one NUL character; a text of no values needs the library.
    int ncid, cube;
    // Opened for writing, because the two empty attributes are added to the file ncgen made.
    NC_OK(nc_open(path.c_str(), NC_WRITE, &ncid));
    NC_OK(nc_inq_varid(ncid, "cube", &cube));
    NC_OK(nc_put_att_text(ncid, cube, "empty", 0, ""));
    // The count is zero, so no value is read; the variable just supplies a valid pointer.
    const int unused = 0;
    NC_OK(nc_put_att_int(ncid, NC_GLOBAL, "none", NC_INT, 0, &unused));
    NC_OK(nc_close(ncid));

    const kt::ChildResult r = dumpInChild(path);
    EXPECT_EQ(0, r.status);
    EXPECT_EQ("", r.err);
    // Neither cube:empty nor :none appears. The quotes and the newline of :quoted come out raw,
    // and the type ragged is named by its variable but not listed. A group without attributes has
    // no attributes heading, as child shows.
    EXPECT_EQ("\n"
              "group: / {\n"
              "dimensions:\n"
              "\ta = 2 ;\n"
              "\tb = 3 ;\n"
              "\tc = 4 ;\n"
              "variables:\n"
              "\tdouble cube(a, b, c) ;\n"
              "\t\tcube:big = 1e+08f ;\n"
              "\t\tcube:half = 0.5 ;\n"
              "\tragged r(a) ;\n"
              "\n"
              "// attributes:\n"
              "\t\t:quoted = \"say \"hi\"\nnext\" ;\n"
              "\n"
              "group: child {\n"
              "dimensions:\n"
              "\td = 5 ;\n"
              "variables:\n"
              "\tbyte v(a, d) ;\n"
              "\n"
              "group: leaf {\n"
              "} // group leaf\n"
              "\n"
              "} // group child\n"
              "\n"
              "} // group /\n"
              "\n",
              r.out);
    expectSameGroupByGroup(path, r);
}

TEST(nc4utils, LoadsRecordsInNetcdfOrder)
{
    kt::TempDir dir;
    const std::string path = dir.file("records.nc");
    makeWithNcgen(path, "netcdf records {\n"
                        "dimensions:\n"
                        "  row = 3 ; col = 4 ;\n"
                        "variables:\n"
                        "  float grid(row, col) ;\n"
                        "    grid:label = \"abc\" ;\n"
                        "    grid:steps = 1s, -2s, 300s ;\n"
                        "  int scalar ;\n"
                        "  :g = 2.5 ;\n"
                        "data:\n"
                        "  grid = 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11 ;\n"
                        "  scalar = 42 ;\n"
                        "group: first {\n"
                        "  dimensions:\n"
                        "    own = 2 ;\n"
                        "  variables:\n"
                        "    int v(own, col) ;\n"
                        "  group: deeper {\n"
                        "  }\n"
                        "}\n"
                        "group: second {\n"
                        "}\n"
                        "}\n");
    grp_nc_t root;
    const int ncid = openAndLoad(path, &root);

    // Loading must leave the id it was given in place, since the variables copy it and later reads
    // depend on it.
    EXPECT_EQ(ncid, root.grpid);
    EXPECT_STREQ("/", root.name);
    ASSERT_EQ(2, root.ndims);
    EXPECT_STREQ("row", root.dims[0].name);
    EXPECT_EQ(3u, root.dims[0].len);
    EXPECT_STREQ("col", root.dims[1].name);
    EXPECT_EQ(4u, root.dims[1].len);
    ASSERT_EQ(1, root.natts);
    EXPECT_STREQ("g", root.atts[0].name);
    EXPECT_EQ(NC_DOUBLE, root.atts[0].type);
    EXPECT_EQ(2.5, *static_cast<double *>(root.atts[0].data));

    ASSERT_EQ(2, root.nvars);
    var_nc_t &grid = root.vars[0];
    EXPECT_STREQ("grid", grid.name);
    EXPECT_EQ(ncid, grid.grpid);
    EXPECT_EQ(NC_FLOAT, grid.type);
    ASSERT_EQ(2, grid.ndims);
    EXPECT_STREQ("row", grid.dims[0].name);
    EXPECT_STREQ("col", grid.dims[1].name);
    // The ids follow the order of definition: row is 0 and col is 1.
    EXPECT_EQ(root.vars[0].dimids[1], 1);
    // Loading the tree brings in the attributes' values but not the variables' data; that comes
    // with readall_var.
    EXPECT_EQ(nullptr, grid.data);
    ASSERT_EQ(2, grid.natts);
    const att_nc_t &label = grid.atts[0];
    EXPECT_STREQ("label", label.name);
    EXPECT_EQ(NC_CHAR, label.type);
    EXPECT_EQ(3u, label.nvals);
    // Four bytes are compared although nvals is 3: the terminator is stored but not counted, so
    // code that copies the text by nvals has to add its own.
    EXPECT_EQ(0, std::memcmp(label.data, "abc", 4)); // the NUL after the text included
    const att_nc_t &steps = grid.atts[1];
    EXPECT_EQ(NC_SHORT, steps.type);
    ASSERT_EQ(3u, steps.nvals);
    const short *s = static_cast<short *>(steps.data);
    EXPECT_EQ(1, s[0]);
    EXPECT_EQ(-2, s[1]);
    EXPECT_EQ(300, s[2]);

    EXPECT_EQ(0, readall_var(&grid));
    ASSERT_NE(nullptr, grid.data);
    // The last dimension varies fastest, so the 3 by 4 values arrive in the order in which the
    // text lists them, 0 to 11.
    for (int i = 0; i < 12; ++i) EXPECT_EQ(float(i), static_cast<float *>(grid.data)[i]);

    var_nc_t &scalar = root.vars[1];
    EXPECT_EQ(0, scalar.ndims);
    EXPECT_EQ(nullptr, scalar.dims);
    EXPECT_EQ(0, scalar.natts);
    EXPECT_EQ(nullptr, scalar.atts);
    // For a scalar the call succeeds and data stays null, though the file holds 42. Callers
    // therefore have to test the pointer and not just the status.
    EXPECT_EQ(0, readall_var(&scalar));
    EXPECT_EQ(nullptr, scalar.data);

    ASSERT_EQ(2, root.ngrps);
    // These references point into the tree and end with it, so they must not be used after
    // free_grp_nc.
    const grp_nc_t &first = root.grps[0];
    EXPECT_STREQ("first", first.name);
    ASSERT_EQ(1, first.ndims); // its own dimension only, not those of the root
    EXPECT_STREQ("own", first.dims[0].name);
    EXPECT_EQ(2u, first.dims[0].len);
    ASSERT_EQ(1, first.nvars);
    EXPECT_STREQ("col", first.vars[0].dims[1].name); // a parent's dimension, by name
    ASSERT_EQ(1, first.ngrps);
    const grp_nc_t &deeper = first.grps[0];
    EXPECT_STREQ("deeper", deeper.name);
    const grp_nc_t &second = root.grps[1];
    EXPECT_STREQ("second", second.name);
    // A count of zero goes with a null pointer in all four lists, which is why either can be
    // tested for an empty list.
    for (const grp_nc_t *leaf : {&deeper, &second}) {
        EXPECT_EQ(0, leaf->ndims);
        EXPECT_EQ(nullptr, leaf->dims);
        EXPECT_EQ(0, leaf->natts);
        EXPECT_EQ(nullptr, leaf->atts);
        EXPECT_EQ(0, leaf->nvars);
        EXPECT_EQ(nullptr, leaf->vars);
        EXPECT_EQ(0, leaf->ngrps);
        EXPECT_EQ(nullptr, leaf->grps);
    }

    free_grp_nc(&root);
    // The pointer and the count are reset and not just released; this is what makes a second
    // release and a new load of the same record possible.
    EXPECT_EQ(nullptr, root.grps);
    EXPECT_EQ(0, root.ngrps);
    free_grp_nc(&root); // an emptied record releases nothing more

    // The record can be loaded again.
    root.grpid = ncid;
    // The record needs nothing but its group id for this load; its lists are empty after the
    // release above.
    EXPECT_EQ(0, load_grp_nc(&root));
    EXPECT_EQ(2, root.ngrps);
    free_grp_nc(&root);
    NC_OK(nc_close(ncid));
}

TEST(nc4utils, TheSingleLoadsMatchTheTree)
{
    kt::TempDir dir;
    const std::string path = dir.file("single.nc");
    makeWithNcgen(path, "netcdf single {\n"
                        "dimensions:\n"
                        "  t = 2 ;\n"
                        "variables:\n"
                        "  int v(t) ;\n"
                        "    v:a = 1 ;\n"
                        "    v:b = \"xy\" ;\n"
                        "  :g = 3b ;\n"
                        "group: kid {\n"
                        "}\n"
                        "}\n");
    int ncid, kid;
    NC_OK(nc_open(path.c_str(), NC_NOWRITE, &ncid));
    NC_OK(nc_inq_grp_ncid(ncid, "kid", &kid));

    // The functions return a list without its length, so a caller has to know the count from
    // elsewhere; here it follows from the text above.
    dim_nc_t *dims = load_grpdims(ncid);
    ASSERT_NE(nullptr, dims);
    EXPECT_STREQ("t", dims[0].name);
    // Dimensions own nothing that needs a count, so the pointer is enough; the releases of
    // attributes and variables take the number of records as well.
    free_dims_nc(dims);
    // A group with nothing to load gives null, which is a normal result here and not a failure.
    EXPECT_EQ(nullptr, load_grpdims(kid));

    att_nc_t *global = load_atts_nc(ncid, NC_GLOBAL);
    ASSERT_NE(nullptr, global);
    EXPECT_STREQ("g", global[0].name);
    EXPECT_EQ(NC_BYTE, global[0].type);
    EXPECT_EQ(3, *static_cast<signed char *>(global[0].data));
    free_atts_nc(global, 1);
    // v is the first variable of the file, so its id is 0; NC_GLOBAL above selects the group's own
    // attributes.
    att_nc_t *atts = load_atts_nc(ncid, 0);
    ASSERT_NE(nullptr, atts);
    EXPECT_STREQ("a", atts[0].name);
    // Reading this as a C string relies on the terminator that loading adds after the two
    // characters.
    EXPECT_STREQ("xy", static_cast<char *>(atts[1].data));
    free_atts_nc(atts, 2);
    EXPECT_EQ(nullptr, load_atts_nc(kid, NC_GLOBAL));

    var_nc_t *vars = load_vars_nc(ncid);
    ASSERT_NE(nullptr, vars);
    EXPECT_STREQ("v", vars[0].name);
    EXPECT_EQ(2, vars[0].natts);
    EXPECT_EQ(0, readall_var(&vars[0]));
    // The count must equal the number of variables loaded, here one; the attributes and the data
    // that readall_var added belong to the record.
    free_vars_nc(vars, 1);
    EXPECT_EQ(nullptr, load_vars_nc(kid));
    NC_OK(nc_close(ncid));
}

TEST(nc4utils, ReleasingNothingIsHarmless)
{
    free_dims_nc(nullptr);
    // The count is not zero on purpose: a null list must be recognised before the count is used to
    // walk it.
    free_atts_nc(nullptr, 5);
    free_vars_nc(nullptr, 2);
    free_grp_nc(nullptr);
}

// String and variable-length values own their content: it survives closing the file and
// is released with the tree (the sanitizer build checks that nothing leaks).
TEST(nc4utils, StringAndVariableLengthValuesAreOwnedByTheTree)
{
    kt::TempDir dir;
    const std::string path = dir.file("strings.nc");
    makeWithNcgen(path, "netcdf strings {\n"
                        "types:\n"
                        "  short(*) ragged ;\n"
                        "  compound pair { int n ; string label ; } ;\n"
                        "dimensions:\n"
                        "  n = 2 ;\n"
                        "variables:\n"
                        "  string names(n) ;\n"
                        "    string names:aliases = \"first\", \"second one\" ;\n"
                        "  ragged rows(n) ;\n"
                        "  pair pairs(n) ;\n"
                        "  ragged :lengths = {1s, 2s, 3s}, {4s} ;\n"
                        "data:\n"
                        "  names = \"alpha\", \"beta\" ;\n"
                        "  rows = {7s}, {8s, 9s} ;\n"
                        "  pairs = {1, \"one\"}, {2, \"two\"} ;\n"
                        "}\n");
    grp_nc_t root;
    const int ncid = openAndLoad(path, &root);
    ASSERT_EQ(3, root.nvars);
    // All the data is read before the file is closed, because readall_var needs the open file.
    for (int i = 0; i < root.nvars; ++i) EXPECT_EQ(0, readall_var(&root.vars[i]));
    // From here on there is no file behind the ids, so the checks and the release below can use
    // nothing but what the tree holds.
    NC_OK(nc_close(ncid));

    const att_nc_t &aliases = root.vars[0].atts[0];
    EXPECT_EQ(NC_STRING, aliases.type);
    ASSERT_EQ(2u, aliases.nvals);
    // A string attribute is an array of pointers with one separately allocated text per value,
    // unlike a character attribute, which is one block.
    EXPECT_STREQ("first", static_cast<char **>(aliases.data)[0]);
    EXPECT_STREQ("second one", static_cast<char **>(aliases.data)[1]);

    char **names = static_cast<char **>(root.vars[0].data);
    EXPECT_STREQ("alpha", names[0]);
    EXPECT_STREQ("beta", names[1]);

    // Each row is a length and a pointer to its own block, so rows of different lengths sit side
    // by side: {7} has length 1 and {8, 9} length 2.
    const nc_vlen_t *rows = static_cast<nc_vlen_t *>(root.vars[1].data);
    ASSERT_EQ(1u, rows[0].len);
    EXPECT_EQ(7, static_cast<short *>(rows[0].p)[0]);
    ASSERT_EQ(2u, rows[1].len);
    EXPECT_EQ(9, static_cast<short *>(rows[1].p)[1]);

    // This mirrors the compound type pair of the file: members in the same order, an int and then
    // a pointer to the text. The cast below is valid just as long as both layouts agree.
    struct Pair {
        int n;
        char *label;
    };
    const Pair *pairs = static_cast<Pair *>(root.vars[2].data);
    EXPECT_EQ(2, pairs[1].n);
    EXPECT_STREQ("two", pairs[1].label);

    const att_nc_t &lengths = root.atts[0];
    ASSERT_EQ(2u, lengths.nvals);
    const nc_vlen_t *l = static_cast<nc_vlen_t *>(lengths.data);
    ASSERT_EQ(3u, l[0].len);
    EXPECT_EQ(3, static_cast<short *>(l[0].p)[2]);
    // The file is already closed, so releasing strings and variable-length rows has to work
    // without a valid file id.
    free_grp_nc(&root);
}

// Values of every fixed-size numeric type, written by netCDF4-python, come back byte for
// byte as numpy holds them.
TEST(nc4utils, LoadsAndReadsTheValuesPythonWrote)
{
    kt::TempDir dir;
    const std::string path = dir.file("typed.nc");
    // The script gets the netCDF file's path and the directory where it leaves the raw bytes of
    // the values, one file per variable and one per range attribute.
    const kt::ChildResult made = kt::runCommand(std::string(kt::python3) + " " +
                                                kt::shellQuote(KT_SOURCE_DIR "/python/nc4utils_typed_file.py") +
                                                " " + kt::shellQuote(path) + " " + kt::shellQuote(dir.path()));
    ASSERT_EQ(0, made.status) << made.err;
    grp_nc_t root;
    const int ncid = openAndLoad(path, &root);
    // The numpy codes give the kind and the size in bytes: u2 is an unsigned two-byte integer, f8
    // a double. Each code forms a variable's name, such as v_u2.
    const char *types[] = {"i1", "u1", "i2", "u2", "i4", "u4", "i8", "u8", "f4", "f8"};
    for (const char *code : types) {
        const std::string name = std::string("v_") + code;
        var_nc_t *var = find_var_byname_nc(name.c_str(), "typed", root);
        // Fatal, because the next line hands the pointer to readall_var, which ends the process on
        // null.
        ASSERT_NE(nullptr, var) << name;
        ASSERT_EQ(0, readall_var(var));
        size_t size = 0;
        NC_OK(nc_inq_type(ncid, var->type, nullptr, &size));
        const std::string values = kt::readFile(dir.file(name + ".bin"));
        // The length is checked before the bytes: 15 values of the type's size, so 120 bytes for
        // f8. A short or missing file would otherwise compare fewer bytes and pass.
        ASSERT_EQ(values.size(), 15 * size) << name;
        EXPECT_EQ(0, std::memcmp(values.data(), var->data, values.size())) << name;

        ASSERT_EQ(1, var->natts) << name;
        const std::string range = kt::readFile(dir.file(name + "@range.bin"));
        EXPECT_STREQ("range", var->atts[0].name);
        // The attribute must keep the variable's type, or its bytes could not match those numpy
        // wrote.
        EXPECT_EQ(var->type, var->atts[0].type);
        ASSERT_EQ(3u, var->atts[0].nvals);
        EXPECT_EQ(0, std::memcmp(range.data(), var->atts[0].data, range.size())) << name;
    }
    free_grp_nc(&root);
    NC_OK(nc_close(ncid));
}

TEST(nc4utils, ReadallVarReadsTheLoadedExtentAfterTheFileGrew)
{
    kt::TempDir dir;
    const std::string path = dir.file("grow.nc");
    int ncid, t, x, v;
    NC_OK(nc_create(path.c_str(), NC_NETCDF4 | NC_CLOBBER, &ncid));
    // An unlimited dimension has no length of its own; it grows with the rows written, so t is 0
    // until the first write.
    NC_OK(nc_def_dim(ncid, "t", NC_UNLIMITED, &t));
    NC_OK(nc_def_dim(ncid, "x", 2, &x));
    const int tx[] = {t, x};
    NC_OK(nc_def_var(ncid, "v", NC_INT, 2, tx, &v));
    const int first[] = {1, 2, 3, 4};
    const size_t start0[] = {0, 0}, two[] = {2, 2};
    // Two rows of two values bring t to 2. The netCDF-4 format leaves define mode by itself at
    // this write.
    NC_OK(nc_put_vara_int(ncid, v, start0, two, first));

    grp_nc_t root;
    root.grpid = ncid;
    load_grp_nc(&root);
    // This is the length that the record keeps from now on, whatever is written to the file later.
    ASSERT_EQ(2u, root.dims[0].len);

    const int more[] = {5, 6, 7, 8, 9, 10};
    const size_t start2[] = {2, 0}, three[] = {3, 2};
    // Starting at row 2, three more rows are written, which brings t in the file to 5 while the
    // loaded record still says 2.
    NC_OK(nc_put_vara_int(ncid, v, start2, three, more));
    size_t now = 0;
    NC_OK(nc_inq_dimlen(ncid, t, &now));
    ASSERT_EQ(5u, now);

    // The loaded lengths call for 2 * 2 = 4 values. Reading the current extent would bring 10 into
    // a buffer sized for 4, so both the size and the read have to use the record's lengths.
    EXPECT_EQ(0, readall_var(&root.vars[0]));
    const int *data = static_cast<int *>(root.vars[0].data);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(first[i], data[i]);
    // A second read replaces the first buffer.
    EXPECT_EQ(0, readall_var(&root.vars[0]));
    free_grp_nc(&root);
    NC_OK(nc_close(ncid));
}

// One search list with its result. The status is written as the dimension lookup reports it, and
// the test translates it for the variable lookup.
struct FindCase {
    const char *what;
    std::vector<const char *> names; // without the terminating null
    int status;
    const char *found; // the name whose id is expected, or null for "left unchanged"
};

// googletest finds this by overload and shows the case's name in a failure message in place of the
// bytes of the struct.
void PrintTo(const FindCase &c, std::ostream *os)
{
    *os << c.what;
}

class FindIdTest : public ::testing::TestWithParam<FindCase> {};

TEST_P(FindIdTest, TriesTheNamesInOrder)
{
    kt::TempDir dir;
    const std::string path = dir.file("find.nc");
    // The name other comes first in the file, so latitude has id 1 in both lists. A lookup that
    // gave 0 by default could not pass for the right answer.
    makeWithNcgen(path, "netcdf find {\n"
                        "dimensions:\n"
                        "  other = 1 ; latitude = 5 ;\n"
                        "variables:\n"
                        "  int other(other) ;\n"
                        "  float latitude(latitude) ;\n"
                        "}\n");
    int ncid;
    NC_OK(nc_open(path.c_str(), NC_NOWRITE, &ncid));
    std::vector<const char *> names = GetParam().names;
    // The lookups walk the list up to a null pointer, so it has to be added after the last name;
    // for the empty list it is the sole element.
    names.push_back(nullptr);

    // -7 is not an id netCDF gives out, so it shows whether a failed search wrote to its output.
    int dimid = -7, varid = -7;
    const int dimStatus = find_dimid_nc(ncid, &dimid, names.data());
    const int varStatus = find_varid_nc(ncid, &varid, names.data());
    if (GetParam().found) {
        int expectDim, expectVar;
        // The expected ids come from the library, so the cases name what they look for and need no
        // numbers.
        NC_OK(nc_inq_dimid(ncid, GetParam().found, &expectDim));
        NC_OK(nc_inq_varid(ncid, GetParam().found, &expectVar));
        EXPECT_EQ(0, dimStatus);
        EXPECT_EQ(0, varStatus);
        EXPECT_EQ(expectDim, dimid);
        EXPECT_EQ(expectVar, varid);
    } else {
        EXPECT_EQ(GetParam().status, dimStatus);
        // The same miss has a different code in each lookup: NC_EBADDIM for a dimension and
        // NC_ENOTVAR for a variable.
        EXPECT_EQ(GetParam().status == NC_EBADDIM ? NC_ENOTVAR : GetParam().status, varStatus);
        EXPECT_EQ(-7, dimid);
        EXPECT_EQ(-7, varid);
    }
    NC_OK(nc_close(ncid));
}

// In first_name both names exist and other has the lower id, yet latitude is expected because it
// comes first in the list. In none_found, Latitude with a capital does not match. The names become
// part of the test names, so they must be unique and consist of letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(nc4utils, FindIdTest,
                         ::testing::Values(FindCase{"second_name", {"lat", "latitude"}, 0, "latitude"},
                                           FindCase{"first_name", {"latitude", "other"}, 0, "latitude"},
                                           FindCase{"none_found", {"Latitude", "lat"}, NC_EBADDIM, nullptr},
                                           FindCase{"empty_list", {}, NC_EBADDIM, nullptr}),
                         [](const auto &info) { return std::string(info.param.what); });

TEST(nc4utils, FindVarBynameSearchesTheFirstMatchingChildOnly)
{
    kt::TempDir dir;
    const std::string path = dir.file("byname.nc");
    makeWithNcgen(path, "netcdf byname {\n"
                        "variables:\n"
                        "  int top ;\n"
                        "group: a {\n"
                        "  variables:\n"
                        "    int x ; int y ;\n"
                        "  group: inner {\n"
                        "    variables:\n"
                        "      int deep ;\n"
                        "  }\n"
                        "}\n"
                        "group: empty {\n"
                        "}\n"
                        "}\n");
    grp_nc_t root;
    const int ncid = openAndLoad(path, &root);
    // The expected values are addresses inside the loaded tree, so the table can be built only
    // after loading and is void after the release. Comparing addresses also shows that a lookup
    // returns the record itself and not a copy.
    const struct {
        const char *var, *grp;
        const var_nc_t *expected;
    } cases[] = {
        {"y", "a", &root.grps[0].vars[1]},
        {"x", "a", &root.grps[0].vars[0]},
        {"X", "a", nullptr}, // names compare exactly
        {"y", "A", nullptr},
        {"deep", "a", nullptr}, // grandchild variables are not searched
        {"deep", "inner", nullptr},
        {"top", "/", nullptr},   // nor the group's own
        {"x", "empty", nullptr}, // a child without variables
        {"x", "nowhere", nullptr},
    };
    // A miss gives null, whether the group or the variable is the part that was not found.
    for (const auto &c : cases)
        EXPECT_EQ(c.expected, find_var_byname_nc(c.var, c.grp, root)) << c.var << " in " << c.grp;
    free_grp_nc(&root);
    NC_OK(nc_close(ncid));
}

// A format case keeps its values as raw bytes, so that one table can hold all the types; nvals
// counts values and not bytes.
struct FormatCase {
    const char *what;
    nc_type type;
    std::vector<unsigned char> bytes; // the values in native layout
    size_t nvals;
    const char *text;
};

template <typename T>
std::vector<unsigned char> bytesOf(std::initializer_list<T> values)
{
    // The vector starts out zeroed, so the extra byte is a terminator: {'a', 'b', 'c'} becomes
    // four bytes, the last one 0.
    std::vector<unsigned char> out(values.size() * sizeof(T) + 1); // room for a text's NUL
    // The start of an empty list may be a null pointer, which memcpy does not allow even for a
    // size of zero.
    if (values.size()) std::memcpy(out.data(), values.begin(), values.size() * sizeof(T));
    return out;
}

void PrintTo(const FormatCase &c, std::ostream *os)
{
    *os << c.what;
}

class FormatNcvalTest : public ::testing::TestWithParam<FormatCase> {};

TEST_P(FormatNcvalTest, ConvertsEachValue)
{
    // A copy of the parameter, so that data() gives a pointer to bytes that may be changed.
    FormatCase c = GetParam();
    char *text = format_ncval(c.bytes.data(), c.type, c.nvals);
    EXPECT_STREQ(c.text, text);
    // The text belongs to the caller and is released with free.
    std::free(text);
}

// No values give an empty text for a number type but a pair of quotes for characters. The types
// without a format repeat their message per value: two int64-sized values make two. Code 40 is
// past the atomic types, which end at 12, and takes the same route.
INSTANTIATE_TEST_SUITE_P(
    nc4utils, FormatNcvalTest,
    ::testing::Values(
        FormatCase{"byte", NC_BYTE, bytesOf<signed char>({-128, 0, 127}), 3, "-128b, 0b, 127b"},
        FormatCase{"text", NC_CHAR, bytesOf<char>({'a', 'b', 'c'}), 3, "\"abc\""},
        FormatCase{"text_cut_at_nul", NC_CHAR, bytesOf<char>({'a', '\0', 'c'}), 3, "\"a\""},
        FormatCase{"text_unescaped", NC_CHAR, bytesOf<char>({'"', '\n', '\\'}), 3, "\"\"\n\\\""},
        FormatCase{"text_empty", NC_CHAR, bytesOf<char>({}), 0, "\"\""},
        FormatCase{"short", NC_SHORT, bytesOf<short>({-32768, 32767}), 2, "-32768s, 32767s"},
        FormatCase{"int", NC_INT, bytesOf<int>({INT32_MIN, 7}), 2, "-2147483648, 7"},
        FormatCase{"float", NC_FLOAT, bytesOf<float>({1.5f, 100000000.f, -0.25f}), 3, "1.5f, 1e+08f, -0.25f"},
        FormatCase{"double", NC_DOUBLE, bytesOf<double>({0.5, 0.1, 1e300}), 3, "0.5, 0.1, 1e+300"},
        FormatCase{"ubyte", NC_UBYTE, bytesOf<unsigned char>({0, 255}), 2, "0UB, 255UB"},
        FormatCase{"ushort", NC_USHORT, bytesOf<unsigned short>({65535}), 1, "65535US"},
        FormatCase{"uint", NC_UINT, bytesOf<unsigned>({4294967295u}), 1, "4294967295U"},
        FormatCase{"int64", NC_INT64, bytesOf<long long>({1}), 1, "\tvalue of unknown type 10, nvals 1)"},
        FormatCase{"uint64", NC_UINT64, bytesOf<unsigned long long>({1, 2}), 2,
                   "\tvalue of unknown type 11, nvals 2), \tvalue of unknown type 11, nvals 2)"},
        FormatCase{"string", NC_STRING, bytesOf<const char *>({"s"}), 1, "\tvalue of unknown type 12, nvals 1)"},
        FormatCase{"notype", NC_NAT, bytesOf<int>({0}), 1, "\tvalue of unknown type 0, nvals 1)"},
        FormatCase{"user_type", 40, bytesOf<int>({0}), 1, "\tvalue of unknown type 40, nvals 1)"},
        FormatCase{"no_values", NC_INT, bytesOf<int>({}), 0, ""}),
    [](const ::testing::TestParamInfo<FormatCase> &info) { return std::string(info.param.what); });

TEST(nc4utils, TypeNameTableHasOneNamePerAtomicType)
{
    const char *expected[] = {"notype", "byte",   "char", "short", "int",    "float", "double",
                              "ubyte",  "ushort", "uint", "int64", "uint64", "string"};
    // The sizes are compared first and fatally, so the loop below cannot index past the end of the
    // table.
    ASSERT_EQ(sizeof expected / sizeof *expected, sizeof typename_nc / sizeof *typename_nc);
    // The type code is the index, from NC_NAT at 0 to NC_STRING at 12, so a name added in the
    // middle would shift all that follow.
    for (int code = NC_NAT; code <= NC_STRING; ++code) EXPECT_STREQ(expected[code], typename_nc[code]);
}

// ---- failures end the process after one message -----------------------------------------

TEST(nc4utils, NetcdfFailureOfALoadEndsTheProcess)
{
    // The lambdas can use this without capturing it because it is a constant known at compile
    // time.
    const int noSuchGroup = 123456;
    // Both routes to a dump, the loaded tree and the group-by-group one, have to fail in the same
    // way.
    const std::function<void()> loads[] = {
        [] {
            grp_nc_t grp;
            grp.grpid = noSuchGroup;
            load_grp_nc(&grp);
        },
        [] { kelvane::printGroupTree(noSuchGroup); },
    };
    for (const std::function<void()> &load : loads) {
        const kt::ChildResult r = kt::runInChild(load);
        EXPECT_TRUE(r.exited);
        // Status 1 together with a normal exit tells the deliberate end from a crash, which would
        // end the child by a signal.
        EXPECT_EQ(1, r.status);
        // Nothing may have been printed before the failure, so a listing does not start for a
        // group that cannot be read.
        EXPECT_EQ("", r.out);
        EXPECT_TRUE(isFailureMessage(r.err, "NetCDF: Not a valid ID")) << r.err;
    }
}

TEST(nc4utils, ReadingAfterTheFileClosedEndsTheProcess)
{
    kt::TempDir dir;
    const std::string path = dir.file("closed.nc");
    makeExampleFile(path);
    const kt::ChildResult r = kt::runInChild([&] {
        grp_nc_t root;
        const int ncid = openAndLoad(path, &root);
        // The tree keeps the group id it was loaded with. After this call the id is stale, and
        // readall_var finds out when it asks the library for the data.
        nc_close(ncid);
        readall_var(&root.vars[0]);
    });
    EXPECT_EQ(1, r.status);
    EXPECT_EQ("", r.out);
    EXPECT_TRUE(isFailureMessage(r.err, "NetCDF: Not a valid ID")) << r.err;
}

TEST(nc4utils, ReadallVarOfNullEndsTheProcess)
{
    const kt::ChildResult r = kt::runInChild([] { readall_var(nullptr); });
    EXPECT_TRUE(r.exited);
    EXPECT_EQ(1, r.status);
    // This message goes to standard output and has no source line, unlike the library and memory
    // failures, so it is compared directly and not through isFailureMessage.
    EXPECT_EQ("-E- readall_var - Hey, you passed in a NULL pointer.\n", r.out);
    EXPECT_EQ("", r.err);
}

TEST(nc4utils, AnUnallocatableTextEndsTheProcess)
{
    const kt::ChildResult r = kt::runInChild([] {
        int value = 0;
        // The pointer has one int behind it, so the failure must come from the allocation, before
        // any value past the first is read. Dividing by 16 leaves room for up to 16 bytes of text
        // per value before the size would wrap; with a 64-bit size_t that is still about 2^60
        // values.
        format_ncval(&value, NC_INT, SIZE_MAX / 16);
    });
    EXPECT_TRUE(r.exited);
    EXPECT_EQ(1, r.status);
    EXPECT_EQ("", r.out);
    EXPECT_TRUE(isFailureMessage(r.err, "Memory allocation error\\.")) << r.err;
}

// ---- cross-check with ncdump -h -----------------------------------------------------------

std::string trimmed(const std::string &line)
{
    // Leading blanks alone are removed; the end of the line stays, because canonicalListing checks
    // for the closing " ;" there.
    const size_t begin = line.find_first_not_of(" \t");
    return begin == std::string::npos ? "" : line.substr(begin);
}

// Splits an attribute's value text at the commas outside double quotes.
std::vector<std::string> splitValues(const std::string &text)
{
    std::vector<std::string> values;
    std::string current;
    bool quoted = false;
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        // Inside quotes a backslash takes the next character with it, so that an escaped quote
        // does not end the text. The check for another character keeps a final backslash from
        // reading past the end.
        if (quoted && c == '\\' && i + 1 < text.size()) {
            current += c;
            current += text[++i];
            continue;
        }
        if (c == '"') quoted = !quoted;
        // A comma inside quotes stays in the value: "a", "b, c", "d" gives three values and not
        // four.
        if (c == ',' && !quoted) {
            values.push_back(trimmed(current));
            current.clear();
        } else {
            current += c;
        }
    }
    // The last value has no comma after it. Adding it here also means that the result has at least
    // one element, which canonicalValues relies on when it takes back().
    values.push_back(trimmed(current));
    return values;
}

// One value in a form both tools agree on: texts and integers as they are, other numbers
// with 5 significant digits, each with its type suffix.
std::string canonicalValue(const std::string &value)
{
    // Digits with a suffix of letters, such as 255UB or -32768s. A text like 1e+20f does not match
    // because of its sign, and goes on to the rounding below.
    static const std::regex integer("-?[0-9]+[a-zA-Z]*");
    if (value.empty() || value[0] == '"' || std::regex_match(value, integer)) return value;
    char *end = nullptr;
    // strtod stops at the first character that is not part of the number, so `end` points to the
    // type suffix, which is put back unchanged.
    const double number = std::strtod(value.c_str(), &end);
    char text[64];
    // Five digits hide the difference in precision: the dump's 12345.7 and ncdump's 12345.678 both
    // become 12346. It also removes differences of form, such as 1.e+20f against 1e+20f.
    std::snprintf(text, sizeof text, "%.5g%s", number, end);
    return text;
}

// The attribute values, or only their number for the types the dump leaves unformatted
// (64-bit integers and strings): what both outputs show of them.
std::string canonicalValues(const std::string &typePrefix, const std::string &text)
{
    // The final .* takes in the repeated messages, since the first one already gives the number of
    // values.
    static const std::regex unknown("\tvalue of unknown type [0-9]+, nvals ([0-9]+)\\).*");
    std::smatch m;
    // Tested before splitting, because the message itself contains a comma. For the two values of
    // i64 both tools end up as <2 values>.
    if (std::regex_match(text, m, unknown)) return "<" + m[1].str() + " values>";
    const std::vector<std::string> values = splitValues(text);
    const std::string &last = values.back();
    // The side of ncdump: strings are known by the type word before the name and 64-bit integers
    // by their suffix; ULL ends in LL too, so the unsigned type is included.
    if (typePrefix == "string" || (last.size() > 2 && last.compare(last.size() - 2, 2, "LL") == 0))
        return "<" + std::to_string(values.size()) + " values>";
    std::string out;
    for (const std::string &v : values) out += (out.empty() ? "" : ", ") + canonicalValue(v);
    return out;
}

// Turns a CDL header listing, of either tool, into one line per group, dimension,
// variable and attribute, each with its group's path: the indentation, headings, the
// file name and the "UNLIMITED" form of a length are normalised away.
std::vector<std::string> canonicalListing(const std::string &listing)
{
    std::vector<std::string> out;
    // The names of the groups that are open, the root first; a header line adds one and a closing
    // brace takes one away.
    std::vector<std::string> path;
    // A line's meaning depends on the last heading seen, since a dimension and a variable line
    // have no mark of their own.
    enum { None, Types, Dims, Vars } section = None;
    std::istringstream in(listing);
    std::string raw;
    const auto here = [&] {
        std::string p;
        // Counting starts at 1 to leave out the root's entry: with "/", "g1" and "g2" open the
        // result is /g1/g2, and with the root alone it is "/".
        for (size_t i = 1; i < path.size(); ++i) p += "/" + path[i];
        return p.empty() ? std::string("/") : p;
    };
    while (std::getline(in, raw)) {
        const std::string line = trimmed(raw);
        if (line.empty()) continue;
        if (line.rfind("netcdf ", 0) == 0 || line.rfind("group: ", 0) == 0) {
            // ncdump starts with the file name and the dump with the group /, so both are stored
            // as "/". For a group, 7 characters in front and the last 2 are cut: "group: g1 {" has
            // 11, which leaves the 2 of g1.
            path.push_back(line.rfind("netcdf ", 0) == 0 ? "/" : line.substr(7, line.size() - 9));
            out.push_back("group " + here());
            // Reset, so that a child group does not inherit the section its parent was in.
            section = None;
        } else if (line[0] == '}') {
            // A line starting with a brace counts as the end of a group, so a fixture must not
            // declare a type that ncdump closes with a brace of its own; the one-line ragged type
            // is fine.
            path.pop_back();
        } else if (line == "types:") {
            // Lines in this section match no branch below and are dropped, because the dump does
            // not list types.
            section = Types;
        } else if (line == "dimensions:") {
            section = Dims;
        } else if (line == "variables:") {
            section = Vars;
        } else if (line.rfind("//", 0) == 0) {
            // Without this, the attributes of a group that has no variables would be dropped, or
            // taken for dimensions if such a section came before.
            section = Vars; // attributes of the group follow
        } else if (section == Dims) {
            // Both "t = 2 ;" and "t = UNLIMITED ; // (2 currently)" give the name t and the length
            // 2.
            static const std::regex dim("(\\S+) = (?:UNLIMITED ; // \\()?([0-9]+).*");
            std::smatch m;
            EXPECT_TRUE(std::regex_match(line, m, dim)) << line;
            out.push_back("dim " + here() + " " + m[1].str() + " " + m[2].str());
        } else if (section == Vars) {
            const size_t eq = line.find(" = ");
            const size_t colon = line.find(':');
            // The cuts below remove exactly these two characters, so a line with another ending
            // would lose part of its content.
            EXPECT_EQ(" ;", line.substr(line.size() - 2)) << line;
            // An attribute has a colon before its " = ". Looking at the order matters, because the
            // value's text may contain either one as well.
            if (eq != std::string::npos && colon < eq) {
                const std::string lhs = line.substr(0, eq);
                const size_t space = lhs.find(' ');
                // ncdump writes the type before the name of a string attribute, as in "string
                // v:str". The word is split off, so the names agree, and is passed on to choose
                // how the values are shown.
                const std::string prefix = space == std::string::npos ? "" : lhs.substr(0, space);
                const std::string name = space == std::string::npos ? lhs : lhs.substr(space + 1);
                // Skips the 3 characters of " = " and leaves out the final 2. For two tabs and
                // v:units = "K" ; the line has 17 characters and the sign is at 9, so 17 - 9 - 5 =
                // 3 remain, the quoted K.
                const std::string values = raw.substr(raw.find(" = ") + 3, raw.size() - raw.find(" = ") - 5);
                out.push_back("att " + here() + " " + name + " = " + canonicalValues(prefix, values));
            } else {
                // The type stays in the line, as in "var /g1 int a(y, x)", so the types and the
                // order of the dimensions are compared too.
                out.push_back("var " + here() + " " + line.substr(0, line.size() - 2));
            }
        }
    }
    return out;
}

// The name serves as the file's name, in the test's name and in failure messages; the CDL text is
// what ncgen turns into the file.
struct Fixture {
    const char *name;
    const char *cdl;
};

void PrintTo(const Fixture &f, std::ostream *os)
{
    *os << f.name;
}

// An empty class of its own gives the suite its name and the type of its parameter.
class NcdumpCrossCheck : public ::testing::TestWithParam<Fixture> {};

TEST_P(NcdumpCrossCheck, DumpShowsWhatNcdumpShows)
{
    kt::TempDir dir;
    const std::string path = dir.file(std::string(GetParam().name) + ".nc");
    makeWithNcgen(path, GetParam().cdl);
    const kt::ChildResult ours = dumpInChild(path);
    // Fatal, since a listing cut short by a failed dump would just add a long difference to the
    // real message.
    ASSERT_EQ(0, ours.status) << ours.err;
    const kt::ChildResult peer = kt::runCommand(std::string(kt::ncdump) + " -h " + kt::shellQuote(path));
    ASSERT_EQ(0, peer.status) << peer.err;
    const std::vector<std::string> expected = canonicalListing(peer.out);
    // Two empty listings would be equal, so this makes sure that the parser found something to
    // compare.
    EXPECT_GT(expected.size(), 3u);
    // The normalised lines are compared, and both raw texts are added because the paths and
    // rounding no longer show the original form.
    EXPECT_EQ(expected, canonicalListing(ours.out)) << "ours:\n" << ours.out << "ncdump:\n" << peer.out;
    // The other route needs no comparison with ncdump of its own: it has to equal the text just
    // accepted, byte for byte.
    expectSameGroupByGroup(path, ours);
}

// In nested, six values over x = 3 make t 2 long, s takes its dimensions from three different
// groups, and y has another length in h1 than in g1. The texts with commas in atomic_types
// exercise the splitting. In scalars_unlimited, rec grows to 3 while empty stays at 0.
INSTANTIATE_TEST_SUITE_P(nc4utils, NcdumpCrossCheck,
                         ::testing::Values(Fixture{"nested", "netcdf nested {\n"
                                                             "dimensions:\n"
                                                             "  x = 3 ;\n"
                                                             "  t = UNLIMITED ;\n"
                                                             "variables:\n"
                                                             "  float v(t, x) ;\n"
                                                             "    v:units = \"K\" ;\n"
                                                             "  :title = \"three deep\" ;\n"
                                                             "data:\n"
                                                             "  v = 1, 2, 3, 4, 5, 6 ;\n"
                                                             "group: g1 {\n"
                                                             "  dimensions:\n"
                                                             "    y = 2 ;\n"
                                                             "  variables:\n"
                                                             "    int a(y, x) ;\n"
                                                             "      a:scale = 0.5f ;\n"
                                                             "  :level = 1 ;\n"
                                                             "  group: g2 {\n"
                                                             "    dimensions:\n"
                                                             "      z = 4 ;\n"
                                                             "    variables:\n"
                                                             "      double q(z, y, x) ;\n"
                                                             "    :level = 2 ;\n"
                                                             "    group: g3 {\n"
                                                             "      dimensions:\n"
                                                             "        w = 1 ;\n"
                                                             "      variables:\n"
                                                             "        short s(w, z, t) ;\n"
                                                             "      :level = 3 ;\n"
                                                             "    }\n"
                                                             "  }\n"
                                                             "  group: g2b {\n"
                                                             "    variables:\n"
                                                             "      ubyte m(y) ;\n"
                                                             "  }\n"
                                                             "}\n"
                                                             "group: h1 {\n"
                                                             "  dimensions:\n"
                                                             "    y = 7 ;\n"
                                                             "  variables:\n"
                                                             "    int b(y) ;\n"
                                                             "}\n"
                                                             "}\n"},
                                           Fixture{"atomic_types", "netcdf atomic_types {\n"
                                                                   "variables:\n"
                                                                   "  int v ;\n"
                                                                   "    v:b = -128b, 0b, 127b ;\n"
                                                                   "    v:c = \"text, with comma\" ;\n"
                                                                   "    v:s = -32768s, 32767s ;\n"
                                                                   "    v:i = -2147483647, 2147483647 ;\n"
                                                                   "    v:f = 0.1f, 1.e+20f, -3.25f ;\n"
                                                                   "    v:d = 0.1, 1.e-300, 12345.678 ;\n"
                                                                   "    v:ub = 0UB, 255UB ;\n"
                                                                   "    v:us = 65535US ;\n"
                                                                   "    v:ui = 4294967295U ;\n"
                                                                   "    v:i64 = -9223372036854775807LL, 1LL ;\n"
                                                                   "    v:u64 = 18446744073709551615ULL ;\n"
                                                                   "    string v:str = \"a\", \"b, c\", \"d\" ;\n"
                                                                   "  :gb = 1b ;\n"
                                                                   "  :gc = \"global\" ;\n"
                                                                   "  :gs = 2s ;\n"
                                                                   "  :gi = 3 ;\n"
                                                                   "  :gf = 4.5f ;\n"
                                                                   "  :gd = 5.5 ;\n"
                                                                   "  :gub = 6UB ;\n"
                                                                   "  :gus = 7US ;\n"
                                                                   "  :gui = 8U ;\n"
                                                                   "  :gi64 = 9LL ;\n"
                                                                   "  :gu64 = 10ULL ;\n"
                                                                   "  string :gstr = \"eleven\" ;\n"
                                                                   "}\n"},
                                           Fixture{"scalars_unlimited",
                                                   "netcdf scalars_unlimited {\n"
                                                   "types:\n"
                                                   "  int(*) ragged ;\n"
                                                   "dimensions:\n"
                                                   "  rec = UNLIMITED ;\n"
                                                   "  empty = UNLIMITED ;\n"
                                                   "  n = 2 ;\n"
                                                   "variables:\n"
                                                   "  byte sb ; char sc ; short ss ; int si ; float sf ; double sd ;\n"
                                                   "  ubyte sub ; ushort sus ; uint sui ; int64 si64 ; uint64 su64 ;\n"
                                                   "  string sstr ;\n"
                                                   "  ragged sr ;\n"
                                                   "  int series(rec, n) ;\n"
                                                   "    series:_FillValue = -1 ;\n"
                                                   "  double none(empty) ;\n"
                                                   "data:\n"
                                                   "  series = 1, 2, 3, 4, 5, 6 ;\n"
                                                   "}\n"}),
                         [](const auto &info) { return std::string(info.param.name); });

} // namespace
