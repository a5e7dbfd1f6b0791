// physical_values: stored values to physical values and back, as netCDF4-python's automatic
// masking and scaling does it on numpy 1.24.
#include <kelvane/physical_values.h>
#include <kelvane/error.h>

#include "detail/conversion_loop.h"
#include "detail/nc_types.h"
#include "detail/nc_check.h"

#include <algorithm>
#include <cctype>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <type_traits>

namespace kelvane {
namespace detail {

// The rules of one variable, behind a type-independent face.
class DecodingRules {
public:
    virtual ~DecodingRules() = default;
    virtual void toPhysical(const void *stored, std::size_t n, double *out) const = 0;
    virtual void toPhysical(const void *stored, std::size_t n, float *out) const = 0;
    virtual bool isMasked(const void *stored, std::size_t i) const = 0;
    virtual void toStored(const double *physical, std::size_t n, void *stored) const = 0;
    virtual void toStored(const float *physical, std::size_t n, void *stored) const = 0;

    nc_type storedType = NC_NAT;
    nc_type valueType = NC_NAT;
    std::size_t storedSize = 0;
    bool isUnsigned = false;
    std::optional<double> fill, validMin, validMax;
    std::vector<double> missing;
    double scale = 1.0, offset = 0.0;
    bool packed = false;
    bool exactlyFloats = false;
    double writeFill = 0.0;
};

} // namespace detail

namespace {

using detail::DecodingRules;

// ---- attribute numbers, in their own type ------------------------------------------------

// One number of an attribute, exactly as stored: a signed or unsigned 64-bit integer, or a
// double (which holds every float exactly).
struct Number {
    enum class Kind { Signed, Unsigned, Floating } kind = Kind::Floating;
    long long s = 0;
    unsigned long long u = 0;
    double d = 0.0;

    double asDouble() const
    {
        return kind == Kind::Signed ? static_cast<double>(s) : kind == Kind::Unsigned ? static_cast<double>(u) : d;
    }
};

// An attribute: its type, and its numbers when it is numeric.
struct Attribute {
    bool present = false;
    bool numeric = false;
    nc_type type = NC_NAT;
    std::vector<Number> values;
};

Attribute readAttribute(int group, int varid, const char *name)
{
    Attribute att;
    std::size_t length = 0;
    if (nc_inq_att(group, varid, name, &att.type, &length) != NC_NOERR) return att;
    att.present = true;
    detail::visitNcType(
        att.type,
        [&](auto tag) {
            using A = typename decltype(tag)::type;
            std::vector<A> raw(length);
            if (length > 0 && nc_get_att(group, varid, name, raw.data()) != NC_NOERR) return;
            att.numeric = true;
            for (const A a : raw) {
                Number n;
                if constexpr (std::is_floating_point_v<A>) {
                    n.d = a;
                } else if constexpr (std::is_signed_v<A>) {
                    n.kind = Number::Kind::Signed;
                    n.s = a;
                } else {
                    n.kind = Number::Kind::Unsigned;
                    n.u = a;
                }
                att.values.push_back(n);
            }
        },
        [] {});
    return att;
}

// `n` as a value of S when numpy's cast of the attribute to the variable's type gives a
// value equal to the attribute (netCDF4-python's "safe cast"; a NaN equals a NaN).
template <typename S>
std::optional<S> safeCast(const Number &n)
{
    if constexpr (std::is_integral_v<S>) {
        using Limits = std::numeric_limits<S>;
        switch (n.kind) {
        case Number::Kind::Signed:
            if (n.s < 0 ? (std::is_unsigned_v<S> || n.s < static_cast<long long>(Limits::lowest()))
                        : static_cast<unsigned long long>(n.s) > static_cast<unsigned long long>(Limits::max()))
                return std::nullopt;
            return static_cast<S>(n.s);
        case Number::Kind::Unsigned:
            if (n.u > static_cast<unsigned long long>(Limits::max())) return std::nullopt;
            return static_cast<S>(n.u);
        case Number::Kind::Floating: {
            // lowest() is exact in double; 2^digits is one past max().
            const double above = std::ldexp(1.0, Limits::digits);
            if (!(n.d >= static_cast<double>(Limits::lowest()) && n.d < above) || n.d != std::trunc(n.d))
                return std::nullopt;
            return static_cast<S>(n.d);
        }
        }
        return std::nullopt;
    } else {
        const double d = n.asDouble();
        if (std::isfinite(d) && std::fabs(d) > static_cast<double>(std::numeric_limits<S>::max()))
            return std::nullopt; // numpy's cast gives an infinity, which differs
        const S s = static_cast<S>(d);
        if (static_cast<double>(s) == d || (std::isnan(d) && std::isnan(s))) return s;
        return std::nullopt;
    }
}

// The attribute's values cast safely to S, all of them, or nothing.
template <typename S>
std::optional<std::vector<S>> safeCastAll(const Attribute &att)
{
    if (!att.numeric || att.values.empty()) return std::nullopt;
    std::vector<S> out;
    for (const Number &n : att.values) {
        const std::optional<S> s = safeCast<S>(n);
        if (!s) return std::nullopt;
        out.push_back(*s);
    }
    return out;
}

// A stored value reinterpreted as the value type (a signed byte as unsigned with _Unsigned).
template <typename Value, typename Stored>
Value asValue(Stored stored)
{
    static_assert(sizeof(Stored) == sizeof(Value), "reinterpreted in place");
    Value v;
    std::memcpy(&v, &stored, sizeof v);
    return v;
}

// netCDF's default fill value of a type, as netCDF writes it into unwritten cells.
template <typename S>
S netcdfDefaultFill()
{
    switch (detail::NcAtomic<S>::code) {
    case NC_BYTE: return static_cast<S>(NC_FILL_BYTE);
    case NC_UBYTE: return static_cast<S>(NC_FILL_UBYTE);
    case NC_SHORT: return static_cast<S>(NC_FILL_SHORT);
    case NC_USHORT: return static_cast<S>(NC_FILL_USHORT);
    case NC_INT: return static_cast<S>(NC_FILL_INT);
    case NC_UINT: return static_cast<S>(NC_FILL_UINT);
    case NC_INT64: return static_cast<S>(NC_FILL_INT64);
    case NC_UINT64: return static_cast<S>(NC_FILL_UINT64);
    case NC_FLOAT: return static_cast<S>(NC_FILL_FLOAT);
    default: return static_cast<S>(NC_FILL_DOUBLE);
    }
}

// ---- numpy's choice of the type of a product or sum ---------------------------------------
// netCDF4-python unpacks with data * scale_factor + add_offset, where the attributes are
// numpy scalars of their own types; numpy 1.24 picks each result type by its legacy rules
// (a scalar of the array's kind or lower counts by its value only). Types are netCDF codes,
// with kHalf for numpy's float16, which only appears as the smallest type of a float value.

constexpr nc_type kHalf = -2;

bool isFloat(nc_type t)
{
    return t == NC_FLOAT || t == NC_DOUBLE || t == kHalf;
}

int bitsOf(nc_type t)
{
    return t == kHalf ? 16 : static_cast<int>(detail::kNcTypes[t].size * 8);
}

bool isUnsignedCode(nc_type t)
{
    return t == NC_UBYTE || t == NC_USHORT || t == NC_UINT || t == NC_UINT64;
}

nc_type signedOfBits(int bits)
{
    return bits <= 8 ? NC_BYTE : bits <= 16 ? NC_SHORT : bits <= 32 ? NC_INT : NC_INT64;
}

nc_type floatOfBits(int bits)
{
    return bits <= 16 ? kHalf : bits <= 32 ? NC_FLOAT : NC_DOUBLE;
}

// numpy.promote_types for the numeric types.
nc_type promote(nc_type a, nc_type b)
{
    if (a == b) return a;
    if (isFloat(a) && isFloat(b)) return floatOfBits(std::max(bitsOf(a), bitsOf(b)));
    if (isFloat(a) || isFloat(b)) {
        const nc_type f = isFloat(a) ? a : b, i = isFloat(a) ? b : a;
        const int needed = bitsOf(i) <= 8 ? 16 : bitsOf(i) <= 16 ? 32 : 64;
        return floatOfBits(std::max(bitsOf(f), needed));
    }
    if (isUnsignedCode(a) == isUnsignedCode(b)) return bitsOf(a) >= bitsOf(b) ? a : b;
    const nc_type s = isUnsignedCode(a) ? b : a, u = isUnsignedCode(a) ? a : b;
    if (bitsOf(s) > bitsOf(u)) return s;
    return bitsOf(u) < 64 ? signedOfBits(2 * bitsOf(u)) : NC_DOUBLE;
}

// numpy.min_scalar_type of an attribute value.
nc_type smallestTypeOf(const Number &n)
{
    if (n.kind == Number::Kind::Floating) {
        const double m = std::fabs(n.d);
        if (!std::isfinite(n.d) || m <= 65504.0) return kHalf;
        return m <= FLT_MAX ? NC_FLOAT : NC_DOUBLE;
    }
    if (n.kind == Number::Kind::Unsigned || n.s >= 0) {
        const unsigned long long u = n.kind == Number::Kind::Unsigned ? n.u : static_cast<unsigned long long>(n.s);
        return u <= 0xffu ? NC_UBYTE : u <= 0xffffu ? NC_USHORT : u <= 0xffffffffu ? NC_UINT : NC_UINT64;
    }
    return n.s >= -128 ? NC_BYTE : n.s >= -32768 ? NC_SHORT : n.s >= INT32_MIN ? NC_INT : NC_INT64;
}

// The type of `array op scalar` for an array of type `array` and the attribute scalar.
nc_type resultType(nc_type array, nc_type scalarType, const Number &scalar)
{
    if (isFloat(scalarType) && !isFloat(array)) return promote(array, scalarType);
    return promote(array, smallestTypeOf(scalar));
}

// ---- the packing as netCDF4-python applies it --------------------------------------------

// What unpacking does: multiply (when `multiply`) by `scale` in the precision of `product`,
// then add (when `add`) `offset` in the precision of `sum`. Precisions are NC_FLOAT (single)
// or anything else (double).
struct Unpacking {
    bool multiply = false, add = false;
    Number scale, offset;
    nc_type product = NC_DOUBLE, sum = NC_DOUBLE;
    bool applied() const { return multiply || add; }
};

bool single(nc_type t)
{
    return t == NC_FLOAT;
}

Unpacking unpackingOf(const Attribute &scale, const Attribute &offset, nc_type valueType, const std::string &label)
{
    Unpacking u;
    u.product = u.sum = valueType;
    // A packing attribute must be one number: netCDF4-python fails on text, and would
    // broadcast a list along the last axis, which is no packing.
    for (const auto &[att, name] : {std::pair{&scale, "scale_factor"}, std::pair{&offset, "add_offset"}})
        if (att->present && !(att->numeric && att->values.size() == 1))
            throw std::invalid_argument(label + ": its " + name + " is not one number");
    if (scale.present) u.scale = scale.values[0];
    if (offset.present) u.offset = offset.values[0];
    const bool identityScale = !scale.present || u.scale.asDouble() == 1.0;
    const bool identityOffset = !offset.present || u.offset.asDouble() == 0.0;
    if (scale.present && offset.present && identityScale && identityOffset) {
        u.product = u.sum = scale.type; // data.astype(scale_factor.dtype)
        return u;
    }
    u.multiply = !identityScale;
    u.add = !identityOffset;
    if (u.multiply) u.product = u.sum = resultType(valueType, scale.type, u.scale);
    if (u.add) u.sum = resultType(u.product, offset.type, u.offset);
    return u;
}

// ---- the rules of one stored type --------------------------------------------------------

// "_Unsigned" = "true", in any case. (netCDF4-python 1.6.2 takes any text that is not empty,
// "false" too; later versions take "true" and "True".)
bool markedUnsigned(int group, int varid)
{
    nc_type type = NC_NAT;
    std::size_t length = 0;
    if (nc_inq_att(group, varid, "_Unsigned", &type, &length) != NC_NOERR) return false;
    std::string text;
    if (type == NC_CHAR) {
        text.assign(length, '\0');
        if (length > 0 && nc_get_att_text(group, varid, "_Unsigned", &text[0]) != NC_NOERR) return false;
        text.resize(std::strlen(text.c_str()));
    } else if (type == NC_STRING && length == 1) {
        char *value = nullptr;
        if (nc_get_att_string(group, varid, "_Unsigned", &value) != NC_NOERR) return false;
        text = value ? value : "";
        nc_free_string(1, &value);
    }
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text == "true";
}

// Which values the fill, a NaN missing value and the valid range mask (the other missing
// values are looked at separately).
template <typename Value>
struct Mask {
    bool maskNaN = false, hasFill = false;
    Value fill{};
    // The valid range; without one, the whole range of the type (infinities included).
    Value min = std::numeric_limits<Value>::has_infinity ? -std::numeric_limits<Value>::infinity()
                                                         : std::numeric_limits<Value>::lowest();
    Value max = std::numeric_limits<Value>::has_infinity ? std::numeric_limits<Value>::infinity()
                                                         : std::numeric_limits<Value>::max();

    // Without branches, so that the loop over a block compiles to vector code.
    bool outside(Value v) const { return (maskNaN & (v != v)) | (hasFill & (v == fill)) | (v < min) | (v > max); }
};

// Stored values to physical ones: v * scale in P, + offset in S, as numpy computes them; NaN
// where the mask says so.
template <typename Value, typename P, typename S, typename Out>
KELVANE_CONVERSION_LOOP void unpackMasked(const void *stored, std::size_t n, Out *out, const Mask<Value> mask,
                                          P scale, S offset)
{
    const Out none = std::numeric_limits<Out>::quiet_NaN();
    const unsigned char *bytes = static_cast<const unsigned char *>(stored);
    for (std::size_t i = 0; i < n; ++i) {
        Value v;
        std::memcpy(&v, bytes + i * sizeof v, sizeof v);
        const P product = static_cast<P>(v) * scale;
        const S sum = static_cast<S>(product) + offset;
        out[i] = mask.outside(v) ? none : static_cast<Out>(sum);
    }
}

template <typename Stored, typename Value>
class TypedRules final : public DecodingRules {
public:
    TypedRules(int group, int varid, nc_type type, const std::string &label)
    {
        storedType = type;
        valueType = detail::NcAtomic<Value>::code;
        storedSize = sizeof(Stored);
        isUnsigned = std::is_integral_v<Value> && std::is_unsigned_v<Value>;
        readMasks(group, varid);
        readPacking(group, varid, label);
        readWriteFill(group, varid);
    }

    void toPhysical(const void *stored, std::size_t n, double *out) const override { decode(stored, n, out); }
    void toPhysical(const void *stored, std::size_t n, float *out) const override { decode(stored, n, out); }

    bool isMasked(const void *stored, std::size_t i) const override
    {
        const Value v = load(stored, i);
        return mask_.outside(v) || isMissing(v);
    }

    void toStored(const double *physical, std::size_t n, void *stored) const override
    {
        encode(physical, n, stored);
    }
    void toStored(const float *physical, std::size_t n, void *stored) const override
    {
        encode(physical, n, stored);
    }

private:
    static Value load(const void *stored, std::size_t i)
    {
        Value v;
        std::memcpy(&v, static_cast<const unsigned char *>(stored) + i * sizeof v, sizeof v);
        return v;
    }

    // Attribute values in the domain the stored values are compared in: cast safely to the
    // stored type, then read as the value type.
    static std::optional<std::vector<Value>> inValueDomain(const Attribute &att)
    {
        const std::optional<std::vector<Stored>> stored = safeCastAll<Stored>(att);
        if (!stored) return std::nullopt;
        std::vector<Value> values;
        for (const Stored s : *stored) values.push_back(asValue<Value>(s));
        return values;
    }

    void readMasks(int group, int varid)
    {
        const std::optional<std::vector<Value>> explicitFill =
            inValueDomain(readAttribute(group, varid, "_FillValue"));
        if (explicitFill && explicitFill->size() == 1) {
            setFill(explicitFill->front());
        } else {
            // netCDF's default fill, but not for bytes whose filling is off. With _Unsigned,
            // netCDF4-python compares the unsigned values with the signed default, which
            // never matches.
            int noFill = 0;
            if (nc_inq_var_fill(group, varid, &noFill, nullptr) != NC_NOERR) noFill = 0;
            const bool isByte = sizeof(Stored) == 1 && std::is_integral_v<Stored>;
            if (!(isByte && noFill == 1) && std::is_same_v<Stored, Value>)
                setFill(asValue<Value>(netcdfDefaultFill<Stored>()));
        }
        if (const auto missingValues = inValueDomain(readAttribute(group, varid, "missing_value"))) {
            for (const Value m : *missingValues) {
                if (m != m)
                    mask_.maskNaN = true;
                else
                    missing_.push_back(m);
                missing.push_back(static_cast<double>(m));
            }
        }
        // valid_range, when it has two values that the type holds, wins over valid_min and
        // valid_max.
        const std::optional<std::vector<Value>> range = inValueDomain(readAttribute(group, varid, "valid_range"));
        if (range && range->size() == 2) {
            setMin((*range)[0]);
            setMax((*range)[1]);
        } else {
            const auto low = inValueDomain(readAttribute(group, varid, "valid_min"));
            const auto high = inValueDomain(readAttribute(group, varid, "valid_max"));
            if (low && low->size() == 1) setMin(low->front());
            if (high && high->size() == 1) setMax(high->front());
        }
    }

    void setFill(Value v)
    {
        fill = static_cast<double>(v);
        if (v != v) {
            mask_.maskNaN = true;
        } else {
            mask_.hasFill = true;
            mask_.fill = v;
        }
    }
    void setMin(Value v)
    {
        validMin = static_cast<double>(v);
        mask_.min = v;
    }
    void setMax(Value v)
    {
        validMax = static_cast<double>(v);
        mask_.max = v;
    }

    void readPacking(int group, int varid, const std::string &label)
    {
        const Attribute s = readAttribute(group, varid, "scale_factor");
        const Attribute o = readAttribute(group, varid, "add_offset");
        unpacking_ = unpackingOf(s, o, valueType, label);
        packed = unpacking_.applied();
        scale = unpacking_.multiply ? unpacking_.scale.asDouble() : 1.0;
        offset = unpacking_.add ? unpacking_.offset.asDouble() : 0.0;
        exactlyFloats = single(unpacking_.sum) ||
                        (!packed && (std::is_same_v<Value, float> ||
                                     (std::is_integral_v<Value> && std::numeric_limits<Value>::digits <= 16)));
        // Writing packs with the attributes whenever they are numbers (identities included),
        // as netCDF4-python does.
        const auto one = [](const Attribute &a) { return a.numeric && a.values.size() == 1; };
        if (one(s)) packScale_ = s.values[0].asDouble();
        if (one(o)) packOffset_ = o.values[0].asDouble();
    }

    // What netCDF4-python stores for a masked element: a single missing_value, else the
    // _FillValue, else netCDF's default fill of the type (in the file's own type).
    void readWriteFill(int group, int varid)
    {
        const auto oneValue = [&](const char *name) -> std::optional<Stored> {
            const auto values = safeCastAll<Stored>(readAttribute(group, varid, name));
            if (values && values->size() == 1) return values->front();
            return std::nullopt;
        };
        writeFill_ =
            oneValue("missing_value").value_or(oneValue("_FillValue").value_or(netcdfDefaultFill<Stored>()));
        writeFill = static_cast<double>(asValue<Value>(writeFill_));
    }

    bool isMissing(Value v) const { return std::find(missing_.begin(), missing_.end(), v) != missing_.end(); }

    template <typename Out>
    void decode(const void *stored, std::size_t n, Out *out) const
    {
        const bool a1 = single(unpacking_.product), a2 = single(unpacking_.sum);
        if (a1 && a2)
            decodeIn<float, float>(stored, n, out);
        else if (a1)
            decodeIn<float, double>(stored, n, out);
        else
            decodeIn<double, double>(stored, n, out);
    }

    // Multiplies in P and adds in S, as numpy does (an identity step is exact in either).
    template <typename P, typename S, typename Out>
    void decodeIn(const void *stored, std::size_t n, Out *out) const
    {
        const P scaleBy = unpacking_.multiply ? static_cast<P>(unpacking_.scale.asDouble()) : P(1);
        const S addTo = unpacking_.add ? static_cast<S>(unpacking_.offset.asDouble()) : S(-0.0); // x + -0 is x
        unpackMasked<Value>(stored, n, out, mask_, scaleBy, addTo);
        if (missing_.empty()) return;
        for (std::size_t i = 0; i < n; ++i)
            if (isMissing(load(stored, i))) out[i] = std::numeric_limits<Out>::quiet_NaN();
    }

    template <typename In>
    void encode(const In *physical, std::size_t n, void *storedOut) const
    {
        unsigned char *bytes = static_cast<unsigned char *>(storedOut);
        for (std::size_t i = 0; i < n; ++i) {
            const Stored s = pack(static_cast<double>(physical[i]));
            std::memcpy(bytes + i * sizeof s, &s, sizeof s);
        }
    }

    // One physical value in the stored type.
    Stored pack(double x) const
    {
        if constexpr (std::is_integral_v<Value>) {
            // netCDF4-python packs integers from float64 data.
            const double p = std::nearbyint((x - packOffset_) / packScale_);
            const double above = std::ldexp(1.0, std::numeric_limits<Value>::digits);
            if (!(p >= static_cast<double>(std::numeric_limits<Value>::lowest()) && p < above)) return writeFill_;
            return asValue<Stored>(static_cast<Value>(p));
        } else {
            const double p = (x - packOffset_) / packScale_;
            const bool outOfRange = std::isfinite(p) &&
                                    std::fabs(p) > static_cast<double>(std::numeric_limits<Value>::max());
            if (std::isnan(p) || outOfRange) return writeFill_;
            return static_cast<Stored>(p);
        }
    }

    Mask<Value> mask_;
    std::vector<Value> missing_;
    Unpacking unpacking_;
    double packScale_ = 1.0, packOffset_ = 0.0;
    Stored writeFill_{};
};

std::string typeName(int group, nc_type type)
{
    char name[NC_MAX_NAME + 1] = "";
    if (nc_inq_type(group, type, name, nullptr) != NC_NOERR) return "type " + std::to_string(type);
    return name;
}

// netCDF's class of a type: the code itself for the atomic types.
int typeClassOf(int group, nc_type type)
{
    if (type <= NC_MAX_ATOMIC_TYPE) return type;
    int typeClass = 0;
    if (nc_inq_user_type(group, type, nullptr, nullptr, nullptr, nullptr, &typeClass) != NC_NOERR) return type;
    return typeClass;
}

nc_type variableType(int group, int varid, const std::string &label)
{
    nc_type type = NC_NAT;
    detail::checkNetcdf(nc_inq_vartype(group, varid, &type),
                        detail::orThrow<Error>("cannot inquire the type of " + label));
    return type;
}

[[noreturn]] void refuse(int group, nc_type type, const std::string &label)
{
    const int typeClass = typeClassOf(group, type);
    const std::string name = typeName(group, type);
    const std::string kind = typeClassName(typeClass);
    throw NotNumericError(label + " is of type " + name + (kind != name ? " (" + kind + ")" : "") +
                              ", not a numeric type",
                          type, typeClass);
}

} // namespace

const char *typeClassName(int typeClass)
{
    switch (typeClass) {
    case NC_CHAR: return "char";
    case NC_STRING: return "string";
    case NC_ENUM: return "enum";
    case NC_COMPOUND: return "compound";
    case NC_OPAQUE: return "opaque";
    case NC_VLEN: return "vlen";
    default: {
        const detail::NcTypeRow *row = detail::findNcType(typeClass);
        return row ? row->cdlName : "unknown";
    }
    }
}

void requireNumbers(int group, int varid, const std::string &label)
{
    const nc_type type = variableType(group, varid, label);
    const detail::NcTypeRow *row = detail::findNcType(type);
    if (row == nullptr || row->size == 0 || type == NC_CHAR || type == NC_STRING) refuse(group, type, label);
}

PhysicalDecoding::PhysicalDecoding(int group, int varid, const std::string &label)
{
    const nc_type type = variableType(group, varid, label);
    const bool asUnsigned = markedUnsigned(group, varid);
    rules_ = detail::visitNcType(
        type,
        [&](auto tag) -> std::shared_ptr<const DecodingRules> {
            using Stored = typename decltype(tag)::type;
            if constexpr (std::is_integral_v<Stored> && std::is_signed_v<Stored>) {
                if (asUnsigned)
                    return std::make_shared<TypedRules<Stored, std::make_unsigned_t<Stored>>>(group, varid, type,
                                                                                              label);
            }
            return std::make_shared<TypedRules<Stored, Stored>>(group, varid, type, label);
        },
        [&]() -> std::shared_ptr<const DecodingRules> { refuse(group, type, label); });
}

nc_type PhysicalDecoding::storedType() const
{
    return rules_->storedType;
}
nc_type PhysicalDecoding::valueType() const
{
    return rules_->valueType;
}
std::size_t PhysicalDecoding::storedSize() const
{
    return rules_->storedSize;
}
bool PhysicalDecoding::isUnsigned() const
{
    return rules_->isUnsigned;
}
std::optional<double> PhysicalDecoding::fill() const
{
    return rules_->fill;
}
std::vector<double> PhysicalDecoding::missingValues() const
{
    return rules_->missing;
}
std::optional<double> PhysicalDecoding::validMin() const
{
    return rules_->validMin;
}
std::optional<double> PhysicalDecoding::validMax() const
{
    return rules_->validMax;
}
double PhysicalDecoding::scaleFactor() const
{
    return rules_->scale;
}
double PhysicalDecoding::addOffset() const
{
    return rules_->offset;
}
bool PhysicalDecoding::isPacked() const
{
    return rules_->packed;
}
bool PhysicalDecoding::exactlyFloats() const
{
    return rules_->exactlyFloats;
}
double PhysicalDecoding::writeFill() const
{
    return rules_->writeFill;
}
void PhysicalDecoding::toPhysical(const void *stored, std::size_t n, double *out) const
{
    rules_->toPhysical(stored, n, out);
}
void PhysicalDecoding::toPhysical(const void *stored, std::size_t n, float *out) const
{
    rules_->toPhysical(stored, n, out);
}
bool PhysicalDecoding::isMasked(const void *stored, std::size_t i) const
{
    return rules_->isMasked(stored, i);
}
void PhysicalDecoding::toStored(const double *physical, std::size_t n, void *stored) const
{
    rules_->toStored(physical, n, stored);
}
void PhysicalDecoding::toStored(const float *physical, std::size_t n, void *stored) const
{
    rules_->toStored(physical, n, stored);
}

} // namespace kelvane
