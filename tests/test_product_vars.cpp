// Variables described by the product catalogue: storage keywords, newScaledNcVar and
// populateScaleFactors, checked in the file through netCDF calls. The catalogue is a small
// JSON file written by each test (every test has its own path, as the catalogue library
// reads a path once per process).
#include <gtest/gtest.h>

#include <kelvane/scaled_nc_var.h>
#include "nc_attributes.h"
#include "test_support.h"

#include <netcdf.h>

#include <cmath>
#include <cstdlib>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

using kt::attDouble;
using kt::attText;
using kt::attType;
using kt::hasAtt;
using kt::messageOf;

namespace {

// One entry per case, looked up by name. "chl" appears twice on purpose: the entry without a key
// serves whatever key is asked for, unless the entry with key 2 matches. Some entries are meant to
// be refused, such as the type spelt "Float" and the entry with no type, so correcting them would
// empty the tests that expect those errors.
const char *const kCatalogue = R"({"products": [
  {"name": "sst", "description": "Sea surface temperature", "units": "kelvin",
   "standard_name": "sea_surface_temperature", "type": "short", "fill_value": -32767,
   "valid_min": -1000, "valid_max": 10000, "scale_factor": 0.01, "add_offset": 273.15,
   "reference": "Doe et al. 2020", "comment": "night passes only"},
  {"name": "chl", "type": "float", "description": "any key"},
  {"name": "chl", "key": 2, "type": "double", "description": "key two"},
  {"name": "u_dimensionless", "type": "short", "units": "dimensionless"},
  {"name": "u_capitals", "type": "short", "units": "UNITLESS"},
  {"name": "u_capital_first", "type": "short", "units": "None"},
  {"name": "u_empty", "type": "short", "units": ""},
  {"name": "u_one", "type": "short", "units": "1"},
  {"name": "no_desc", "type": "short", "description": "no description"},
  {"name": "cap_desc", "type": "short", "description": "No description"},
  {"name": "empty_std", "type": "short", "standard_name": ""},
  {"name": "identity", "type": "short", "fill_value": -999},
  {"name": "only_max", "type": "ushort", "fill_value": 65000, "valid_max": 60000},
  {"name": "bad_fill", "type": "ubyte", "fill_value": 255, "description": "flags",
   "units": "count", "standard_name": "flag", "valid_max": 10, "comment": "never"},
  {"name": "float_scaled", "type": "float", "scale_factor": 0.01, "fill_value": -1},
  {"name": "wide_range", "type": "byte", "fill_value": -1, "valid_max": 1000},
  {"name": "bad_type", "type": "Float"},
  {"name": "no_type", "description": "storage type missing"}
]})";

// Gives each test its own directory, catalogue and netCDF file. The two dimensions make 2 x 3
// variables, which is why the tests write and read whole variables through arrays of exactly six
// values.
class ProductVarTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        kt::writeFile(dir.file("catalogue.json"), kCatalogue);
        // The last argument, 1, replaces a value already present in the environment, so a
        // developer's own catalogue cannot leak into the tests. It must be set before the first
        // lookup.
        setenv("TARROW_CATALOGUE", dir.file("catalogue.json").c_str(), 1);
        file.reset(new netCDF::NcFile(dir.file("products.nc"), netCDF::NcFile::replace));
        dims = {file->addDim("y", 2), file->addDim("x", 3)};
    }
    // The environment belongs to the whole process, so the path is removed here rather than left
    // for tests that run later.
    void TearDown() override { unsetenv("TARROW_CATALOGUE"); }
    // Asks the netCDF C library directly. Starting from -1 keeps a failed call from passing as a
    // variable without attributes.
    int attCount(const netCDF::NcVar &var)
    {
        int count = -1;
        EXPECT_EQ(nc_inq_varnatts(file->getId(), var.getId(), &count), NC_NOERR);
        return count;
    }
    // Looks in the root group only, and treats any error of the call as "not defined". It works
    // after newScaledNcVar has thrown, when no variable object was returned.
    bool isDefined(const std::string &name)
    {
        int id = 0;
        return nc_inq_varid(file->getId(), name.c_str(), &id) == NC_NOERR;
    }

    // Declared before the file because members are destroyed in reverse order: the file is closed
    // first, while its directory object still exists.
    kt::TempDir dir;
    std::unique_ptr<netCDF::NcFile> file;
    std::vector<netCDF::NcDim> dims;
};

TEST(ProductType, KeywordsAreExactAndCaseSensitive)
{
    const struct {
        const char *keyword;
        int type;
    } known[] = {{"byte", NC_BYTE}, {"ubyte", NC_UBYTE}, {"short", NC_SHORT}, {"ushort", NC_USHORT},
                 {"int", NC_INT},   {"uint", NC_UINT},   {"float", NC_FLOAT}, {"double", NC_DOUBLE}};
    for (const auto &k : known) EXPECT_EQ(productInfoType2ncType(k.keyword), k.type) << k.keyword;
    // The last two cases show that nothing is trimmed or defaulted: "short " with its trailing
    // blank is refused, and the message repeats the keyword exactly as given.
    for (const char *unknown : {"Float", "int64", "char", "", "short "})
        EXPECT_EQ(messageOf<std::runtime_error>([&] { productInfoType2ncType(unknown); }),
                  std::string("productInfoType2ncType could not lookup typeStr = ") + unknown);
}

TEST_F(ProductVarTest, NewVariableCarriesEveryAttributeOfItsEntry)
{
    ScaledNcVar var = newScaledNcVar(*file, "sst", dims, 0);
    EXPECT_EQ(var.getName(), "sst");
    EXPECT_EQ(var.varType, NC_SHORT);
    ASSERT_EQ(var.getDimCount(), 2);
    EXPECT_EQ(var.getDim(0).getName(), "y");
    EXPECT_EQ(var.getDim(1).getName(), "x");
    ASSERT_NE(var.productInfo, nullptr);
    EXPECT_STREQ(var.productInfo->name, "sst");
    EXPECT_TRUE(var.scaleFactorsSet);
    EXPECT_EQ(var.scaleFactor, 0.01);
    EXPECT_EQ(var.addOffset, 273.15);
    EXPECT_EQ(var.fillValue, -32767.0);

    EXPECT_EQ(attText(var, "long_name"), "Sea surface temperature");
    EXPECT_EQ(attText(var, "units"), "kelvin");
    EXPECT_EQ(attText(var, "standard_name"), "sea_surface_temperature");
    EXPECT_EQ(attType(var, "_FillValue"), NC_SHORT);
    EXPECT_EQ(attDouble(var, "_FillValue"), -32767.0);
    EXPECT_EQ(attType(var, "valid_min"), NC_SHORT);
    EXPECT_EQ(attDouble(var, "valid_min"), -1000.0);
    EXPECT_EQ(attType(var, "valid_max"), NC_SHORT);
    EXPECT_EQ(attDouble(var, "valid_max"), 10000.0);
    EXPECT_EQ(attType(var, "scale_factor"), NC_DOUBLE);
    EXPECT_EQ(attDouble(var, "scale_factor"), 0.01);
    EXPECT_EQ(attType(var, "add_offset"), NC_DOUBLE);
    EXPECT_EQ(attDouble(var, "add_offset"), 273.15);
    EXPECT_EQ(attText(var, "reference"), "Doe et al. 2020");
    EXPECT_EQ(attText(var, "comment"), "night passes only");
    // The ten are long_name, units, standard_name, _FillValue, valid_min, valid_max, scale_factor,
    // add_offset, reference and comment. The count catches an extra attribute, which the checks by
    // name would miss.
    EXPECT_EQ(attCount(var), 10);

    // Written in packing mode at once.
    const double physical[] = {273.15, 274.15, -32767.0, 280.0, 373.15, 0.0};
    // 274.15 is stored as (274.15 - 273.15) / 0.01 = 100. Packing -32767.0 the same way would give
    // about -3.3 million, far outside a short; it has to end up as the fill value instead.
    var.putVar(physical);
    short stored[6];
    // The cast selects the getVar of the netCDF base class, so the test sees the packed shorts in
    // the file and not values already scaled back.
    static_cast<const netCDF::NcVar &>(var).getVar(stored);
    EXPECT_EQ(stored[1], 100);
    EXPECT_EQ(stored[2], -32767);
}

TEST_F(ProductVarTest, KeyIsPassedToTheCatalogue)
{
    EXPECT_EQ(newScaledNcVar(*file, "chl", dims, 2).varType, NC_DOUBLE);
    // "chl" now exists in the root group, and a second definition there would fail, so the
    // fallback for key 7 needs a group of its own.
    netCDF::NcGroup other = file->addGroup("other");
    ScaledNcVar anyKey = newScaledNcVar(other, "chl", dims, 7);
    EXPECT_EQ(anyKey.varType, NC_FLOAT);
    EXPECT_EQ(anyKey.getParentGroup().getName(), "other");
}

TEST_F(ProductVarTest, UnitsWordsForNoUnitsAndEmptyUnitsAreSkipped)
{
    // The temporary wrapper is gone after each check, but the variable stays in the file; the
    // names therefore have to differ. Units of "1" are a real value and must survive the filter.
    for (const char *name : {"u_dimensionless", "u_capitals", "u_capital_first", "u_empty"})
        EXPECT_FALSE(hasAtt(newScaledNcVar(*file, name, dims, 0), "units")) << name;
    EXPECT_EQ(attText(newScaledNcVar(*file, "u_one", dims, 0), "units"), "1");
}

TEST_F(ProductVarTest, DescriptionAndStandardNameRules)
{
    // Only the exact lower-case text counts as a missing description, unlike the units words,
    // which are recognised in several capitalisations.
    EXPECT_FALSE(hasAtt(newScaledNcVar(*file, "no_desc", dims, 0), "long_name"));
    EXPECT_EQ(attText(newScaledNcVar(*file, "cap_desc", dims, 0), "long_name"), "No description");
    ScaledNcVar emptyStd = newScaledNcVar(*file, "empty_std", dims, 0);
    // An empty standard_name is still written, as an empty text attribute, whereas empty units are
    // left out altogether.
    EXPECT_EQ(attText(emptyStd, "standard_name"), "");
    EXPECT_FALSE(hasAtt(emptyStd, "long_name"));
    EXPECT_FALSE(hasAtt(emptyStd, "reference"));
    EXPECT_FALSE(hasAtt(emptyStd, "comment"));
}

TEST_F(ProductVarTest, IdentityPackingWritesNoScaleButStillPacks)
{
    ScaledNcVar var = newScaledNcVar(*file, "identity", dims, 0);
    EXPECT_FALSE(hasAtt(var, "scale_factor"));
    EXPECT_FALSE(hasAtt(var, "add_offset"));
    EXPECT_FALSE(hasAtt(var, "valid_min"));
    EXPECT_FALSE(hasAtt(var, "valid_max"));
    EXPECT_EQ(var.scaleFactor, 1.0);
    EXPECT_EQ(var.addOffset, 0.0);
    ASSERT_TRUE(var.scaleFactorsSet);
    // With -1 as the bad value, both -1.0 and NaN become the fill value -999. 40000.0 does so too,
    // as it exceeds the largest short, 32767. 2.9 gives 3 and -2.9 gives -3, which shows rounding
    // to the nearest integer; plain truncation would give 2 and -2.
    var.assignBadValue(-1.0);
    const double physical[] = {2.9, -2.9, 40000.0, -1.0, NAN, 7.0};
    var.putVar(physical);
    short stored[6];
    static_cast<const netCDF::NcVar &>(var).getVar(stored);
    const short expected[] = {3, -3, -999, -999, -999, 7};
    for (int i = 0; i < 6; ++i) EXPECT_EQ(stored[i], expected[i]) << i;
}

TEST_F(ProductVarTest, OnlyTheValidBoundThatIsSetIsWritten)
{
    // 60000 fits an unsigned short but not a signed one, so this also shows that the bound is
    // written in the variable's own type.
    ScaledNcVar var = newScaledNcVar(*file, "only_max", dims, 0);
    EXPECT_FALSE(hasAtt(var, "valid_min"));
    EXPECT_EQ(attType(var, "valid_max"), NC_USHORT);
    EXPECT_EQ(attDouble(var, "valid_max"), 60000.0);
}

TEST_F(ProductVarTest, RefusedFillReleasesTheRecordAndKeepsTheVariable)
{
    // The exception arrives when the variable is already defined and partly described. What is
    // present and absent below pins the order of writing: long_name, units and standard_name come
    // before the fill value, valid_max and comment after it.
    EXPECT_EQ(messageOf<std::out_of_range>([&] { newScaledNcVar(*file, "bad_fill", dims, 0); }),
              "Given fill value is outside the range of this variable");
    ASSERT_TRUE(isDefined("bad_fill"));
    netCDF::NcVar var = file->getVar("bad_fill");
    EXPECT_EQ(attText(var, "long_name"), "flags");
    EXPECT_EQ(attText(var, "units"), "count");
    EXPECT_EQ(attText(var, "standard_name"), "flag");
    EXPECT_FALSE(hasAtt(var, "_FillValue"));
    EXPECT_FALSE(hasAtt(var, "valid_max"));
    EXPECT_FALSE(hasAtt(var, "comment"));
}

TEST_F(ProductVarTest, FloatVariableGetsScaleAttributesThatReadsIgnore)
{
    ScaledNcVar var = newScaledNcVar(*file, "float_scaled", dims, 0);
    EXPECT_EQ(attDouble(var, "scale_factor"), 0.01);
    EXPECT_EQ(attDouble(var, "add_offset"), 0.0);
    EXPECT_EQ(var.scaleFactor, 0.01);
    // The bad value, -2, differs from the fill value, -1, so each direction can be told apart: NaN
    // is stored as -1 and read back as -2. The other values are stored unscaled, 1.5 as 1.5 and
    // not 150, and are exact in a float, so they can be compared for equality.
    var.assignBadValue(-2.0);
    const double physical[] = {1.5, 2.5, 3.5, 4.5, 5.5, NAN};
    var.putVar(physical);
    float stored[6];
    static_cast<const netCDF::NcVar &>(var).getVar(stored);
    EXPECT_EQ(stored[0], 1.5f);
    EXPECT_EQ(stored[5], -1.0f);
    double back[6];
    var.getVar(back);
    for (int i = 0; i < 5; ++i) EXPECT_EQ(back[i], physical[i]) << i;
    EXPECT_EQ(back[5], -2.0);
}

TEST_F(ProductVarTest, ValidRangeThatDoesNotFitTheTypeThrowsTheLibraryException)
{
    // A byte holds -128 to 127, so writing the valid_max of 1000 fails inside netCDF. The fill
    // value was written before that and remains in the file.
    EXPECT_THROW(newScaledNcVar(*file, "wide_range", dims, 0), netCDF::exceptions::NcException);
    ASSERT_TRUE(isDefined("wide_range"));
    EXPECT_EQ(attDouble(file->getVar("wide_range"), "_FillValue"), -1.0);
}

TEST_F(ProductVarTest, FailuresBeforeDefiningTheVariableLeaveNothingBehind)
{
    EXPECT_EQ(messageOf<std::runtime_error>([&] { newScaledNcVar(*file, "absent", dims, 0); }),
              "newScaledNcVar could not find product = absent");
    EXPECT_EQ(messageOf<std::runtime_error>([&] { newScaledNcVar(*file, "bad_type", dims, 0); }),
              "productInfoType2ncType could not lookup typeStr = Float");
    EXPECT_EQ(messageOf<std::runtime_error>([&] { newScaledNcVar(*file, "no_type", dims, 0); }),
              "newScaledNcVar found no storage type for product = no_type");
    // All three errors are raised before the variable is created, so a caller can correct the
    // catalogue and use the same name again in this file.
    for (const char *name : {"absent", "bad_type", "no_type"}) EXPECT_FALSE(isDefined(name)) << name;
}

TEST_F(ProductVarTest, DefiningAnExistingNameFailsInTheLibrary)
{
    newScaledNcVar(*file, "sst", dims, 0);
    EXPECT_THROW(newScaledNcVar(*file, "sst", dims, 0), netCDF::exceptions::NcException);
}

TEST_F(ProductVarTest, PopulateLooksTheVariableNameUp)
{
    // The variable is created by plain netCDF and only wrapped here, so its name is the sole link
    // to the catalogue. The result must match newScaledNcVar, down to the ten attributes.
    ScaledNcVar var(file->addVar("sst", netCDF::NcType(NC_SHORT), dims));
    ASSERT_TRUE(var.populateScaleFactors(0));
    ASSERT_NE(var.productInfo, nullptr);
    EXPECT_STREQ(var.productInfo->name, "sst");
    EXPECT_TRUE(var.scaleFactorsSet);
    EXPECT_EQ(var.scaleFactor, 0.01);
    EXPECT_EQ(attText(var, "units"), "kelvin");
    EXPECT_EQ(attCount(var), 10);
}

TEST_F(ProductVarTest, PopulateOfAnUnknownNameChangesNothing)
{
    // Running with the flag both off and on shows that a failed lookup leaves it alone, rather
    // than forcing it to one value. Both variables live in the same file, hence two names.
    for (bool alreadySet : {false, true}) {
        const char *name = alreadySet ? "unknown_set" : "unknown";
        ScaledNcVar var(file->addVar(name, netCDF::NcType(NC_SHORT), dims));
        var.scaleFactorsSet = alreadySet;
        EXPECT_FALSE(var.populateScaleFactors(0));
        EXPECT_EQ(var.productInfo, nullptr);
        EXPECT_EQ(var.scaleFactorsSet, alreadySet);
        EXPECT_EQ(var.fillValue, -32767.0);
        EXPECT_EQ(attCount(var), 0);
    }
}

TEST_F(ProductVarTest, SecondPopulateReusesTheAttachedRecord)
{
    ScaledNcVar var = newScaledNcVar(*file, "sst", dims, 0);
    ProductInfoRecord *record = var.productInfo.get();
    // A new lookup under this name would fail, so success below proves that the attached record
    // was used. The changed units then show that the attributes are written again.
    var.rename("renamed"); // no catalogue entry has this name
    var.putAtt("units", std::string("changed"));
    ASSERT_TRUE(var.populateScaleFactors(0));
    EXPECT_EQ(var.productInfo.get(), record);
    EXPECT_EQ(attText(var, "units"), "kelvin");
}

// Copies share the record and the last one releases it (the sanitizer build reports a
// double release or a leak).
TEST_F(ProductVarTest, CopiesOfDescribedVariablesShareTheirRecord)
{
    std::vector<ScaledNcVar> vars;
    {
        ScaledNcVar var = newScaledNcVar(*file, "sst", dims, 0);
        vars.assign(3, var);
        vars.push_back(std::move(var));
    }
    // Counted after the inner scope has ended: three copies plus the element moved in make four
    // owners, and the local variable no longer holds a share.
    EXPECT_EQ(vars.front().productInfo.use_count(), 4);
    // Three of the four owners go away; the record must stay readable through the one that is
    // left.
    vars.erase(vars.begin(), vars.begin() + 3);
    EXPECT_STREQ(vars.front().productInfo->name, "sst");
    ScaledNcVar assigned = newScaledNcVar(*file, "chl", dims, 0);
    assigned = vars.front(); // releases chl's record, shares sst's
    EXPECT_STREQ(assigned.productInfo->name, "sst");
}

} // namespace
