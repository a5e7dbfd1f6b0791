// The product catalogue: records, lookup with key preference, the per-path cache, the
// catalogue's location, and the exact messages for a broken catalogue.
#include "tarrow.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// The default limits are the largest finite float in magnitude, written as doubles with enough
// digits for an exact comparison.
constexpr double kNoMinimum = -3.4028234663852886e38;
constexpr double kNoMaximum = 3.4028234663852886e38;

// A catalogue file in a scratch directory, named by TARROW_CATALOGUE for the test.
class TarrowTest : public ::testing::Test {
protected:
    // The fallback variable is cleared so that a value from the caller's environment cannot decide
    // a lookup. The test that sets QRDATAROOT leaves it set, and this is where the next test of
    // the fixture drops it.
    void SetUp() override
    {
        unsetenv("QRDATAROOT");
        setenv("TARROW_CATALOGUE", path().c_str(), 1);
    }
    void TearDown() override { unsetenv("TARROW_CATALOGUE"); }

    // No file exists here until a test calls write(). The catalogue is cached by path, so once
    // this process has looked something up, writing the file again does not change what it sees.
    std::string path() const { return dir_.file("catalogue.json"); }
    void write(const std::string &json) const { kt::writeFile(path(), json); }

    kt::TempDir dir_;
};

// Releases the record at the end of a scope.
struct Record {
    Record() : p(allocateProductInfo()) {}
    ~Record() { freeProductInfo(p); }
    // The record is owned through a raw pointer, so a copy would free it twice.
    Record(const Record &) = delete;
    Record &operator=(const Record &) = delete;
    ProductInfoRecord *operator->() const { return p; }
    // Open to the tests because the lookup functions take the bare pointer. The first test checks
    // it for null; the others use it directly.
    ProductInfoRecord *p;
};

void expectDefaultNumbers(const ProductInfoRecord &r)
{
    EXPECT_EQ(r.fillValue, -32767.0);
    EXPECT_EQ(r.validMin, kNoMinimum);
    EXPECT_EQ(r.validMax, kNoMaximum);
    EXPECT_EQ(r.scaleFactor, 1.0);
    EXPECT_EQ(r.addOffset, 0.0);
}

// Texts that are not set are null pointers, which differ from empty strings, so the pointers
// themselves are compared.
void expectNoTexts(const ProductInfoRecord &r)
{
    EXPECT_EQ(r.name, nullptr);
    EXPECT_EQ(r.description, nullptr);
    EXPECT_EQ(r.units, nullptr);
    EXPECT_EQ(r.standardName, nullptr);
    EXPECT_EQ(r.dataType, nullptr);
    EXPECT_EQ(r.reference, nullptr);
    EXPECT_EQ(r.comment, nullptr);
}

TEST(TarrowRecord, NewRecordIsEmptyWithDefaults)
{
    Record r;
    ASSERT_NE(r.p, nullptr);
    expectNoTexts(*r.p);
    expectDefaultNumbers(*r.p);
    // Freeing a null record must be harmless, as with free().
    freeProductInfo(nullptr);
}

TEST_F(TarrowTest, FillsEveryField)
{
    // Unknown members such as "unused" are skipped whatever their type. Whole numbers are accepted
    // for the numeric fields, and 0.01 and 273.15 are later compared exactly, so parsing must give
    // the same doubles as the C++ literals.
    write(R"({"products": [{"name": "sst", "key": 4, "description": "sea surface temperature",
        "units": "K", "standard_name": "sea_surface_temperature", "type": "short",
        "reference": "doi:10/x", "comment": "night only", "fill_value": -999,
        "valid_min": -2000, "valid_max": 4000.5, "scale_factor": 0.01, "add_offset": 273.15,
        "unused": [1, 2]}]})");
    Record r;
    ASSERT_EQ(findProductInfo("sst", 4, r.p), 1);
    EXPECT_STREQ(r->name, "sst");
    EXPECT_STREQ(r->description, "sea surface temperature");
    EXPECT_STREQ(r->units, "K");
    EXPECT_STREQ(r->standardName, "sea_surface_temperature");
    EXPECT_STREQ(r->dataType, "short");
    EXPECT_STREQ(r->reference, "doi:10/x");
    EXPECT_STREQ(r->comment, "night only");
    EXPECT_EQ(r->fillValue, -999.0);
    EXPECT_EQ(r->validMin, -2000.0);
    EXPECT_EQ(r->validMax, 4000.5);
    EXPECT_EQ(r->scaleFactor, 0.01);
    EXPECT_EQ(r->addOffset, 273.15);
}

TEST_F(TarrowTest, AbsentTextsAreNullAndEmptyTextsAreKept)
{
    // The two entries differ in whether the members are present: an absent text stays null, while
    // "" must arrive as an allocated empty string. Callers can thus tell "not given" from "given
    // as empty".
    write(R"({"products": [{"name": "bare"},
                           {"name": "empty", "description": "", "units": "", "standard_name": "",
                            "type": "", "reference": "", "comment": ""}]})");
    Record bare, empty;
    ASSERT_EQ(findProductInfo("bare", 0, bare.p), 1);
    EXPECT_STREQ(bare->name, "bare");
    EXPECT_EQ(bare->description, nullptr);
    EXPECT_EQ(bare->units, nullptr);
    EXPECT_EQ(bare->standardName, nullptr);
    EXPECT_EQ(bare->dataType, nullptr);
    EXPECT_EQ(bare->reference, nullptr);
    EXPECT_EQ(bare->comment, nullptr);
    expectDefaultNumbers(*bare.p);

    ASSERT_EQ(findProductInfo("empty", 0, empty.p), 1);
    for (const char *text : {empty->description, empty->units, empty->standardName, empty->dataType,
                             empty->reference, empty->comment}) {
        ASSERT_NE(text, nullptr);
        EXPECT_STREQ(text, "");
    }
}

TEST_F(TarrowTest, PrefersMatchingKeyThenEntryWithoutKey)
{
    // The order of entries matters. The keyless "plain" stands before the entries with key 3, so
    // the search may not stop at the first usable entry; it has to keep that one as a fallback and
    // go on looking for the key.
    write(R"({"products": [
        {"name": "chl", "key": 2, "description": "two"},
        {"name": "chl", "description": "plain"},
        {"name": "chl", "key": 3, "description": "three"},
        {"name": "chl", "key": 3, "description": "second three"},
        {"name": "chl", "description": "second plain"},
        {"name": "kd", "key": 1, "description": "kd one"}]})");
    const struct {
        const char *name;
        int key;
        int found;
        const char *description;
    } cases[] = {
        {"chl", 2, 1, "two"},   {"chl", 3, 1, "three"}, {"chl", 7, 1, "plain"},
        {"chl", 0, 1, "plain"}, {"kd", 1, 1, "kd one"}, {"kd", 2, 0, nullptr},
        {"CHL", 2, 0, nullptr}, {"ch", 2, 0, nullptr},  {"chl ", 2, 0, nullptr},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.name) + " key " + std::to_string(c.key));
        Record r;
        ASSERT_EQ(findProductInfo(c.name, c.key, r.p), c.found);
        if (c.found)
            EXPECT_STREQ(r->description, c.description);
        else
            expectNoTexts(*r.p);
    }
}

TEST_F(TarrowTest, RefillReplacesEverythingAndNoMatchLeavesRecordAlone)
{
    write(R"({"products": [{"name": "a", "units": "K", "comment": "first", "scale_factor": 2},
                           {"name": "b", "description": "bee"}]})");
    Record r;
    ASSERT_EQ(findProductInfo("a", 0, r.p), 1);
    // A second fill must reset what the new entry does not mention: units and comment go back to
    // null, and the scale factor from 2 to its default of 1.
    ASSERT_EQ(findProductInfo("b", 0, r.p), 1); // the texts of "a" are released (sanitizer build)
    EXPECT_STREQ(r->name, "b");
    EXPECT_STREQ(r->description, "bee");
    EXPECT_EQ(r->units, nullptr);
    EXPECT_EQ(r->comment, nullptr);
    EXPECT_EQ(r->scaleFactor, 1.0);

    // This copies the struct but not its strings, so the pointer comparisons below show that a
    // miss did not even reallocate the texts. The string comparisons then show that the memory is
    // still alive.
    const ProductInfoRecord before = *r.p;
    EXPECT_EQ(findProductInfo("missing", 0, r.p), 0);
    EXPECT_EQ(r->name, before.name);
    EXPECT_EQ(r->description, before.description);
    EXPECT_STREQ(r->name, "b");
    EXPECT_STREQ(r->description, "bee");
    // A null name or a null record counts as no match and returns 0; with a null name the record
    // keeps its previous contents.
    EXPECT_EQ(findProductInfo(nullptr, 0, r.p), 0);
    EXPECT_EQ(findProductInfo("a", 0, nullptr), 0);
    EXPECT_STREQ(r->name, "b");
}

TEST_F(TarrowTest, ReadsEachPathOnce)
{
    write(R"({"products": [{"name": "a", "description": "old"}]})");
    Record r;
    ASSERT_EQ(findProductInfo("a", 0, r.p), 1);
    write("this is not JSON"); // a second read would end the process
    ASSERT_EQ(findProductInfo("a", 0, r.p), 1);
    EXPECT_STREQ(r->description, "old");

    const std::string other = dir_.file("other.json");
    kt::writeFile(other, R"({"products": [{"name": "a", "description": "new"}]})");
    // The variable is read again at each lookup, so pointing it at another file takes effect at
    // once, while the first path stays cached.
    setenv("TARROW_CATALOGUE", other.c_str(), 1);
    ASSERT_EQ(findProductInfo("a", 0, r.p), 1);
    EXPECT_STREQ(r->description, "new");
}

TEST_F(TarrowTest, FallsBackToQrDataRoot)
{
    ASSERT_EQ(mkdir(dir_.file("common").c_str(), 0755), 0);
    kt::writeFile(dir_.file("common/product_catalogue.json"),
                  R"({"products": [{"name": "a", "description": "from root"}]})");
    setenv("QRDATAROOT", dir_.path().c_str(), 1);
    // An empty TARROW_CATALOGUE must behave like an unset one; taken literally, it would be a path
    // that cannot be opened.
    for (bool emptyVariable : {false, true}) {
        if (emptyVariable)
            setenv("TARROW_CATALOGUE", "", 1);
        else
            unsetenv("TARROW_CATALOGUE");
        Record r;
        ASSERT_EQ(findProductInfo("a", 0, r.p), 1);
        EXPECT_STREQ(r->description, "from root");
    }
}

TEST(TarrowLocation, NeitherVariableSetEndsTheProcess)
{
    // A failed lookup ends the process, so it runs in a child, whose changes to the environment do
    // not reach the other tests. The record is not freed because the call is not expected to
    // return.
    kt::ChildResult r = kt::runInChild([] {
        unsetenv("TARROW_CATALOGUE");
        unsetenv("QRDATAROOT");
        ProductInfoRecord *record = allocateProductInfo();
        findProductInfo("a", 0, record);
    });
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "-E- product catalogue: neither TARROW_CATALOGUE nor QRDATAROOT is set\n");
}

// A broken catalogue: one "-E- " line naming the file and the fault, exit status 1.
struct BrokenCase {
    const char *json; // nullptr: no file at all
    // The part of the message after the path and colon, without the newline.
    const char *fault;
};

// Offsets count bytes from 0: in the third case the text before the stray brace is 14 bytes long,
// so the brace is at offset 14. Entries are also numbered from 0. Several cases have a good entry
// "a" before the bad one and still fail, because the whole catalogue is checked, not just the
// entry asked for. A null text is an error, unlike an absent one, and 3000000000 is refused
// because it exceeds a 32-bit int.
const BrokenCase kBrokenCases[] = {
    {nullptr, "cannot open: No such file or directory"},
    {"", "parse error at offset 0: The document is empty."},
    {R"({"products": [}])", "parse error at offset 14: Invalid value."},
    {R"({"products": [],})", "parse error at offset 16: Missing a name for object member."},
    {R"({"products": []} x)", "parse error at offset 17: The document root must not be followed by other values."},
    {"[]", "the top level is not an object"},
    {"{}", "has no \"products\" array"},
    {R"({"products": {}})", "has no \"products\" array"},
    {R"({"products": [{"name": "a"}, 7]})", "products[1] is not an object"},
    {R"({"products": [{"units": "K"}]})", "products[0] has no string \"name\""},
    {R"({"products": [{"name": 5}]})", "products[0] has no string \"name\""},
    {R"({"products": [{"name": "a"}, {"name": "b", "units": 3}]})", "products[1] member \"units\" is not a string"},
    {R"({"products": [{"name": "a", "comment": null}]})", "products[0] member \"comment\" is not a string"},
    {R"({"products": [{"name": "a", "key": 1.5}]})", "products[0] member \"key\" is not an integer"},
    {R"({"products": [{"name": "a", "key": "2"}]})", "products[0] member \"key\" is not an integer"},
    {R"({"products": [{"name": "a", "key": 3000000000}]})", "products[0] member \"key\" is not an integer"},
    {R"({"products": [{"name": "a", "fill_value": "x"}]})", "products[0] member \"fill_value\" is not a number"},
    {R"({"products": [{"name": "a", "valid_max": [1]}]})", "products[0] member \"valid_max\" is not a number"},
};

TEST_F(TarrowTest, BrokenCatalogueEndsTheProcessWithMessage)
{
    for (const BrokenCase &c : kBrokenCases) {
        SCOPED_TRACE(c.fault);
        // Removes the previous case's file so that the case without a file finds none. On the
        // first pass there is nothing to remove, and the result is ignored.
        std::remove(path().c_str());
        if (c.json) write(c.json);
        // The parent does no lookup here, so no child inherits a cached catalogue and each one
        // reads the file just written.
        kt::ChildResult r = kt::runInChild([] {
            ProductInfoRecord *record = allocateProductInfo();
            findProductInfo("a", 0, record);
            freeProductInfo(record);
        });
        EXPECT_TRUE(r.exited);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, "-E- product catalogue " + path() + ": " + c.fault + "\n");
    }
}

// Runs one lookup in a child, which an alarm ends should the catalogue block it.
kt::ChildResult lookUpInChild()
{
    return kt::runInChild([] {
        // SIGALRM kills the child by default, so a blocked lookup ends by a signal instead of an
        // exit and fails the tests, rather than hanging the whole run.
        alarm(10);
        ProductInfoRecord *record = allocateProductInfo();
        findProductInfo("sst", 0, record);
        freeProductInfo(record);
    });
}

// Anything but a regular file of at most 64 MiB is refused before it is read: a directory,
// a FIFO without a writer (which would block a plain open), an endless device, and a file
// one byte over the limit (sparse, so that nothing is written).
TEST_F(TarrowTest, OnlyABoundedRegularFileIsRead)
{
    const std::string fifo = dir_.file("fifo.json");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const std::string large = dir_.file("large.json");
    // truncate() needs an existing file, so an empty one is made first and then extended to
    // 67108864 + 1 bytes.
    kt::writeFile(large, "");
    ASSERT_EQ(truncate(large.c_str(), (64 << 20) + 1), 0);
    const struct {
        std::string path;
        const char *fault;
    } cases[] = {
        {dir_.path(), "is not a regular file"},
        {fifo, "is not a regular file"},
        {"/dev/zero", "is not a regular file"},
        {large, "is larger than 67108864 bytes"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.path);
        setenv("TARROW_CATALOGUE", c.path.c_str(), 1);
        kt::ChildResult r = lookUpInChild();
        EXPECT_TRUE(r.exited);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, "-E- product catalogue " + c.path + ": " + c.fault + "\n");
    }
}

// Under a limit on the address space, a large catalogue fails with its message (RapidJSON's
// own allocator would write through a null pointer). The sanitizer build and valgrind
// reserve address space of their own and run without it.
TEST_F(TarrowTest, RunningOutOfMemoryIsAFailureWithAMessage)
{
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the sanitizer build cannot run under an address-space limit";
#endif
    // valgrind loads its helper libraries through LD_PRELOAD, under names that contain
    // "vgpreload", which is how a run under it is recognised.
    const char *preload = std::getenv("LD_PRELOAD");
    if (preload && std::strstr(preload, "vgpreload")) GTEST_SKIP() << "valgrind keeps its own address space";
    std::string products = R"({"products": [)";
    // Each entry takes 28 bytes with its comma, so the text is about 11 MB. That is well below the
    // 64 MiB limit on the file's size, which therefore cannot be what refuses it.
    for (int i = 0; i < 400000; ++i) products += std::string(i ? "," : "") + R"({"name": "p", "units": "m"})";
    write(products + "]}");
    const kt::ChildResult r = kt::runInChild([] {
        long pages = 0;
        std::FILE *statm = std::fopen("/proc/self/statm", "r");
        // The first number in statm is the process's total virtual size in pages, the quantity
        // RLIMIT_AS restricts. Status 126 marks a failed preparation, so it cannot pass for the
        // expected status 1.
        if (!statm || std::fscanf(statm, "%ld", &pages) != 1) std::_Exit(126);
        std::fclose(statm);
        // The limit is the present size plus 48 MiB. A fixed figure would depend on how much the
        // test program has already mapped. It is set in the child and so does not bind the tests
        // that follow.
        const rlim_t room = static_cast<rlim_t>(pages) * static_cast<rlim_t>(sysconf(_SC_PAGESIZE)) + (48 << 20);
        const rlimit limit{room, room};
        if (setrlimit(RLIMIT_AS, &limit) != 0) std::_Exit(126);
        ProductInfoRecord *record = allocateProductInfo();
        findProductInfo("sst", 0, record);
        freeProductInfo(record);
    });
    EXPECT_TRUE(r.exited);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "-E- product catalogue " + path() + ": not enough memory to read it\n");
}

// {"products": [{"name": "sst", "x": [[...]]}]} with `depth` arrays under "x": the values
// then nest 3 + depth levels deep.
std::string nestedCatalogue(size_t depth)
{
    return R"({"products": [{"name": "sst", "x": )" + std::string(depth, '[') + std::string(depth, ']') + "}]}";
}

// The parser keeps its stack on the heap and stops at 64 levels: 200 000 levels (400 KB)
// are refused with a message instead of overflowing the call stack.
TEST_F(TarrowTest, DeepNestingIsRefused)
{
    // 3 + 61 = 64 levels is the deepest text accepted. The nested value sits under a member the
    // catalogue does not use, so the lookup succeeds and the child exits with 0.
    write(nestedCatalogue(61));
    kt::ChildResult r = lookUpInChild();
    EXPECT_EQ(r.status, 0) << r.err;

    // The text before the first nested bracket is 35 bytes long, and the 62nd bracket opens level
    // 65, at offset 35 + 61 = 96. Both depths must report this same offset, which shows that
    // parsing stops at the first value too deep and does not read on.
    const size_t offsetOfLevel65 = std::string(R"({"products": [{"name": "sst", "x": )").size() + 61;
    for (size_t depth : {62, 200000}) {
        write(nestedCatalogue(depth));
        r = lookUpInChild();
        EXPECT_TRUE(r.exited);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, "-E- product catalogue " + path() + ": values nested deeper than 64 levels at offset " +
                             std::to_string(offsetOfLevel65) + "\n");
    }
}

} // namespace
