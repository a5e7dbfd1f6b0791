// Chunk cache, chunking and deflate: sizes chosen and stored, the caller's array, the early
// return, every failure's message and stream, and the chunk-size limit.
#include <kelvane/nc_init_compress.h>
#include "test_support.h"

#include <gtest/gtest.h>
#include <netcdf.h>

#include <cstdint>
#include <cstdio>
#include <regex>
#include <string>
#include <vector>

namespace {

// A netCDF-4 file in define mode with one float variable over the given dimensions
// (length 0: unlimited, not yet written).
struct TestFile {
    // Failures are recorded with EXPECT because the ASSERT macros return from the function, which
    // a constructor does not allow. Dimension ids are stored in the order of `lengths`, so
    // `dimids[i]` belongs to `lengths[i]` in each test that passes both.
    TestFile(const std::string &path, const std::vector<size_t> &lengths, int format = NC_NETCDF4) : path(path)
    {
        // A `format` of 0 adds no format flag and so gives a classic netCDF-3 file, which the
        // refusal cases rely on.
        EXPECT_EQ(nc_create(path.c_str(), format | NC_CLOBBER, &ncid), NC_NOERR);
        for (size_t i = 0; i < lengths.size(); ++i) {
            int dimid = -1;
            const std::string name = "d" + std::to_string(i);
            EXPECT_EQ(nc_def_dim(ncid, name.c_str(), lengths[i] ? lengths[i] : NC_UNLIMITED, &dimid), NC_NOERR);
            dimids.push_back(dimid);
        }
        EXPECT_EQ(nc_def_var(ncid, "v", NC_FLOAT, static_cast<int>(dimids.size()), dimids.data(), &varid), NC_NOERR);
    }
    ~TestFile() { close(); }
    // May be called early, before another process reads the file. Setting `ncid` to -1 makes the
    // destructor's second call do nothing, since closing an id twice is an error in netCDF.
    void close()
    {
        if (ncid >= 0) {
            EXPECT_EQ(nc_close(ncid), NC_NOERR);
        }
        ncid = -1;
    }
    int rank() const { return static_cast<int>(dimids.size()); }

    std::string path;
    int ncid = -1;
    int varid = -1;
    std::vector<int> dimids;
};

// Needs the file still open. The vector has one entry per dimension because netCDF writes that
// many sizes through the pointer.
std::vector<size_t> storedChunks(const TestFile &f)
{
    int storage = -1;
    std::vector<size_t> chunks(f.dimids.size(), 0);
    EXPECT_EQ(nc_inq_var_chunking(f.ncid, f.varid, &storage, chunks.data()), NC_NOERR);
    EXPECT_EQ(storage, NC_CHUNKED);
    return chunks;
}

// {100, 2048} becomes "100, 2048", which is how ncdump prints `_ChunkSizes`; an empty list gives
// an empty string.
std::string joined(const std::vector<size_t> &values)
{
    std::string text;
    for (size_t v : values) text += (text.empty() ? "" : ", ") + std::to_string(v);
    return text;
}

// The file has to be closed first, so that ncdump finds the finished metadata on disk. `-s` adds
// the special storage attributes and `-h` leaves out the data.
std::string dumpHeader(const std::string &path)
{
    kt::ChildResult r = kt::runCommand(std::string(kt::ncdump) + " -s -h " + kt::shellQuote(path));
    EXPECT_EQ(r.status, 0) << r.err;
    return r.out;
}

// The special attributes that ncdump -s shows for variable v.
void expectDumpShows(const std::string &dump, const std::string &chunks, int level)
{
    // Each search covers the line from its tabs to the " ;" and newline, so a chunk list of "32"
    // cannot be satisfied by "32, 10, 3", nor level 1 by a longer number.
    EXPECT_NE(dump.find("\t\tv:_Storage = \"chunked\" ;\n"), std::string::npos) << dump;
    EXPECT_NE(dump.find("\t\tv:_ChunkSizes = " + chunks + " ;\n"), std::string::npos) << dump;
    EXPECT_NE(dump.find("\t\tv:_DeflateLevel = " + std::to_string(level) + " ;\n"), std::string::npos) << dump;
    EXPECT_NE(dump.find("\t\tv:_Shuffle = \"true\" ;\n"), std::string::npos) << dump;
}

// `regex_match` has to consume the whole text, so stray output before or after the message fails
// the test too.
void expectMatches(const std::string &text, const std::string &pattern)
{
    EXPECT_TRUE(std::regex_match(text, std::regex(pattern))) << "text: [" << text << "]\npattern: " << pattern;
}

TEST(NcInitChunkCache, SetsProcessWideCache)
{
    // The chunk cache setting belongs to the whole process. A child makes the call and prints what
    // netCDF then reports, and the other tests keep the settings they started with.
    kt::ChildResult r = kt::runInChild([] {
        const int result = nc_init_chunk_cache();
        size_t bytes = 0, slots = 0;
        float preemption = 0;
        nc_get_chunk_cache(&bytes, &slots, &preemption);
        std::printf("%d %zu %zu %.2f", result, bytes, slots, preemption);
    });
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "0 16000000 2003 0.75");
    EXPECT_EQ(r.err, "");
}

// One call and its outcome. A 0 in `requested` asks for the default; `expected` is both what the
// caller's array holds afterwards and what netCDF stores.
struct ChunkCase {
    const char *what;
    std::vector<size_t> lengths;
    std::vector<size_t> requested; // empty: a null array
    int level;
    std::vector<size_t> expected;
};

// The defaults seen here are 32 for rank 1, 256 and 2048 for rank 2, and 32, 256 and 40 for rank
// 3, each lowered to the dimension's length. Lengths {1000, 1000, 3} with {0, 10, 0} requested
// give 32 by default, 10 as asked, and 40 lowered to 3.
const ChunkCase kChunkCases[] = {
    {"rank 1 default clamped", {10}, {0}, 5, {10}},
    {"rank 1 default", {1000}, {0}, 1, {32}},
    {"rank 2 first default clamped", {100, 5000}, {0, 0}, 5, {100, 2048}},
    {"rank 2 defaults", {300, 3000}, {0, 0}, 9, {256, 2048}},
    {"rank 3 mixed", {1000, 1000, 3}, {0, 10, 0}, 5, {32, 10, 3}},
    {"rank 3 defaults", {1000, 1000, 1000}, {0, 0, 0}, 2, {32, 256, 40}},
    {"explicit sizes kept", {100, 100, 100}, {5, 6, 7}, 5, {5, 6, 7}},
    {"explicit size above length lowered", {100, 50}, {500, 10}, 5, {100, 10}},
    {"null array rank 2", {100, 5000}, {}, 5, {100, 2048}},
    {"null array rank 3", {10, 1000, 1000}, {}, 4, {10, 256, 40}},
    {"null array rank 1", {1000}, {}, 3, {32}},
};

TEST(NcInitCompress, ChoosesClampsAndStoresChunksWithDeflateAndShuffle)
{
    for (const ChunkCase &c : kChunkCases) {
        SCOPED_TRACE(c.what);
        kt::TempDir dir;
        TestFile f(dir.file("chunks.nc"), c.lengths);
        // A copy, because the call writes the chosen sizes back into the array and the table is
        // const.
        std::vector<size_t> sizes = c.requested;
        nc_init_compress(f.ncid, f.varid, f.dimids.data(), f.rank(), sizes.empty() ? nullptr : sizes.data(),
                         c.level);
        // With a null array nothing can be written back, so the stored chunks alone show the
        // choice.
        if (!c.requested.empty()) {
            EXPECT_EQ(sizes, c.expected);
        }
        EXPECT_EQ(storedChunks(f), c.expected);
        int shuffle = -1, deflate = -1, level = -1;
        ASSERT_EQ(nc_inq_var_deflate(f.ncid, f.varid, &shuffle, &deflate, &level), NC_NOERR);
        EXPECT_EQ(shuffle, 1);
        EXPECT_EQ(deflate, 1);
        EXPECT_EQ(level, c.level);
        // The inquiries above need the open id and ncdump needs the closed file, so the close
        // stands between them.
        f.close();
        expectDumpShows(dumpHeader(f.path), joined(c.expected), c.level);
    }
}

TEST(NcInitCompress, LevelZeroOrLessChangesNothingWhateverTheRank)
{
    for (int level : {0, -1}) {
        // Rank 5 would be refused at a positive level. Ending with status 0 here shows that the
        // level is looked at before the rank.
        for (int rank : {1, 5}) {
            SCOPED_TRACE("level " + std::to_string(level) + " rank " + std::to_string(rank));
            kt::TempDir dir;
            TestFile f(dir.file("plain.nc"), std::vector<size_t>(rank, 4));
            std::vector<size_t> sizes(rank, 0);
            // Changes made in a child do not reach the parent's memory, so the child itself
            // inspects the array and the variable. It reports differences on standard error, which
            // the parent expects to be empty.
            kt::ChildResult r = kt::runInChild([&] {
                nc_init_compress(f.ncid, f.varid, f.dimids.data(), rank, sizes.data(), level);
                std::vector<size_t> after(rank, 0);
                int storage = -1, deflate = -1;
                nc_inq_var_chunking(f.ncid, f.varid, &storage, after.data());
                nc_inq_var_deflate(f.ncid, f.varid, nullptr, &deflate, nullptr);
                if (sizes != std::vector<size_t>(rank, 0)) std::fprintf(stderr, "array changed\n");
                // Contiguous storage without deflate is what netCDF gives a fixed-size variable by
                // default, so this is the untouched state.
                if (storage != NC_CONTIGUOUS || deflate != 0) std::fprintf(stderr, "variable changed\n");
            });
            EXPECT_EQ(r.status, 0);
            EXPECT_EQ(r.out, "");
            EXPECT_EQ(r.err, "");
        }
    }
}

TEST(NcInitCompress, RefusesMoreThanThreeDimensions)
{
    // The call ends the process, hence the child. Rank 4 is the first one refused; the message
    // goes to standard output and has no newline.
    for (int rank : {4, 5}) {
        kt::TempDir dir;
        TestFile f(dir.file("rank.nc"), std::vector<size_t>(rank, 4));
        std::vector<size_t> sizes(rank, 0);
        kt::ChildResult r =
            kt::runInChild([&] { nc_init_compress(f.ncid, f.varid, f.dimids.data(), rank, sizes.data(), 5); });
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, "Whoops!  Refusing to chunk/compress more than 3 dimensions");
        EXPECT_EQ(r.err, "");
    }
}

TEST(NcInitCompress, UnreadableDimensionLengthEndsTheProcess)
{
    kt::TempDir dir;
    TestFile f(dir.file("dims.nc"), {10, 20});
    for (bool nullDimids : {false, true}) {
        SCOPED_TRACE(nullDimids ? "null dimension ids" : "unknown dimension id");
        // The first id is valid and 99 is not defined in the file, so the first length can be read
        // and the second cannot. A null id array has to end with the same message.
        const int badDimids[2] = {f.dimids[0], 99};
        size_t sizes[2] = {0, 0};
        kt::ChildResult r = kt::runInChild(
            [&] { nc_init_compress(f.ncid, f.varid, nullDimids ? nullptr : badDimids, 2, sizes, 5); });
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, "");
        // The pattern leaves the directory and the line number open, so edits to the source do not
        // break it. This message goes to standard error, unlike netCDF's own refusals below.
        expectMatches(r.err, "-E- \\S*nc_init_compress\\.cpp line [0-9]+: Could not read size of dimension\\.\n");
    }
}

// netCDF refusing the chunking or the deflate: its message on standard output, status 1.
TEST(NcInitCompress, NetcdfRefusalEndsTheProcessWithItsMessage)
{
    const struct {
        const char *what;
        int format;
        int level;
        int rankGiven; // -1: the variable's own
        bool dataWritten;
        bool badVarid;
        const char *netcdfMessage;
    } cases[] = {
        {"level above 9", NC_NETCDF4, 10, -1, false, false, "NetCDF: Invalid argument"},
        {"netCDF-3 file", 0, 5, -1, false, false, "NetCDF: Attempting netcdf-4 operation on netcdf-3 file"},
        {"data already written", NC_NETCDF4, 5, -1, true, false,
         "NetCDF: Attempt to define var properties, like deflate, after enddef."},
        {"unknown variable", NC_NETCDF4, 5, -1, false, true, "NetCDF: Variable not found"},
        {"rank below the variable's", NC_NETCDF4, 5, 1, false, false, "NetCDF: Invalid argument"},
        {"rank above the variable's", NC_NETCDF4, 5, 3, false, false, "NetCDF: Invalid argument"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        kt::TempDir dir;
        TestFile f(dir.file("refused.nc"), {10, 20}, c.format);
        if (c.dataWritten) {
            // The variable is 10 by 20, so 200 values fill it. After this write netCDF no longer
            // accepts a change of chunking or deflate.
            std::vector<float> data(200, 1.0f);
            ASSERT_EQ(nc_enddef(f.ncid), NC_NOERR);
            ASSERT_EQ(nc_put_var_float(f.ncid, f.varid, data.data()), NC_NOERR);
        }
        // Three entries keep a given rank of 3 inside both arrays. The repeated last id is valid,
        // so the dimension lengths can be read and the refusal comes later.
        int dimids[3] = {f.dimids[0], f.dimids[1], f.dimids[1]};
        size_t sizes[3] = {0, 0, 0};
        const int rank = c.rankGiven < 0 ? f.rank() : c.rankGiven;
        // The file's single variable has id 0, so 42 names none.
        const int varid = c.badVarid ? 42 : f.varid;
        kt::ChildResult r = kt::runInChild([&] { nc_init_compress(f.ncid, varid, dimids, rank, sizes, c.level); });
        EXPECT_EQ(r.status, 1);
        // The dots and parentheses of the message are escaped to match literally: "enddef."
        // becomes "enddef\.". The space before the newline is part of the expected output.
        expectMatches(r.out, std::string("-E- \\S*nc_init_compress\\.cpp [0-9]+: ") +
                                 std::regex_replace(c.netcdfMessage, std::regex("[.()]"), "\\$&") + " \n");
        EXPECT_EQ(r.err, "");
    }
}

// An unlimited dimension not yet written: the array shows 0, netCDF chooses for itself.
TEST(NcInitCompress, EmptyUnlimitedDimensionIsHandedOverAsZero)
{
    kt::TempDir dir;
    {
        // The unwritten dimension has length 0, which lowers the default 256 to 0, while 2048 is
        // lowered to 1024. netCDF then stores 1 for the first.
        TestFile f(dir.file("rank2.nc"), {0, 1024});
        size_t sizes[2] = {0, 0};
        nc_init_compress(f.ncid, f.varid, f.dimids.data(), 2, sizes, 5);
        EXPECT_EQ(sizes[0], 0u);
        EXPECT_EQ(sizes[1], 1024u);
        EXPECT_EQ(storedChunks(f), (std::vector<size_t>{1, 1024}));
        f.close();
        expectDumpShows(dumpHeader(f.path), "1, 1024", 5);
    }
    {
        TestFile f(dir.file("rank1.nc"), {0});
        size_t size = 0;
        nc_init_compress(f.ncid, f.varid, f.dimids.data(), 1, &size, 5);
        EXPECT_EQ(size, 0u);
        // The size netCDF picks here is its own affair, so the test asks only for at least 1.
        EXPECT_GE(storedChunks(f).at(0), 1u);
    }
}

struct LimitCase {
    size_t valueSize;
    std::vector<size_t> sizes;
    int expected;
};

// The value size times all the chunk sizes may reach 4,294,967,295 bytes. 8 x 1024 x 1024 x 511 is
// 4,286,578,688 and passes. A zero chunk size gives NC_EINVAL even when the product is already too
// large, whereas a zero value size is accepted. Without dimensions the value size alone is
// measured.
const LimitCase kLimitCases[] = {
    {8, {1024, 1024, 512}, NC_EBADCHUNK}, // 4,294,967,296: one above the limit
    {8, {1024, 1024, 511}, NC_NOERR},
    {1, {4294967295u}, NC_NOERR},
    {1, {65537, 65535}, NC_NOERR}, // exactly 4,294,967,295
    {1, {65536, 65536}, NC_EBADCHUNK},
    {8, {0, 1024}, NC_EINVAL},
    {8, {1024, 0}, NC_EINVAL},
    {8, {1u << 20, 1u << 20, 0}, NC_EINVAL}, // zero after the product is over the limit
    {SIZE_MAX, {SIZE_MAX, SIZE_MAX}, NC_EBADCHUNK},
    {0, {5, 5}, NC_NOERR},
    {4294967295u, {}, NC_NOERR},
    {4294967296u, {}, NC_EBADCHUNK},
};

TEST(CheckChunksizes, LimitAndZeroSizes)
{
    for (const LimitCase &c : kLimitCases) {
        SCOPED_TRACE(std::to_string(c.valueSize) + " x " + joined(c.sizes));
        EXPECT_EQ(check_chunksizes(c.valueSize, static_cast<int>(c.sizes.size()), c.sizes.data()), c.expected);
    }
    // A null array is an error only when there are sizes to read from it.
    EXPECT_EQ(check_chunksizes(8, 2, nullptr), NC_EINVAL);
    EXPECT_EQ(check_chunksizes(8, 0, nullptr), NC_NOERR);
}

// The limit is netCDF's own: it refuses and accepts the same double-precision chunks.
TEST(CheckChunksizes, AgreesWithNetcdf)
{
    kt::TempDir dir;
    int ncid = -1, dimids[3], varid = -1;
    ASSERT_EQ(nc_create(dir.file("limit.nc").c_str(), NC_NETCDF4, &ncid), NC_NOERR);
    // The lengths are at least as large as the chunk sizes tried, because netCDF also refuses a
    // chunk longer than its fixed dimension, which would hide the limit being compared.
    const size_t lengths[3] = {1024, 1024, 1024};
    for (int i = 0; i < 3; ++i)
        ASSERT_EQ(nc_def_dim(ncid, ("d" + std::to_string(i)).c_str(), lengths[i], &dimids[i]), NC_NOERR);
    ASSERT_EQ(nc_def_var(ncid, "v", NC_DOUBLE, 3, dimids, &varid), NC_NOERR);
    for (const std::vector<size_t> &sizes :
         {std::vector<size_t>{1024, 1024, 512}, std::vector<size_t>{1024, 1024, 511}}) {
        SCOPED_TRACE(joined(sizes));
        // The status codes themselves are compared. The refused sizes come first, so the second
        // call also shows that a refusal leaves the variable open to new chunking.
        EXPECT_EQ(check_chunksizes(sizeof(double), 3, sizes.data()),
                  nc_def_var_chunking(ncid, varid, NC_CHUNKED, sizes.data()));
    }
    EXPECT_EQ(nc_close(ncid), NC_NOERR);
}

} // namespace
