// The library's exceptions (one family under kelvane::Error) and the one check of netCDF
// statuses: each report form's exact message, stream and category through a failure handler
// that throws, the throwing forms' exceptions, and what callers catch from the modules.
#include <gtest/gtest.h>

#include "detail/nc_check.h"
#include <kelvane/error.h>
#include <kelvane/failure_handler.h>
#include <kelvane/grid_sampler.h>
#include <kelvane/nc4utils.h>
#include <kelvane/region_mask.h>
#include <kelvane/tree_json.h>
#include "test_support.h"

#include <netcdf.h>

#include <cerrno>
#include <cstdio>
#include <functional>
#include <string>

namespace {

using kelvane::detail::checkNetcdf;

// The stream of the last failure the handler received: a FatalError does not carry it.
std::FILE *lastStream = nullptr;

// The stream is saved before the throw, since the exception leaves this function and does not
// carry it.
void recordAndThrow(const kelvane_failure *failure)
{
    lastStream = failure->stream;
    kelvane::throwFatalError(failure);
}

// The failure handler is a setting of the whole process. Each test installs the throwing one and
// TearDown goes back to the default, so that tests without this fixture do not inherit it.
class ThrowingHandler : public ::testing::Test {
protected:
    void SetUp() override
    {
        lastStream = nullptr;
        kelvane::setFailureHandler(recordAndThrow);
    }
    void TearDown() override { kelvane::setFailureHandler(nullptr); }
};

// A report form given the status NC_ENOTVAR, and what it gives.
struct Form {
    const char *name;
    // Wraps one report form with its location fixed, so that the test can pass it first a good
    // status and then a failing one.
    std::function<void(int status)> check;
    const char *message; // what() of the FatalError: the message without its line feed
    std::FILE *stream;
};

// Taken from netCDF at run time for the tests below, whereas the table of forms spells the text
// out.
const std::string kNotFound = nc_strerror(NC_ENOTVAR);

const Form kForms[] = {
    {"Located", [](int s) { checkNetcdf(s, kelvane::detail::Located("f.cpp", 7)); },
     "-E- f.cpp:7: NetCDF: Variable not found", stderr},
    {"LineOfFile", [](int s) { checkNetcdf(s, kelvane::detail::LineOfFile("f.cpp", 7)); },
     "line 7 of f.cpp: NetCDF: Variable not found", stderr},
    {"OnStandardOutputForName", [](int s) { checkNetcdf(s, kelvane::detail::OnStandardOutput("sst", "f.cpp", 7)); },
     "-E- f.cpp 7: NetCDF: Variable not found for sst", stdout},
    {"OnStandardOutputWithoutName",
     [](int s) { checkNetcdf(s, kelvane::detail::OnStandardOutput(nullptr, "f.cpp", 7)); },
     "-E- f.cpp 7: NetCDF: Variable not found ", stdout},
};

TEST_F(ThrowingHandler, EachReportFormGivesItsMessageStreamAndLocation)
{
    for (const Form &form : kForms) {
        SCOPED_TRACE(form.name);
        form.check(NC_NOERR); // returns: nothing to report
        // Still null, so the handler was not called for a good status.
        EXPECT_EQ(lastStream, nullptr);
        try {
            form.check(NC_ENOTVAR);
            // Unlike FAIL, this does not leave the test, so the remaining forms are still tried.
            ADD_FAILURE() << "returned";
        } catch (const kelvane::FatalError &e) {
            EXPECT_EQ(std::string(e.what()), form.message);
            EXPECT_EQ(lastStream, form.stream);
            EXPECT_EQ(e.category(), KELVANE_FAILURE_NETCDF);
            EXPECT_EQ(e.sourceFile(), "f.cpp");
            EXPECT_EQ(e.sourceLine(), 7);
            EXPECT_EQ(e.exitStatus(), 1);
        }
        // Cleared for the next form, whose first check expects that no failure has been seen.
        lastStream = nullptr;
    }
}

TEST_F(ThrowingHandler, ALocatedFormNamesTheLineThatChecks)
{
    // The checking call stands two lines below. A line added between them, or a call moved
    // elsewhere, needs this offset changed.
    const int line = __LINE__ + 2;
    try {
        checkNetcdf(NC_EBADID);
        FAIL() << "returned";
    } catch (const kelvane::FatalError &e) {
        EXPECT_EQ(e.sourceFile(), __FILE__);
        EXPECT_EQ(e.sourceLine(), line);
        EXPECT_EQ(std::string(e.what()),
                  "-E- " + std::string(__FILE__) + ":" + std::to_string(line) + ": " + nc_strerror(NC_EBADID));
    }
}

TEST_F(ThrowingHandler, HostProgramsCatchTheSpecifiedReportersFailuresAsFatalErrors)
{
    try {
        // With the default handler this call would end the process; here the handler's exception
        // comes out of it instead. The line and file passed in become the exception's source
        // location.
        check_err(NC_ENOTVAR, 12, "host.c");
        FAIL() << "returned";
    } catch (const kelvane::Error &e) {
        const auto *fatal = dynamic_cast<const kelvane::FatalError *>(&e);
        // The checks of the source location go through this pointer, so the test stops here if the
        // exception is of another class.
        ASSERT_NE(fatal, nullptr);
        EXPECT_EQ(std::string(e.what()), "line 12 of host.c: " + kNotFound);
        EXPECT_EQ(e.category(), KELVANE_FAILURE_NETCDF);
        EXPECT_EQ(fatal->sourceFile(), "host.c");
        EXPECT_EQ(fatal->sourceLine(), 12);
    }
}

TEST(FatalError, TakesTheFailureWithoutItsFinalLineFeeds)
{
    // Both line feeds at the end are dropped and the one inside the text stays. The null source
    // file becomes an empty string, not a null pointer.
    const kelvane::Failure failure{"two\nlines\n\n", stdout, nullptr, 0, 3, KELVANE_FAILURE_TEMPLATE};
    const kelvane::FatalError e(failure);
    EXPECT_EQ(std::string(e.what()), "two\nlines");
    EXPECT_EQ(e.category(), KELVANE_FAILURE_TEMPLATE);
    EXPECT_EQ(e.sourceFile(), "");
    EXPECT_EQ(e.exitStatus(), 3);
}

TEST(ThrownForm, ThrowsItsExceptionWithNetcdfsTextAfterTheWhat)
{
    using Cause = kelvane::GridSamplerError::Cause;
    checkNetcdf(NC_NOERR, kelvane::detail::orThrow<kelvane::Error>("never"));
    try {
        // No handler is installed in this test. This form throws the requested exception itself; a
        // report through the default handler would end the process. The arguments after the status
        // are the exception's own text and its cause, and netCDF's text follows the first after a
        // colon.
        checkNetcdf(NC_ENOTVAR, kelvane::detail::orThrow<kelvane::GridSamplerError>("cannot read x", Cause::File));
        FAIL() << "returned";
    } catch (const kelvane::GridSamplerError &e) {
        EXPECT_EQ(e.cause(), Cause::File);
        EXPECT_EQ(std::string(e.what()), "cannot read x: " + kNotFound);
        EXPECT_FALSE(e.category().has_value());
    }
}

// What the modules throw, caught as the family's base: the class, its cause and its category.
TEST(ErrorFamily, ModulesThrowErrorsCatchableAsTheirOwnClassAndAsError)
{
    const kt::TempDir dir;
    // A file that exists but has the wrong format, so that opening it fails with another status
    // than opening the missing one.
    kt::writeFile(dir.file("text.nc"), "not a netCDF file\n");
    const std::string missing = dir.file("none.nc");
    try {
        kelvane::GridSampler(missing, "sst");
        FAIL() << "constructed";
    } catch (const kelvane::Error &e) {
        const auto *grid = dynamic_cast<const kelvane::GridSamplerError *>(&e);
        ASSERT_NE(grid, nullptr);
        EXPECT_EQ(grid->cause(), kelvane::GridSamplerError::Cause::File);
        EXPECT_FALSE(e.category().has_value());
        // For a missing file the status is the system's positive error number, which nc_strerror
        // turns into the system's text.
        EXPECT_EQ(std::string(e.what()), "cannot open " + missing + ": " + nc_strerror(ENOENT));
    }
    try {
        kelvane::RegionMask mask(missing);
        FAIL() << "constructed";
    } catch (const kelvane::Error &e) {
        const auto *refusal = dynamic_cast<const kelvane::RegionMaskError *>(&e);
        ASSERT_NE(refusal, nullptr);
        EXPECT_EQ(refusal->cause(), kelvane::RegionMaskError::Cause::File);
        // This error carries a category, whereas those of the grid sampler and of the tree leave
        // it empty.
        EXPECT_EQ(e.category(), KELVANE_FAILURE_REGION_MASK);
    }
    try {
        kelvane::treeJson(dir.file("text.nc"), {});
        FAIL() << "returned";
    } catch (const kelvane::Error &e) {
        EXPECT_EQ(std::string(e.what()), "cannot open " + dir.file("text.nc") + ": " + nc_strerror(NC_ENOTNC));
        EXPECT_FALSE(e.category().has_value());
    }
}

} // namespace
