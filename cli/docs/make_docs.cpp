// Makes the manual page and the bash completion of kelvane from the command's own
// definitions (application.h), so that an option is described where it is defined:
//
//   kelvane_make_docs MAN_TEMPLATE MAN_OUT COMPLETION_TEMPLATE COMPLETION_OUT
//
// In the manual page's template (roff), written by hand but for these lines:
//   @SYNOPSIS@          becomes the synopsis of each subcommand;
//   @OPTION --NAME@     becomes the entry of that option (.TP, its names and its argument)
//                       of the section it stands in, the hand-written paragraph following:
//                       the section .SH OPTIONS holds the options every subcommand takes,
//                       a section .SS NAME those of subcommand NAME.
// Each section ends with an entry for every one of its options that has no paragraph in the
// template, described by its --help text. An entry for an option the command lacks, an
// option described twice, or a subcommand without a section is an error (exit status 1).
//
// In the completion's template (bash):
//   @COMMANDS@          becomes the subcommand names;
//   @OPTION_WORDS@      branches of `case $sub`, setting `options` to the subcommand's words;
//   @VALUE_WORDS@       branches of `case "$sub $prev"` completing an option's value: its
//                       choices, the file names its argument's extension shows (OUT.png),
//                       or nothing for any other value.
#include "../application.h"

#include <CLI/CLI.hpp>

#include <cctype>
#include <cstdio>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using kelvane::cli::defineCommands;

// One option or positional argument as the documents show it.
struct Item {
    std::vector<std::string> names; // long names first, with their dashes; a positional's name
    std::string argument;           // NAME=LEN, NORTH SOUTH EAST WEST; empty for a flag
    std::vector<std::string> choices;
    std::string extension; // of the file it names (png for OUT.png); empty otherwise
    std::string description;
    bool required = false;
    bool repeated = false;
};

struct Subcommand {
    std::string name;
    std::vector<Item> options;
    std::vector<Item> positionals;
};

std::vector<std::string> split(const std::string &text, char separator)
{
    std::vector<std::string> parts;
    std::stringstream in(text);
    for (std::string part; std::getline(in, part, separator);) parts.push_back(part);
    return parts;
}

// The argument as --help shows it, without the value type CLI11 puts before a validator's
// description ("TEXT:{a,b}"): choices as {a,b} or a|b, else the argument's own name.
void describeArgument(const CLI::Option &option, Item &item)
{
    if (option.get_type_size_max() == 0) return; // a flag
    std::string type = option.get_type_name();
    const size_t brace = type.find('{');
    if (brace != std::string::npos) {
        item.choices = split(type.substr(brace + 1, type.find('}', brace) - brace - 1), ',');
    } else {
        type = type.substr(0, type.find(':'));
        if (type.find('|') != std::string::npos) item.choices = split(type, '|');
    }
    if (!item.choices.empty()) {
        for (const std::string &choice : item.choices)
            item.argument += (item.argument.empty() ? "" : "|") + choice;
        return;
    }
    item.argument = type;
    std::smatch file;
    if (std::regex_match(type, file, std::regex("[A-Za-z0-9_]+\\.([A-Za-z0-9]+)"))) item.extension = file[1];
}

Item itemOf(const CLI::Option &option)
{
    Item item;
    if (option.nonpositional()) {
        for (const std::string &name : option.get_lnames()) item.names.push_back("--" + name);
        for (const std::string &name : option.get_snames()) item.names.push_back("-" + name);
    } else {
        item.names.push_back(option.get_name());
    }
    describeArgument(option, item);
    item.description = option.get_description();
    item.required = option.get_required();
    // Given more than once, unless the argument shows its own list (VAR[,VAR...]).
    item.repeated = option.get_expected_max() > 1 && option.get_expected_min() != option.get_expected_max() &&
                    item.argument.find("...") == std::string::npos;
    return item;
}

std::vector<Subcommand> definitions()
{
    CLI::App app;
    bool quiet = false;
    std::vector<Subcommand> subcommands;
    for (const kelvane::cli::Command &command : defineCommands(app, quiet, kelvane::cli::Options::All)) {
        Subcommand sub{command.app->get_name(), {}, {}};
        for (const CLI::Option *option : command.app->get_options()) {
            if (option->get_group().empty()) continue; // hidden
            (option->nonpositional() ? sub.options : sub.positionals).push_back(itemOf(*option));
        }
        subcommands.push_back(sub);
    }
    return subcommands;
}

// The options that every subcommand takes, by their first name.
std::set<std::string> commonOptions(const std::vector<Subcommand> &subcommands)
{
    std::map<std::string, size_t> count;
    for (const Subcommand &sub : subcommands)
        for (const Item &option : sub.options) ++count[option.names.front()];
    std::set<std::string> common;
    for (const auto &[name, n] : count)
        if (n == subcommands.size()) common.insert(name);
    return common;
}

// Text set in roff: backslashes and hyphens escaped.
std::string roff(const std::string &text)
{
    std::string out;
    for (const char c : text) out += c == '\\' ? "\\e" : c == '-' ? "\\-" : std::string(1, c);
    return out;
}

// --help's text as a sentence of the manual page.
std::string sentence(std::string text)
{
    if (!text.empty()) text[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(text[0])));
    if (!text.empty() && text.back() != '.') text += '.';
    text = roff(text);
    if (!text.empty() && (text[0] == '.' || text[0] == '\'')) text = "\\&" + text;
    return text;
}

std::string argumentText(const Item &item)
{
    if (item.argument.empty()) return "";
    return item.choices.empty() ? " \\fI" + roff(item.argument) + "\\fR" : " " + roff(item.argument);
}

// The entry's first lines: ".TP", then "\fB\-\-var\fR, \fB\-v\fR \fIPATH\fR".
std::string optionEntry(const Item &option)
{
    std::string names;
    for (const std::string &name : option.names)
        names += (names.empty() ? "" : ", ") + ("\\fB" + roff(name) + "\\fR");
    return ".TP\n" + names + argumentText(option) + "\n";
}

// A word of the synopsis, kept on one line, not hyphenated, and not taken as a sentence's
// end: "\%[\fB\-\-box\fR\ \fINORTH\ SOUTH\fR]...\&".
std::string synopsisWord(const Item &item, const std::string &text)
{
    std::string word = item.required ? text : "[" + text + "]";
    if (item.repeated) word += "...";
    word += "\\&";
    std::string kept = "\\%";
    for (const char c : word) kept += c == ' ' ? "\\ " : std::string(1, c);
    return kept;
}

// The subcommand's synopsis: its options but those every subcommand takes, then its
// positional arguments.
std::string synopsis(const Subcommand &sub, const std::set<std::string> &common)
{
    std::string text = ".SY \"kelvane " + sub.name + "\"\n";
    for (const Item &option : sub.options)
        if (common.count(option.names.front()) == 0)
            text += synopsisWord(option, "\\fB" + roff(option.names.front()) + "\\fR" + argumentText(option)) + "\n";
    for (const Item &positional : sub.positionals)
        text += synopsisWord(positional, "\\fI" + roff(positional.names.front()) + "\\fR") + "\n";
    return text + ".YS\n";
}

std::string readFile(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error(path + ": cannot be read");
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

void writeFile(const std::string &path, const std::string &text)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
    if (!out.flush()) throw std::runtime_error(path + ": cannot be written");
}

// Fills the manual page's template (see the top of this file).
class ManualPage {
public:
    ManualPage(const std::vector<Subcommand> &subcommands, const std::string &templatePath)
        : subcommands_(subcommands), common_(commonOptions(subcommands)), templatePath_(templatePath)
    {}

    std::string fill(const std::string &text)
    {
        std::stringstream in(text);
        int number = 0;
        for (std::string line; std::getline(in, line);) {
            ++number;
            take(line, number);
        }
        endSection();
        for (const Subcommand &sub : subcommands_)
            if (documented_.count(sub.name) == 0)
                fail(number, "kelvane " + sub.name + " has no section .SS " + sub.name);
        return out_;
    }

private:
    void take(const std::string &line, int number)
    {
        if (line == "@SYNOPSIS@") {
            for (const Subcommand &sub : subcommands_) out_ += synopsis(sub, common_);
        } else if (line.rfind(".SH ", 0) == 0 || line.rfind(".SS ", 0) == 0) {
            endSection();
            startSection(line, number);
            out_ += line + "\n";
        } else if (line.rfind("@OPTION", 0) == 0) {
            if (line.rfind("@OPTION ", 0) != 0 || line.back() != '@') fail(number, "expected @OPTION --NAME@");
            describe(line.substr(8, line.size() - 9), number);
        } else {
            out_ += line + "\n";
        }
    }

    void startSection(const std::string &line, int number)
    {
        const std::string title = line.substr(4);
        options_.clear();
        if (line[2] == 'H') {
            if (title != "OPTIONS") return;
            for (const Item &option : subcommands_.front().options)
                if (common_.count(option.names.front()) != 0) options_.push_back(&option);
            return;
        }
        for (const Subcommand &sub : subcommands_)
            if (sub.name == title) {
                documented_.insert(title);
                for (const Item &option : sub.options)
                    if (common_.count(option.names.front()) == 0) options_.push_back(&option);
                return;
            }
        fail(number, "no subcommand " + title);
    }

    void describe(const std::string &name, int number)
    {
        for (const Item *&option : options_)
            if (option != nullptr && option->names.front() == name) {
                out_ += optionEntry(*option);
                option = nullptr;
                return;
            }
        fail(number, "no option " + name + " here (or described twice)");
    }

    // The entries of the section's options that the template leaves out.
    void endSection()
    {
        for (const Item *option : options_)
            if (option != nullptr) out_ += optionEntry(*option) + sentence(option->description) + "\n";
        options_.clear();
    }

    [[noreturn]] void fail(int number, const std::string &what) const
    {
        throw std::runtime_error(templatePath_ + ":" + std::to_string(number) + ": " + what);
    }

    const std::vector<Subcommand> &subcommands_;
    const std::set<std::string> common_;
    const std::string templatePath_;
    std::vector<const Item *> options_; // of the current section; null once described
    std::set<std::string> documented_;
    std::string out_;
};

std::string optionWords(const std::vector<Subcommand> &subcommands)
{
    std::string text;
    for (const Subcommand &sub : subcommands) {
        std::string words;
        for (const Item &option : sub.options)
            for (const std::string &name : option.names) words += (words.empty() ? "" : " ") + name;
        text += "        " + sub.name + ") options=\"" + words + "\" ;;\n";
    }
    return text;
}

std::string valueWords(const std::vector<Subcommand> &subcommands)
{
    std::string text, none;
    for (const Subcommand &sub : subcommands)
        for (const Item &option : sub.options) {
            if (option.argument.empty()) continue;
            std::string pattern;
            for (const std::string &name : option.names)
                pattern += (pattern.empty() ? "\"" : " | \"") + sub.name + " " + name + "\"";
            if (!option.choices.empty()) {
                std::string words;
                for (const std::string &choice : option.choices) words += (words.empty() ? "" : " ") + choice;
                text += "        " + pattern + ")\n            COMPREPLY=($(compgen -W \"" + words +
                        "\" -- \"$cur\"))\n            return\n            ;;\n";
            } else if (!option.extension.empty()) {
                text += "        " + pattern + ")\n            _filedir " + option.extension +
                        "\n            return\n            ;;\n";
            } else {
                none += (none.empty() ? "        " : " | \\\n        ") + pattern;
            }
        }
    if (!none.empty()) text += none + ")\n            return\n            ;;\n";
    return text;
}

std::string commandNames(const std::vector<Subcommand> &subcommands)
{
    std::string names;
    for (const Subcommand &sub : subcommands) names += (names.empty() ? "" : " ") + sub.name;
    return names;
}

// `text` with each `marker` replaced by `replacement`; a template without it is an error.
std::string replaced(std::string text, const std::string &marker, const std::string &replacement,
                     const std::string &templatePath)
{
    size_t at = text.find(marker);
    if (at == std::string::npos) throw std::runtime_error(templatePath + ": no " + marker);
    for (; at != std::string::npos; at = text.find(marker, at + replacement.size()))
        text.replace(at, marker.size(), replacement);
    return text;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc != 5) {
        std::fprintf(stderr, "usage: kelvane_make_docs MAN_TEMPLATE MAN_OUT COMPLETION_TEMPLATE COMPLETION_OUT\n");
        return 2;
    }
    try {
        const std::vector<Subcommand> subcommands = definitions();
        writeFile(argv[2], ManualPage(subcommands, argv[1]).fill(readFile(argv[1])));
        std::string completion = readFile(argv[3]);
        completion = replaced(completion, "@COMMANDS@", commandNames(subcommands), argv[3]);
        completion = replaced(completion, "@OPTION_WORDS@\n", optionWords(subcommands), argv[3]);
        completion = replaced(completion, "@VALUE_WORDS@\n", valueWords(subcommands), argv[3]);
        writeFile(argv[4], completion);
    } catch (const std::exception &e) {
        std::fprintf(stderr, "kelvane_make_docs: %s\n", e.what());
        return 1;
    }
    return 0;
}
