// cdl_text: text quoted and escaped as CDL listings write it.
#include <kelvane/cdl_text.h>

namespace kelvane {

namespace {

// The letter of a character's short escape ("\n" has 'n'), or 0 when it has none.
char shortEscape(char c)
{
    switch (c) {
    case '"': return '"';
    case '\\': return '\\';
    case '\'': return '\'';
    case '\n': return 'n';
    case '\t': return 't';
    case '\r': return 'r';
    case '\b': return 'b';
    case '\f': return 'f';
    case '\v': return 'v';
    default: return 0;
    }
}

} // namespace

void appendCdlQuoted(std::string &out, const char *text, std::size_t length)
{
    out += '"';
    for (std::size_t i = 0; i < length; ++i) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (const char letter = shortEscape(static_cast<char>(c))) {
            out += '\\';
            out += letter;
        } else if (c < 0x20 || c == 0x7f) {
            const char octal[] = {'\\', static_cast<char>('0' + (c >> 6)), static_cast<char>('0' + ((c >> 3) & 7)),
                                  static_cast<char>('0' + (c & 7))};
            out.append(octal, sizeof octal);
        } else {
            out += static_cast<char>(c);
        }
    }
    out += '"';
}

std::string cdlQuoted(const std::string &text)
{
    std::string out;
    out.reserve(text.size() + 2);
    appendCdlQuoted(out, text.data(), text.size());
    return out;
}

} // namespace kelvane
