// ScaledNcGroup and ScaledNcFile: accessors that wrap the base results, and packed files
// cross-checked against netCDF4-python both ways.
#include <gtest/gtest.h>

#include <kelvane/scaled_nc_file.h>
#include <kelvane/scaled_nc_group.h>
#include <kelvane/scaled_nc_var.h>
#include "test_support.h"

#include <netcdf.h>

#include <cmath>
#include <limits>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace {

// Marks a masked element in the Python results and serves as missing input. NaN is unequal to
// itself, so comparisons must go through std::isnan.
const double kNaN = std::numeric_limits<double>::quiet_NaN();
// The script is run with one of three subcommands: read prints values, pack repeats the packing on
// a second file, write creates a packed file.
const std::string kCrossCheck = std::string(KT_SOURCE_DIR) + "/python/scaled_nc_crosscheck.py";

// A file with root variables, two child groups that both hold a variable "t" (with
// different ids) and a nested group that holds one more.
class ScaledFileTest : public ::testing::Test {
protected:
    // Builds the tree with the plain netCDF classes, so the fixture does not depend on the
    // wrappers under test.
    void SetUp() override
    {
        path = dir.file("tree.nc");
        // A local object: its destructor closes the file at the end of SetUp, and each test then
        // opens the finished file from disk.
        netCDF::NcFile file(path, netCDF::NcFile::replace);
        netCDF::NcDim n = file.addDim("n", 3);
        file.addVar("root_short", netCDF::NcType(NC_SHORT), n);
        file.addVar("root_float", netCDF::NcType(NC_FLOAT), n);
        netCDF::NcGroup land = file.addGroup("land");
        netCDF::NcGroup sea = file.addGroup("sea");
        land.addVar("a", netCDF::NcType(NC_SHORT), n);
        land.addVar("t", netCDF::NcType(NC_SHORT), n);
        sea.addVar("t", netCDF::NcType(NC_INT), n);
        sea.addVar("s", netCDF::NcType(NC_BYTE), n);
        // The three variables named "t" are short, int and double, so varType alone tells a test
        // which one a lookup returned.
        sea.addGroup("deep").addVar("t", netCDF::NcType(NC_DOUBLE), n);
    }

    kt::TempDir dir;
    std::string path;
};

// Walks both maps in step. A multimap keeps entries with equal keys in insertion order, so this
// also checks the order among the three "t" variables, not just the names.
template <typename Wrapped, typename Base>
void expectSameMultimap(const std::multimap<std::string, Wrapped> &wrapped,
                        const std::multimap<std::string, Base> &base)
{
    // The loop tests only the end of wrapped, so unequal sizes would run b past its end. ASSERT_EQ
    // returns from this helper only; the calling test goes on.
    ASSERT_EQ(wrapped.size(), base.size());
    auto b = base.begin();
    for (auto w = wrapped.begin(); w != wrapped.end(); ++w, ++b) {
        EXPECT_EQ(w->first, b->first);
        // The cast compares the two as base objects, which means by netCDF identity and not by the
        // wrapper's own members.
        EXPECT_TRUE(static_cast<const Base &>(w->second) == b->second) << w->first;
    }
}

TEST_F(ScaledFileTest, SingleAccessorsWrapTheBaseResult)
{
    ScaledNcFile file(path, netCDF::NcFile::read);
    ScaledNcVar var = file.getVar("root_short");
    EXPECT_EQ(var.varType, NC_SHORT);
    EXPECT_EQ(var.getName(), "root_short");
    // Looking a variable up reads its type but does not load the packing parameters.
    EXPECT_FALSE(var.scaleFactorsSet);

    // An unknown name gives a null wrapper, not an exception; varType then keeps the value of a
    // default-constructed object.
    ScaledNcVar missing = file.getVar("nothing");
    EXPECT_TRUE(missing.isNull());
    EXPECT_EQ(missing.varType, 16);

    ScaledNcGroup sea = file.getGroup("sea");
    EXPECT_EQ(sea.getName(), "sea");
    // Goes through two wrapped groups; the double type shows that the nested "t" was reached, not
    // the int one in sea.
    ScaledNcVar deep = sea.getGroup("deep").getVar("t");
    EXPECT_EQ(deep.varType, NC_DOUBLE);
    EXPECT_TRUE(sea.getGroup("deep").getParentGroup() == sea);
    // Here the file is compared as its root group, whose own parent is null.
    EXPECT_TRUE(sea.getParentGroup() == file);
    EXPECT_TRUE(file.getParentGroup().isNull());
    EXPECT_TRUE(file.getGroup("nowhere").isNull());
    // Search locations are passed on: "t" is only found below the root.
    EXPECT_TRUE(file.getVar("t").isNull());
    EXPECT_FALSE(file.getVar("t", netCDF::NcGroup::Children).isNull());
}

TEST_F(ScaledFileTest, VariableMultimapKeepsNamesAndOrderOfTheBase)
{
    ScaledNcFile file(path, netCDF::NcFile::read);
    for (netCDF::NcGroup::Location location :
         {netCDF::NcGroup::Current, netCDF::NcGroup::Children, netCDF::NcGroup::All}) {
        SCOPED_TRACE(location);
        const std::multimap<std::string, ScaledNcVar> vars = file.getVars(location);
        // The wrapper's getVars hides the base function of that name, so the static type of the
        // object decides which one runs. The cast is what yields plain NcVar results to compare
        // with.
        expectSameMultimap(vars, static_cast<const netCDF::NcGroup &>(file).getVars(location));
        for (const auto &entry : vars) {
            EXPECT_FALSE(entry.second.scaleFactorsSet);
            EXPECT_EQ(entry.second.productInfo, nullptr);
        }
    }
    const std::multimap<std::string, ScaledNcVar> children = file.getVars(netCDF::NcGroup::Children);
    // Children reaches below the direct children: land, sea and sea/deep contribute one "t" each.
    EXPECT_EQ(children.count("t"), 3u);
    const ScaledNcGroup sea = file.getGroup("sea");
    const netCDF::NcGroup &seaBase = sea;
    expectSameMultimap(sea.getVars(netCDF::NcGroup::ChildrenAndCurrent),
                       seaBase.getVars(netCDF::NcGroup::ChildrenAndCurrent));
    // Without an argument only the group's own variables count, "t" and "s"; the one in deep is
    // left out.
    EXPECT_EQ(sea.getVars().size(), 2u);
}

TEST_F(ScaledFileTest, VariableSetHoldsAWrapperOfEachBaseElement)
{
    ScaledNcFile file(path, netCDF::NcFile::read);
    const std::set<ScaledNcVar> wrapped = file.getVars("t", netCDF::NcGroup::All);
    const std::set<netCDF::NcVar> base =
        static_cast<const netCDF::NcGroup &>(file).getVars("t", netCDF::NcGroup::All);
    // netCDF-C++4's ordering on variables tells no two of them apart, so its set keeps the
    // first of the three; the wrapped set holds a wrapper of that same element.
    ASSERT_FALSE(base.empty());
    // Must hold before the loop, which advances b without testing for its end.
    ASSERT_EQ(wrapped.size(), base.size());
    auto b = base.begin();
    for (const ScaledNcVar &var : wrapped) {
        EXPECT_TRUE(static_cast<const netCDF::NcVar &>(var) == *b++);
        // 16 is the varType of a null wrapper, so any other value shows that the type was read
        // from the variable.
        EXPECT_NE(var.varType, 16);
    }
    EXPECT_TRUE(file.getVars("nothing").empty());
}

TEST_F(ScaledFileTest, GroupCollectionsWrapTheBaseCollections)
{
    ScaledNcFile file(path, netCDF::NcFile::read);
    const netCDF::NcGroup &base = file;
    expectSameMultimap(file.getGroups(), base.getGroups());
    expectSameMultimap(file.getGroups(netCDF::NcGroup::AllChildrenGrps),
                       base.getGroups(netCDF::NcGroup::AllChildrenGrps));
    // The default location covers direct children, land and sea; AllChildrenGrps adds the nested
    // deep and makes three.
    EXPECT_EQ(file.getGroups().size(), 2u);
    EXPECT_EQ(file.getGroups(netCDF::NcGroup::AllChildrenGrps).size(), 3u);

    const std::set<ScaledNcGroup> deep = file.getGroups("deep", netCDF::NcGroup::AllChildrenGrps);
    ASSERT_EQ(deep.size(), 1u);
    // Set elements are const, so this also needs getVar to be callable on a const group.
    EXPECT_EQ(deep.begin()->getVar("t").varType, NC_DOUBLE);
    // deep sits two levels down, so the default search from the root does not find it.
    EXPECT_TRUE(file.getGroups("deep").empty());

    const ScaledNcGroup sea = file.getGroup("sea");
    const netCDF::NcGroup &seaBase = sea;
    // Looks upwards: the parent of sea is the root group, which must come back wrapped as well.
    expectSameMultimap(sea.getGroups(netCDF::NcGroup::ParentsGrps), seaBase.getGroups(netCDF::NcGroup::ParentsGrps));
}

TEST_F(ScaledFileTest, AddAccessorsDefineScaledVariablesAndGroups)
{
    // newFile creates the file and refuses to replace an existing one, so the name must differ
    // from the fixture's tree.nc.
    ScaledNcFile file(dir.file("new.nc"), netCDF::NcFile::newFile);
    const netCDF::NcDim x = file.addDim("x", 2);
    const netCDF::NcDim y = file.addDim("y", 3);
    const netCDF::NcType shortType(NC_SHORT);
    ScaledNcGroup group = file.addGroup("g");
    EXPECT_EQ(group.getName(), "g");
    EXPECT_TRUE(group.getParentGroup() == file);

    // Pairs each new variable with the number of dimensions its addVar overload should give it.
    struct Made {
        ScaledNcVar var;
        int rank;
    };
    // Runs all five overloads on the root and then on "g". The same names can be used twice
    // because each group has its own namespace. "g" defines no dimensions, so "x" and "y" given by
    // name must be found in its parent.
    for (const auto &owner : {ScaledNcGroup(file), group}) {
        const Made made[] = {
            {owner.addVar("scalar", shortType), 0},
            {owner.addVar("by_name", "ubyte", "x"), 1},
            {owner.addVar("by_dim", shortType, y), 1},
            {owner.addVar("by_names", "float", std::vector<std::string>{"x", "y"}), 2},
            {owner.addVar("by_dims", shortType, std::vector<netCDF::NcDim>{y, x}), 2},
        };
        for (const Made &m : made) {
            SCOPED_TRACE(m.var.getName());
            EXPECT_EQ(m.var.getDimCount(), m.rank);
            EXPECT_FALSE(m.var.scaleFactorsSet);
            // The qualified call bypasses the wrapper and asks netCDF itself, which proves that
            // the variable exists in the file under this owner.
            EXPECT_TRUE(static_cast<const netCDF::NcVar &>(m.var) == owner.netCDF::NcGroup::getVar(m.var.getName()));
        }
        // Types given by name must resolve to the netCDF type: "ubyte" and "float" are the two
        // overloads that take strings.
        EXPECT_EQ(made[1].var.varType, NC_UBYTE);
        EXPECT_EQ(made[3].var.varType, NC_FLOAT);
    }
    ScaledNcVar fileVar = file.addVar("direct", shortType, x);
    EXPECT_EQ(fileVar.varType, NC_SHORT);
    // netCDF refuses a name already in use in the group, and its exception passes through the
    // wrapper unchanged.
    EXPECT_THROW(file.addVar("direct", shortType, x), netCDF::exceptions::NcException);
    EXPECT_THROW(file.addGroup("g"), netCDF::exceptions::NcException);
}

TEST_F(ScaledFileTest, NewIntegerVariableIsWrittenDirectlyUntilParametersAreSet)
{
    ScaledNcFile file(dir.file("direct.nc"), netCDF::NcFile::newFile);
    ScaledNcVar var = file.addVar("v", netCDF::NcType(NC_SHORT), file.addDim("n", 3));
    ScaledNcVar packed = file.addVar("p", netCDF::NcType(NC_SHORT), file.getDim("n"));
    var.putAtt("scale_factor", netCDF::NcType(NC_DOUBLE), 10.0); // not loaded by writes
    // Setting the parameters switches this variable to packing mode, while "v" stays in direct
    // mode although it has a scale_factor attribute.
    packed.setScaleFactors(10.0, 0.0, -32767);
    // Direct mode stores 5, 250 and -32767 as they are. Packed with scale 10, 5 gives 0.5, which
    // rounds to the even 0, and 250 gives 25.
    const double physical[] = {5.0, 250.0, -32767.0};
    var.putVar(physical);
    packed.putVar(physical);
    short stored[3];
    // The base getVar returns the stored shorts without unpacking.
    static_cast<const netCDF::NcVar &>(var).getVar(stored);
    EXPECT_EQ(stored[0], 5);
    EXPECT_EQ(stored[1], 250);
    EXPECT_EQ(stored[2], -32767);
    static_cast<const netCDF::NcVar &>(packed).getVar(stored);
    EXPECT_EQ(stored[0], 0);
    EXPECT_EQ(stored[1], 25);
}

TEST_F(ScaledFileTest, OpeningAMissingFileThrows)
{
    // Read mode does not create the file, so the constructor itself must throw.
    EXPECT_THROW(ScaledNcFile(dir.file("absent.nc"), netCDF::NcFile::read), netCDF::exceptions::NcException);
}

// ---- cross-check with netCDF4-python --------------------------------------------------------

// netCDF4-python's physical values of a variable; NaN where it masks.
std::vector<double> pythonValues(const std::string &path, const std::string &group, const std::string &var)
{
    // Only the paths are quoted; group and var go into the command line as they stand, so callers
    // pass plain words such as obs or /.
    const kt::ChildResult r = kt::runCommand(kt::shellQuote(kt::python3) + " " + kt::shellQuote(kCrossCheck) +
                                             " read " + kt::shellQuote(path) + " " + group + " " + var);
    // EXPECT, because ASSERT cannot be used in a function that returns a value. After a failure
    // the result may be short, so callers check its size.
    EXPECT_TRUE(r.exited && r.status == 0) << r.err;
    std::vector<double> values;
    std::istringstream lines(r.out);
    // The script prints one value per line and "--" for a masked one; std::stod throws on a line
    // that is not a number.
    for (std::string line; std::getline(lines, line);) values.push_back(line == "--" ? kNaN : std::stod(line));
    return values;
}

void expectSameWithMask(const std::vector<double> &python, const std::vector<double> &ours, double bad)
{
    // Guards the indexing of python below. The comparison is exact, with no tolerance.
    ASSERT_EQ(python.size(), ours.size());
    for (size_t i = 0; i < ours.size(); ++i) {
        if (std::isnan(python[i]))
            EXPECT_EQ(ours[i], bad) << i;
        else
            EXPECT_EQ(ours[i], python[i]) << i;
    }
}

TEST(ScaledCrossCheck, PackedShortWrittenHereReadsTheSameInPython)
{
    kt::TempDir dir;
    const std::string path = dir.file("packed.nc");
    // With scale 0.25 and offset 100, 100.25 packs to 1, 108.5 to 34, -7291.75 to -29567 and
    // 8291.75 to 32767, the upper bound of a short. -999 and NaN both become the fill.
    const double physical[] = {100.0, 100.25, -999.0, 108.5, kNaN, -7291.75, 8291.75};
    std::vector<double> ours(7);
    {
        // The enclosing block closes the file before Python opens it in another process.
        ScaledNcFile file(path, netCDF::NcFile::replace);
        ScaledNcVar var = file.addVar("v", netCDF::NcType(NC_SHORT), file.addDim("n", 7));
        var.setScaleFactors(0.25, 100.0, -32767);
        // Must come before putVar. Without it -999 would be an ordinary value and pack to (-999 -
        // 100) / 0.25 = -4396 instead of the fill.
        var.assignBadValue(-999.0);
        var.putVar(physical);
        var.getVar(ours.data());
    }
    const std::vector<double> python = pythonValues(path, "/", "v");
    expectSameWithMask(python, ours, -999.0);
    // A failed assertion inside the helper does not stop this test, so the size is checked again
    // before python is indexed.
    ASSERT_EQ(python.size(), 7u);
    EXPECT_TRUE(std::isnan(python[2]));
    EXPECT_TRUE(std::isnan(python[4]));
    for (size_t i : {0u, 1u, 3u, 5u, 6u}) EXPECT_EQ(python[i], physical[i]) << i; // these pack exactly
}

// Random physical values of every integer storage type, each with a random scale and
// offset, plus halves on a short (scale 0.25, offset 10: p = k + 0.5 exactly), packed here
// and by netCDF4-python from the same doubles: the stored integers agree element for
// element. The values stay a step inside the type's range, which python does not check.
TEST(ScaledCrossCheck, StoredIntegersEqualPythonsForRandomValues)
{
    kt::TempDir dir;
    const std::string ours = dir.file("ours.nc"), theirs = dir.file("python.nc");
    const size_t n = 1000;
    // One storage type with its C range and a fill. Each fill lies strictly inside the range
    // because the bounds themselves are refused: 254, not 255, for an unsigned byte.
    struct Packed {
        std::string name;
        nc_type type;
        double lower, upper, fill;
    };
    const Packed types[] = {
        {"byte", NC_BYTE, -128, 127, -127},
        {"ubyte", NC_UBYTE, 0, 255, 254},
        {"short", NC_SHORT, -32768, 32767, -32767},
        {"ushort", NC_USHORT, 0, 65535, 65534},
        {"int", NC_INT, -2147483648.0, 2147483647.0, -2147483647.0},
        {"uint", NC_UINT, 0, 4294967295.0, 4294967294.0},
    };
    // A fixed seed gives the same engine sequence in each run, so a failure can be repeated.
    std::mt19937_64 random(20261221);
    std::vector<std::string> names;
    {
        netCDF::NcFile file(ours, netCDF::NcFile::replace);
        auto add = [&](const std::string &name, nc_type type, double scale, double offset, double fill,
                       const std::vector<double> &physical) {
            // Each variable gets its own dimension, named after it, so that calls do not collide.
            const netCDF::NcDim dim = file.addDim(name + "_n", physical.size());
            ScaledNcVar var(file.addVar(name, netCDF::NcType(type), dim));
            var.setScaleFactors(scale, offset, fill);
            var.assignBadValue(kNaN); // no physical value is the bad value
            var.putVar(physical.data());
            // Keeps the unpacked doubles beside the packed variable, bit for bit, so that the
            // script packs the same input without a round trip through text.
            file.addVar(name + "_physical", netCDF::NcType(NC_DOUBLE), dim).putVar(physical.data());
            names.push_back(name);
        };
        for (const Packed &t : types) {
            const double scale = std::uniform_real_distribution<double>(0.001, 10.0)(random);
            const double offset = std::uniform_real_distribution<double>(-1000.0, 1000.0)(random);
            // Draws the packed value first and derives the physical one from it, so that after
            // packing it lands inside the type's range whatever the scale and offset are.
            std::uniform_real_distribution<double> p(t.lower + 1, t.upper - 1);
            std::vector<double> physical(n);
            for (double &x : physical) x = p(random) * scale + offset;
            add(t.name, t.type, scale, offset, t.fill, physical);
        }
        std::vector<double> halves(n);
        // For i = 500 this is 10.125, which packs to 0.5 and rounds to 0; for i = 501 it is
        // 10.375, which gives 1.5 and rounds to 2. A rule of rounding halves up would store 1 for
        // the first.
        for (size_t i = 0; i < n; ++i) halves[i] = (static_cast<double>(i) - 500.0 + 0.5) * 0.25 + 10.0;
        add("halves", NC_SHORT, 0.25, 10.0, -32767, halves);
    }
    const kt::ChildResult r = kt::runCommand(kt::shellQuote(kt::python3) + " " + kt::shellQuote(kCrossCheck) +
                                             " pack " + kt::shellQuote(ours) + " " + kt::shellQuote(theirs));
    // Stops here on failure, since the second file may then not exist.
    ASSERT_TRUE(r.exited && r.status == 0) << r.err;

    const netCDF::NcFile here(ours, netCDF::NcFile::read), there(theirs, netCDF::NcFile::read);
    for (const std::string &name : names) {
        SCOPED_TRACE(name);
        // Long long holds the full range of each type in the table, up to 4294967295 for unsigned
        // int. The C call returns the integers as stored, without unpacking.
        std::vector<long long> ourStored(n), theirStored(n);
        ASSERT_EQ(nc_get_var_longlong(here.getId(), here.getVar(name).getId(), ourStored.data()), NC_NOERR);
        ASSERT_EQ(nc_get_var_longlong(there.getId(), there.getVar(name).getId(), theirStored.data()), NC_NOERR);
        for (size_t i = 0; i < n; ++i) ASSERT_EQ(ourStored[i], theirStored[i]) << i;
    }
}

TEST(ScaledCrossCheck, PackedFileWrittenByPythonReadsTheSame)
{
    kt::TempDir dir;
    const std::string path = dir.file("python.nc");
    const kt::ChildResult r = kt::runCommand(kt::shellQuote(kt::python3) + " " + kt::shellQuote(kCrossCheck) +
                                             " write " + kt::shellQuote(path));
    ASSERT_TRUE(r.exited && r.status == 0) << r.err;

    ScaledNcFile file(path, netCDF::NcFile::read);
    ScaledNcVar temp = file.getGroup("obs").getVar("temp");
    // The bad value belongs to the object, not to the file, so it must be set before the read that
    // uses it.
    temp.assignBadValue(-999.0);
    std::vector<double> temps(5);
    // The first read loads the packing parameters, so they can be checked only after it.
    temp.getVar(temps.data());
    EXPECT_EQ(temp.scaleFactor, 0.01);
    EXPECT_EQ(temp.addOffset, 273.15);
    EXPECT_EQ(temp.fillValue, -32767.0);
    expectSameWithMask(pythonValues(path, "obs", "temp"), temps, -999.0);

    ScaledNcVar flags = file.getVar("flags");
    flags.assignBadValue(-1.0);
    std::vector<float> flagValues(5);
    flags.getVar(flagValues.data());
    const std::vector<double> flagsPython = pythonValues(path, "/", "flags");
    // Widening float to double is exact, so each float must equal Python's double without
    // tolerance.
    expectSameWithMask(flagsPython, std::vector<double>(flagValues.begin(), flagValues.end()), -1.0);
    // Makes sure that the file really contains a masked element, so the bad value branch was
    // compared too.
    EXPECT_TRUE(std::isnan(flagsPython[3]));
}

} // namespace
