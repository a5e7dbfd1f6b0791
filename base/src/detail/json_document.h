// RapidJSON documents whose allocations throw std::bad_alloc when memory runs out: RapidJSON's
// own allocator returns null, which its parser and documents then write through.
#pragma once

#include <rapidjson/document.h>
#include <rapidjson/reader.h>

#include <cstdlib>
#include <new>

namespace kelvane::detail {

class ThrowingJsonAllocator {
public:
    static const bool kNeedFree = true;
    void *Malloc(size_t size)
    {
        if (size == 0) return nullptr;
        return checked(std::malloc(size));
    }
    void *Realloc(void *original, size_t, size_t newSize)
    {
        if (newSize == 0) {
            std::free(original);
            return nullptr;
        }
        return checked(std::realloc(original, newSize));
    }
    static void Free(void *pointer) { std::free(pointer); }

private:
    static void *checked(void *pointer)
    {
        if (pointer == nullptr) throw std::bad_alloc();
        return pointer;
    }
};

using JsonDocument =
    rapidjson::GenericDocument<rapidjson::UTF8<>, rapidjson::MemoryPoolAllocator<ThrowingJsonAllocator>,
                               ThrowingJsonAllocator>;
using JsonValue = JsonDocument::ValueType;
using JsonReader = rapidjson::GenericReader<rapidjson::UTF8<>, rapidjson::UTF8<>, ThrowingJsonAllocator>;

} // namespace kelvane::detail
