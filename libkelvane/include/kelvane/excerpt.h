// excerpt: outside text quoted in a message, cut to at most kExcerptLength characters, so
// that a huge input line is not echoed whole; for every message of the library and the
// command that quotes what it was given.
// Thread safety (README): pure functions: any thread, any time.
#ifndef KELVANE_EXCERPT_H
#define KELVANE_EXCERPT_H

#include "export.h"

#include <cstddef>
#include <string>

namespace kelvane {

constexpr std::size_t kExcerptLength = 200;

// `text` itself when it has at most kExcerptLength characters (UTF-8 sequences counted as
// one), else its first kExcerptLength characters followed by "…".
inline std::string excerpt(const std::string &text)
{
    std::size_t characters = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const bool continuation = (static_cast<unsigned char>(text[i]) & 0xC0) == 0x80;
        if (!continuation && characters++ == kExcerptLength) return text.substr(0, i) + "\u2026";
    }
    return text;
}

} // namespace kelvane

#endif // KELVANE_EXCERPT_H
