// tarrow: the product catalogue. Reads a JSON catalogue once per process and path and
// fills product records from it.
#include "tarrow.h"

#include "detail/json_document.h"
#include "detail/nc_types.h"
#include "detail/process_exit.h"

#include <rapidjson/document.h>
#include <rapidjson/error/en.h>
#include <rapidjson/reader.h>
#include <rapidjson/memorystream.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace {

// Answers product lookups from JSON catalogues held in memory. A lookup works out the catalogue's
// path, takes the mutex of the shared map of loaded catalogues and, for a path not yet in the map,
// reads, parses and checks the file into a list of entries that own their strings. It then chooses
// an entry and copies it into the caller's C record, with texts allocated by malloc. The file text
// and the JSON document live only during loading. Failures go through the fail functions, which
// never return but may leave by an exception.
constexpr double kDefaultFillValue = -32767.0;
constexpr double kNoMinimum = kelvane::detail::kCatalogueNoMinimum;
constexpr double kNoMaximum = kelvane::detail::kCatalogueNoMaximum;
constexpr double kDefaultScaleFactor = 1.0;
constexpr double kDefaultAddOffset = 0.0;

// Bounds on what one catalogue may cost: its size in bytes and the nesting of its JSON
// values (the format itself needs three levels; ignored members may nest a little more).
constexpr std::size_t kMaxCatalogueBytes = 64u << 20;
constexpr unsigned kMaxNesting = 64;

using Text = std::optional<std::string>;

// One catalogue entry as read from the file.
struct Entry {
    std::string name;
    // Empty when the entry has no key, which is distinct from key 0 and makes the entry a fallback
    // for a catalogKey that no entry of its name carries.
    std::optional<int> key;
    Text description, units, standardName, dataType, reference, comment;
    double fillValue = kDefaultFillValue;
    double validMin = kNoMinimum;
    double validMax = kNoMaximum;
    double scaleFactor = kDefaultScaleFactor;
    double addOffset = kDefaultAddOffset;
};

using Catalogue = std::vector<Entry>;

// "-E- MESSAGE\n" on standard error, through the failure handler, with status 1.
[[noreturn]] void fail(const std::string &message, kelvane_failure_category category = KELVANE_FAILURE_CATALOGUE,
                       int line = __builtin_LINE())
{
    // The failure carries a pointer into this local string, so the text is valid only until this
    // function is left, including by an exception.
    const std::string text = "-E- " + message + "\n";
    kelvane::detail::raiseFailure({text.c_str(), stderr, __FILE__, line, 1, category});
}

[[noreturn]] void failCatalogue(const std::string &path, const std::string &fault, int line = __builtin_LINE())
{
    // The line is passed on explicitly: __builtin_LINE() as a default argument yields the line of
    // the call, and without it the failure would name this line instead of the place that found
    // the fault.
    fail("product catalogue " + path + ": " + fault, KELVANE_FAILURE_CATALOGUE, line);
}

// The catalogue's path: TARROW_CATALOGUE if set and not empty, else under QRDATAROOT.
std::string cataloguePath()
{
    // The environment is consulted on each lookup, so changing a variable between lookups selects
    // another catalogue without disturbing those already loaded.
    const char *explicitPath = std::getenv("TARROW_CATALOGUE");
    if (explicitPath && *explicitPath) return explicitPath;
    const char *root = std::getenv("QRDATAROOT");
    if (!root || !*root) fail("product catalogue: neither TARROW_CATALOGUE nor QRDATAROOT is set");
    return std::string(root) + "/common/product_catalogue.json";
}

std::string errnoText(const char *what)
{
    // Reads errno as the failed call left it, so nothing that may change errno belongs between
    // that call and this one.
    return std::string(what) + ": " + std::strerror(errno);
}

// Closes a descriptor when its scope ends.
struct Descriptor {
    explicit Descriptor(int fd) : fd(fd) {}
    ~Descriptor()
    {
        // A failed open leaves -1 here, which must not be closed. The destructor also runs when a
        // failure handler throws out of readWholeFile.
        if (fd >= 0) ::close(fd);
    }
    // A copy would close the same descriptor number a second time, by then perhaps in use for
    // another file.
    Descriptor(const Descriptor &) = delete;
    Descriptor &operator=(const Descriptor &) = delete;
    int fd;
};

// The whole catalogue file, which must be a regular file of at most kMaxCatalogueBytes.
// It is opened without blocking, so that a FIFO is refused instead of waited on.
std::string readWholeFile(const std::string &path)
{
    // O_CLOEXEC keeps the descriptor from being inherited by a program the host process executes
    // meanwhile.
    const Descriptor file(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    if (file.fd < 0) failCatalogue(path, errnoText("cannot open"));
    struct stat info;
    // Asks about the open descriptor, not the path, so the file checked is the one read even if
    // the path is replaced in between.
    if (::fstat(file.fd, &info) != 0) failCatalogue(path, errnoText("cannot read"));
    if (!S_ISREG(info.st_mode)) failCatalogue(path, "is not a regular file");
    const std::string tooLarge = "is larger than " + std::to_string(kMaxCatalogueBytes) + " bytes";
    // Refuses an oversized file before reading any of it. Exactly 67108864 bytes still pass.
    if (static_cast<std::uintmax_t>(info.st_size) > kMaxCatalogueBytes) failCatalogue(path, tooLarge);

    std::string content;
    char chunk[65536];
    for (;;) {
        const ssize_t got = ::read(file.fd, chunk, sizeof chunk);
        // A signal arrived before any data was read; the read is simply repeated.
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) failCatalogue(path, errnoText("cannot read"));
        if (got == 0) return content;
        // The size is checked again while reading because the file may grow after fstat. Testing
        // before the append keeps content within the limit.
        if (content.size() + static_cast<std::size_t>(got) > kMaxCatalogueBytes) failCatalogue(path, tooLarge);
        content.append(chunk, static_cast<std::size_t>(got));
    }
}

// Passes the parser's events on to a document, stopping the parse at the first value nested
// deeper than kMaxNesting.
class NestingLimit {
public:
    explicit NestingLimit(kelvane::detail::JsonDocument &doc) : doc_(doc) {}

    bool tooDeep() const { return tooDeep_; }

    bool Null() { return doc_.Null(); }
    bool Bool(bool b) { return doc_.Bool(b); }
    bool Int(int i) { return doc_.Int(i); }
    bool Uint(unsigned u) { return doc_.Uint(u); }
    bool Int64(std::int64_t i) { return doc_.Int64(i); }
    bool Uint64(std::uint64_t u) { return doc_.Uint64(u); }
    bool Double(double d) { return doc_.Double(d); }
    bool RawNumber(const char *s, rapidjson::SizeType n, bool copy) { return doc_.RawNumber(s, n, copy); }
    bool String(const char *s, rapidjson::SizeType n, bool copy) { return doc_.String(s, n, copy); }
    bool Key(const char *s, rapidjson::SizeType n, bool copy) { return doc_.Key(s, n, copy); }
    // When enter() refuses, the document never receives the event, and the false result makes the
    // reader stop.
    bool StartObject() { return enter() && doc_.StartObject(); }
    bool EndObject(rapidjson::SizeType members) { return leave() && doc_.EndObject(members); }
    bool StartArray() { return enter() && doc_.StartArray(); }
    bool EndArray(rapidjson::SizeType elements) { return leave() && doc_.EndArray(elements); }

private:
    bool enter()
    {
        // Counts the value being opened: with a limit of 64, the 64th nested array or object
        // passes and the 65th sets the flag. Scalars do not count.
        tooDeep_ = ++depth_ > kMaxNesting;
        return !tooDeep_;
    }
    bool leave()
    {
        --depth_;
        // Returns true so that the && in EndObject and EndArray yields the document's own answer.
        return true;
    }

    kelvane::detail::JsonDocument &doc_;
    unsigned depth_ = 0;
    bool tooDeep_ = false;
};

// Parses `content` into `doc` with the iterative parser, which keeps its stack on the heap;
// a syntax error or too deep a nesting ends the process with a message.
void parseCatalogue(const std::string &path, const std::string &content, kelvane::detail::JsonDocument &doc)
{
    rapidjson::MemoryStream bytes(content.data(), content.size());
    rapidjson::ParseResult result;
    bool tooDeep = false;
    // Populate calls this with the document as the event target and takes over the finished root
    // value only if it returns true. The outcome goes into result and tooDeep outside, because
    // limit and reader end with the call.
    auto generate = [&](kelvane::detail::JsonDocument &target) {
        NestingLimit limit(target);
        kelvane::detail::JsonReader reader;
        result = reader.Parse<rapidjson::kParseIterativeFlag>(bytes, limit);
        tooDeep = limit.tooDeep();
        return !result.IsError();
    };
    doc.Populate(generate);
    // Tested before the general error: stopping the parse from the handler also sets an error in
    // result, which would otherwise be reported as a mere parse error.
    if (tooDeep)
        failCatalogue(path, "values nested deeper than " + std::to_string(kMaxNesting) + " levels at offset " +
                                std::to_string(result.Offset()));
    if (result.IsError())
        failCatalogue(path, "parse error at offset " + std::to_string(result.Offset()) + ": " +
                                rapidjson::GetParseError_En(result.Code()));
}

// Reads and checks one member of an entry; `where` names the entry in messages.
class EntryReader {
public:
    // Keeps references to path and value, so a reader must not outlive them. The index counts from
    // 0: products[2] is the third entry.
    EntryReader(const std::string &path, const kelvane::detail::JsonValue &value, std::size_t index)
        : path_(path), value_(value), where_("products[" + std::to_string(index) + "]")
    {
        // FindMember may be called only on an object, so this check has to come before any member
        // is read.
        if (!value_.IsObject()) fault("is not an object");
    }

    std::string name() const
    {
        const kelvane::detail::JsonValue *member = find("name");
        if (!member || !member->IsString()) fault("has no string \"name\"");
        return string(*member);
    }

    std::optional<int> key() const
    {
        const kelvane::detail::JsonValue *member = find("key");
        if (!member) return std::nullopt;
        // IsInt refuses 5.0, which is parsed as a double, and 3000000000, which does not fit an
        // int. A JSON null is refused too, as it is present but not an integer.
        if (!member->IsInt()) fault("member \"key\" is not an integer");
        return member->GetInt();
    }

    Text text(const char *memberName) const
    {
        const kelvane::detail::JsonValue *member = find(memberName);
        if (!member) return std::nullopt;
        if (!member->IsString()) fault(std::string("member \"") + memberName + "\" is not a string");
        return string(*member);
    }

    double number(const char *memberName, double absent) const
    {
        const kelvane::detail::JsonValue *member = find(memberName);
        if (!member) return absent;
        if (!member->IsNumber()) fault(std::string("member \"") + memberName + "\" is not a number");
        // Integers are accepted and converted: "fill_value": -999 gives -999.0.
        return member->GetDouble();
    }

private:
    const kelvane::detail::JsonValue *find(const char *memberName) const
    {
        auto it = value_.FindMember(memberName);
        return it == value_.MemberEnd() ? nullptr : &it->value;
    }

    static std::string string(const kelvane::detail::JsonValue &v)
    {
        return std::string(v.GetString(), v.GetStringLength());
    }

    [[noreturn]] void fault(const std::string &what) const { failCatalogue(path_, where_ + " " + what); }

    const std::string &path_;
    const kelvane::detail::JsonValue &value_;
    std::string where_;
};

Entry readEntry(const std::string &path, const kelvane::detail::JsonValue &value, std::size_t index)
{
    EntryReader reader(path, value, index);
    Entry entry;
    entry.name = reader.name();
    entry.key = reader.key();
    entry.description = reader.text("description");
    entry.units = reader.text("units");
    entry.standardName = reader.text("standard_name");
    entry.dataType = reader.text("type");
    entry.reference = reader.text("reference");
    entry.comment = reader.text("comment");
    entry.fillValue = reader.number("fill_value", kDefaultFillValue);
    entry.validMin = reader.number("valid_min", kNoMinimum);
    entry.validMax = reader.number("valid_max", kNoMaximum);
    entry.scaleFactor = reader.number("scale_factor", kDefaultScaleFactor);
    entry.addOffset = reader.number("add_offset", kDefaultAddOffset);
    return entry;
}

Catalogue readCatalogue(const std::string &path)
{
    // Each step relies on the one before: the root must be an object before "products" is looked
    // up, and that member an array before it is indexed.
    const std::string content = readWholeFile(path);
    kelvane::detail::JsonDocument doc;
    parseCatalogue(path, content, doc);
    if (!doc.IsObject()) failCatalogue(path, "the top level is not an object");
    auto products = doc.FindMember("products");
    if (products == doc.MemberEnd() || !products->value.IsArray())
        failCatalogue(path, "has no \"products\" array");

    Catalogue catalogue;
    const auto &array = products->value;
    catalogue.reserve(array.Size());
    // Keeps the file's order, on which chooseEntry depends for its first match. A single faulty
    // entry fails the whole catalogue.
    for (rapidjson::SizeType i = 0; i < array.Size(); ++i) catalogue.push_back(readEntry(path, array[i], i));
    return catalogue;
}

Catalogue loadCatalogue(const std::string &path)
{
    try {
        return readCatalogue(path);
    } catch (const std::bad_alloc &) {
        // Unwinding has already released the file text and the document, which leaves memory for
        // building this message. Exceptions of other types pass through.
        failCatalogue(path, "not enough memory to read it");
    }
}

// Catalogues read so far, by path. Entries never change once read. The state is never
// destroyed, so that a lookup during the process's exit, or one that ends the process,
// never meets a destroyed mutex or map.
struct LoadedCatalogues {
    std::mutex mutex;
    std::map<std::string, Catalogue> byPath;
};

LoadedCatalogues &loadedCatalogues()
{
    static LoadedCatalogues *const loaded = new LoadedCatalogues;
    return *loaded;
}

// Call with the mutex held.
const Catalogue &catalogueAt(LoadedCatalogues &loaded, const std::string &path)
{
    auto it = loaded.byPath.find(path);
    // Loading under the mutex makes concurrent first lookups read the file once. The load finishes
    // before anything is inserted, so if it ends in an exception the map is unchanged and the next
    // lookup tries again.
    if (it == loaded.byPath.end()) it = loaded.byPath.emplace(path, loadCatalogue(path)).first;
    return it->second;
}

// The entry named `name` whose key equals catalogKey, else the first one without a key.
const Entry *chooseEntry(const Catalogue &catalogue, const char *name, int catalogKey)
{
    const Entry *unkeyed = nullptr;
    for (const Entry &entry : catalogue) {
        if (entry.name != name) continue;
        // An empty key equals no integer. With an unkeyed entry followed by one of the same name
        // with key 7, catalogKey 7 gives the second and catalogKey 3 the first.
        if (entry.key == catalogKey) return &entry;
        if (!entry.key && !unkeyed) unkeyed = &entry;
    }
    return unkeyed;
}

char *duplicate(const Text &text)
{
    if (!text) return nullptr;
    // Uses malloc because releaseTexts uses free; the extra byte holds the terminating NUL.
    char *copy = static_cast<char *>(std::malloc(text->size() + 1));
    if (!copy) fail("product catalogue: out of memory", KELVANE_FAILURE_ALLOCATION);
    std::memcpy(copy, text->c_str(), text->size() + 1);
    return copy;
}

void releaseTexts(ProductInfoRecord *record)
{
    // free ignores null pointers, so a partly filled record is fine. The pointers are left as they
    // were, so callers must overwrite or discard the record afterwards.
    for (char *text : {record->name, record->description, record->units, record->standardName, record->dataType,
                       record->reference, record->comment})
        std::free(text);
}

ProductInfoRecord emptyRecord()
{
    ProductInfoRecord record{};
    record.fillValue = kDefaultFillValue;
    record.validMin = kNoMinimum;
    record.validMax = kNoMaximum;
    record.scaleFactor = kDefaultScaleFactor;
    record.addOffset = kDefaultAddOffset;
    return record;
}

// The texts copied so far are released when a copy fails and the failure handler throws.
ProductInfoRecord recordFrom(const Entry &entry)
{
    ProductInfoRecord record = emptyRecord();
    try {
        record.name = duplicate(entry.name);
        record.description = duplicate(entry.description);
        record.units = duplicate(entry.units);
        record.standardName = duplicate(entry.standardName);
        record.dataType = duplicate(entry.dataType);
        record.reference = duplicate(entry.reference);
        record.comment = duplicate(entry.comment);
    } catch (...) {
        releaseTexts(&record);
        throw;
    }
    record.fillValue = entry.fillValue;
    record.validMin = entry.validMin;
    record.validMax = entry.validMax;
    record.scaleFactor = entry.scaleFactor;
    record.addOffset = entry.addOffset;
    return record;
}

} // namespace

extern "C" {

ProductInfoRecord *allocateProductInfo(void)
{
    auto *record = static_cast<ProductInfoRecord *>(std::malloc(sizeof(ProductInfoRecord)));
    if (!record) fail("product catalogue: out of memory", KELVANE_FAILURE_ALLOCATION);
    *record = emptyRecord();
    return record;
}

// The record must have been set up before, by allocateProductInfo or with its text pointers null,
// because its old texts are freed on a match.
int findProductInfo(const char *name, int catalogKey, ProductInfoRecord *record)
{
    if (!name || !record) return 0;
    const std::string path = cataloguePath();
    LoadedCatalogues &loaded = loadedCatalogues();
    std::lock_guard<std::mutex> lock(loaded.mutex);
    const Entry *entry = chooseEntry(catalogueAt(loaded, path), name, catalogKey);
    if (!entry) return 0;
    // The new texts are complete before the old ones are released. A failed copy thus leaves the
    // record untouched, and `name` may point to the record's own name.
    ProductInfoRecord filled = recordFrom(*entry);
    releaseTexts(record);
    *record = filled;
    return 1;
}

// Frees the struct itself as well, so the record must come from allocateProductInfo, not from the
// stack.
void freeProductInfo(ProductInfoRecord *record)
{
    if (!record) return;
    releaseTexts(record);
    std::free(record);
}

kelvane_failure_handler tarrow_set_failure_handler(kelvane_failure_handler handler)
{
    return kelvane::detail::exchangeFailureHandler(handler);
}

} // extern "C"
