// cdl_text: text as the CDL listings of ncdump write it, for every printer of text values in
// the library and the command.
// Thread safety (README): pure functions: any thread, any time.
#ifndef KELVANE_CDL_TEXT_H
#define KELVANE_CDL_TEXT_H

#include <cstddef>
#include <string>

namespace kelvane {

// Appends `length` bytes of `text` to `out` in double quotes, escaped as ncdump escapes
// them: \" \\ \' \n \t \r \b \f \v for those characters, \ooo (three octal digits) for any
// other control character and for DEL, every other byte unchanged (UTF-8 passes through).
void appendCdlQuoted(std::string &out, const char *text, std::size_t length);

// The quoted and escaped text of `text`, as appendCdlQuoted writes it.
std::string cdlQuoted(const std::string &text);

} // namespace kelvane

#endif // KELVANE_CDL_TEXT_H
