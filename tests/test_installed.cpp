// The installed kelvane: installed once into a scratch prefix for the suite, then run as a
// user would run it, with the sample data, manual page and bash completion it installs.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "test_support.h"

namespace {

using kt::shellQuote;

class Installed : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        prefixDir = new kt::TempDir;
        const kt::ChildResult r = kt::runCommand(shellQuote(KT_CMAKE) + " --install " + shellQuote(KT_BUILD_DIR) +
                                                 " --prefix " + shellQuote(prefixDir->path()) + " < /dev/null");
        installStatus = r.status;
        installLog = r.out + r.err;
    }
    static void TearDownTestSuite()
    {
        delete prefixDir;
        prefixDir = nullptr;
    }
    void SetUp() override { ASSERT_EQ(installStatus, 0) << installLog; }

    static std::string prefix(const std::string &path) { return prefixDir->file(path); }
    static std::string examples(const std::string &name) { return prefix("share/kelvane/examples/" + name); }

    // The installed program with `args` (quoted already), its libraries found through its
    // own run path only, in this test's directory.
    kt::ChildResult kelvane(const std::string &args, const std::string &input = "")
    {
        kt::writeFile(dir.file("stdin.txt"), input);
        return kt::runCommand("cd " + shellQuote(dir.path()) + " && env -u LD_LIBRARY_PATH " +
                              shellQuote(prefix("bin/kelvane")) + " " + args + " < " +
                              shellQuote(dir.file("stdin.txt")));
    }

    // The bash completion's answers to each `try kelvane WORD...` line of `tries`, one line each.
    kt::ChildResult completions(const std::string &tries)
    {
        kt::writeFile(dir.file("complete.sh"),
                      "source /usr/share/bash-completion/bash_completion\n"
                      "source " +
                          shellQuote(prefix("share/bash-completion/completions/kelvane")) +
                          "\n"
                          "PATH=" +
                          shellQuote(prefix("bin")) +
                          ":$PATH\n"
                          "try() { COMP_WORDS=(\"$@\"); COMP_CWORD=$(( ${#COMP_WORDS[@]} - 1 )); COMP_LINE=\"$*\";\n"
                          "  COMP_POINT=${#COMP_LINE}; COMPREPLY=(); _kelvane; echo \"${COMPREPLY[*]}\"; }\n" +
                          tries);
        return kt::runCommand("cd " + shellQuote(dir.path()) + " && bash " + shellQuote(dir.file("complete.sh")) +
                              " < /dev/null");
    }

    kt::TempDir dir;
    static kt::TempDir *prefixDir;
    static int installStatus;
    static std::string installLog;
};

kt::TempDir *Installed::prefixDir = nullptr;
int Installed::installStatus = -1;
std::string Installed::installLog;

TEST_F(Installed, SampleDataAnswersAsTheReadmeSays)
{
    const std::string grid = shellQuote(examples("sample_grid.nc"));
    const std::string mask = shellQuote(examples("sample_mask.nc"));
    const struct {
        std::string args, input, out;
    } cases[] = {
        {"grid " + grid + " --var sst 10.3 -150.2", "", "23.190000534057617\n"},
        {"grid " + grid + " --var sst --method edge 10.3 -150.2", "", "23.117999402998226\n"},
        {"grid " + grid + " --var sst --method bilinear 10.3 -150.2", "", "23.408000087738035\n"},
        {"grid " + grid + " --var analysed_sst,sst -", "0 0\n45 -100\n95 10\n-60.5 179.9\n",
         "27.709999084472656\nnan\nnan\n11.489999771118164\n"},
        {"grid " + grid + " --var sst --format csv -", "0,0,a\n-60.5 179.9 b\n",
         "lat,lon,value,id\n0,0,27.709999084472656,a\n-60.5,179.9,11.489999771118164,b\n"},
        {"grid " + grid + " --var sst --box 3 -3 -175 175", "",
         "lat_bounds = -4, 4 (rows from south to north)\nlon_bounds = 174, 186 (columns from west to east)\n"
         "shape = 4 rows x 6 columns\n"
         "28.85 28.87 28.89 25.31 25.33 25.35\n29.45 29.47 29.49 25.91 25.93 25.95\n"
         "29.45 29.47 29.49 25.91 25.93 25.95\n28.85 28.87 28.89 25.31 25.33 25.35\n"},
        // The mask's geospatial bounds cover the globe: the outer halves of the edge
        // cells answer too.
        {"region " + mask + " -", "0 0\n45 -30\n80 0\n-80 10\n40 100\n89.9 0\n-89.9 179.9\n90 -180\n",
         "1\n4\n2\n3\n0\n2\n3\n2\n"},
    };
    for (const auto &c : cases) {
        const kt::ChildResult r = kelvane(c.args + " --quiet", c.input);
        EXPECT_EQ(r.status, 0) << c.args << "\n" << r.err;
        EXPECT_EQ(r.out, c.out) << c.args;
        EXPECT_EQ(r.err, "") << c.args;
    }
}

TEST_F(Installed, CreateAndStampWithTheInstalledTemplateAndDataRoot)
{
    const kt::ChildResult created =
        kelvane("create -t " + shellQuote(examples("templates/sample_product.cdl")) +
                " -d number_of_lines=2 -d pixels_per_line=3 -d number_of_bands=3 product.nc");
    EXPECT_EQ(created.status, 0) << created.err;
    EXPECT_NE(created.out.find("Dimension Name: number_of_lines Dimension Size: 2\n"), std::string::npos);
    EXPECT_NE(created.out.find("\ncreated product.nc\n"), std::string::npos) << created.out;

    const kt::ChildResult r = kt::runCommand(
        "cd " + shellQuote(dir.path()) + " && QRDATAROOT=" + shellQuote(examples("dataroot")) + " " +
        shellQuote(prefix("bin/kelvane")) + " stamp product.nc --doi 10.5067/KELVANE/SAMPLE.V1 < /dev/null");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("\t\t:institution = \"Kelvane Sample Processing Centre\" ;\n"), std::string::npos) << r.out;
}

// Library messages name their source as it is in the repository, not the build machine's path.
TEST_F(Installed, LibraryMessagesNameRepositoryPaths)
{
    // A dimension name netCDF refuses: the template builder's located message.
    kt::writeFile(dir.file("bad.cdl"), "netcdf bad {\ndimensions:\n\ta/b = 3 ;\n\n\t\t:title = \"bad\" ;\n}\n");
    const kt::ChildResult r = kelvane("create -q -t bad.cdl bad.nc");
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(std::regex_search(
        r.err, std::regex("^line [0-9]+ of libkelvane/cdl_utils\\.cpp: NetCDF: Name contains illegal characters")))
        << r.err;
#if defined(__SANITIZE_ADDRESS__)
    // GCC writes the sanitizers' records of source locations with the compiler's absolute
    // paths, unmapped; a sanitized build is never installed for users.
    GTEST_SKIP() << "sanitized build: the sanitizers' source locations keep absolute paths";
#endif
    for (const char *binary : {"bin/kelvane", "lib/libkelvane.so", "lib/libtarrow.so", "lib/libmeridel.so"}) {
        const kt::ChildResult strings =
            kt::runCommand("grep -c " + shellQuote(KT_PROJECT_DIR "/") + " " + shellQuote(prefix(binary)));
        EXPECT_EQ(strings.out, "0\n") << binary << " holds the source directory's path";
    }
}

// One "$ command" of the README with the output shown below it.
struct ReadmeExample {
    std::string command, output;
};

// The examples of the README's section on the command: each line "    $ ..." (joined with its
// continuation lines) and the indented lines after it up to the next command or the end of
// the block. Examples whose output the README cuts ("[..." or a line "...") are left out.
std::vector<ReadmeExample> readmeExamples(const std::string &readme)
{
    const size_t begin = readme.find("\n## The `kelvane` command\n");
    const std::string section = readme.substr(begin, readme.find("\n## Sample data\n") - begin);
    std::vector<ReadmeExample> examples;
    std::istringstream lines(section);
    std::string line;
    bool inExample = false, cut = false;
    auto finish = [&] {
        if (inExample && !cut) {
            std::string &out = examples.back().output;
            out.erase(out.find_last_not_of('\n') + 1);
            out += out.empty() ? "" : "\n";
        } else if (inExample) {
            examples.pop_back();
        }
        inExample = cut = false;
    };
    while (std::getline(lines, line)) {
        if (line.compare(0, 6, "    $ ") == 0) {
            finish();
            examples.push_back({line.substr(6), ""});
            while (examples.back().command.back() == '\\' && std::getline(lines, line))
                examples.back().command += "\n" + line;
            inExample = true;
        } else if (inExample && (line.empty() || line.compare(0, 4, "    ") == 0)) {
            cut = cut || line.find("[...") != std::string::npos || line == "    ...";
            examples.back().output += (line.empty() ? "" : line.substr(4)) + "\n";
        } else {
            finish();
        }
    }
    finish();
    return examples;
}

// Times vary from run to run.
std::string withoutTimes(const std::string &text)
{
    return std::regex_replace(text, std::regex("[0-9]{4}-[0-9]{2,3}(-[0-9]{2})?T[0-9:]{8}(\\.[0-9]+)?Z"), "TIME");
}

// The README's examples of the command, run in order in one directory against the installed
// copy (the README's prefix /opt/kelvane standing for this test's prefix), print what it shows.
TEST_F(Installed, ReadmeExamplesHold)
{
    const std::vector<ReadmeExample> shown = readmeExamples(kt::readFile(KT_PROJECT_DIR "/README.md"));
    ASSERT_GE(shown.size(), 15u);
    auto here = [](const std::string &text) {
        return std::regex_replace(text, std::regex("/opt/kelvane"), prefixDir->path());
    };
    for (const ReadmeExample &example : shown) {
        kt::writeFile(dir.file("example.sh"), here(example.command) + "\n");
        const kt::ChildResult r = kt::runCommand(
            "cd " + shellQuote(dir.path()) + " && PATH=" + shellQuote(prefix("bin")) +
            ":$PATH QRDATAROOT=" + shellQuote(examples("dataroot")) + " sh example.sh < /dev/null 2>&1");
        std::string out = r.out; // the README's blocks end at their last text line
        out.erase(out.find_last_not_of('\n') + 1);
        EXPECT_EQ(withoutTimes(out + (out.empty() ? "" : "\n")), withoutTimes(here(example.output)))
            << example.command;
    }
}

TEST_F(Installed, ManualPage)
{
    const std::string page = shellQuote(prefix("share/man/man1/kelvane.1"));
    const kt::ChildResult warnings = kt::runCommand("LC_ALL=C.UTF-8 groff -man -Tutf8 -ww -z " + page);
    EXPECT_EQ(warnings.status, 0);
    EXPECT_EQ(warnings.out + warnings.err, "");
    const kt::ChildResult text = kt::runCommand("LC_ALL=C.UTF-8 MANWIDTH=100 man -l " + page + " 2>&1");
    EXPECT_EQ(text.status, 0) << text.out;
    for (const char *piece : {"\nSYNOPSIS\n",
                              "\nEXIT STATUS\n",
                              "\nEXAMPLES\n",
                              "   create\n",
                              "   dump\n",
                              "   stamp\n",
                              "   grid\n",
                              "   region\n",
                              "   quicklook\n",
                              "--colormap",
                              "--quiet",
                              "--check",
                              "--strict",
                              "--physical",
                              "--json",
                              "--method",
                              "--index",
                              "--box",
                              "--info",
                              "--append-history",
                              "--processing-version",
                              "share/kelvane/examples/",
                              "kelvane region $E/sample_mask.nc"})
        EXPECT_NE(text.out.find(piece), std::string::npos) << piece;
}

// The quick-look module is loaded by `quicklook` alone: without it, the other subcommands
// answer and `quicklook` says what is missing.
TEST_F(Installed, QuicklookWithoutItsModule)
{
    const std::string bare = dir.file("bare");
    ASSERT_EQ(kt::runCommand("mkdir -p " + shellQuote(bare + "/bin") + " " + shellQuote(bare + "/lib") +
                             " && cp " + shellQuote(prefix("bin/kelvane")) + " " + shellQuote(bare + "/bin") +
                             " && cp -P " + shellQuote(prefix("lib")) + "/*.so* " + shellQuote(bare + "/lib"))
                  .status,
              0);
    const std::string grid = shellQuote(examples("sample_grid.nc"));
    auto run = [&](const std::string &args) {
        return kt::runCommand("cd " + shellQuote(dir.path()) + " && env -u LD_LIBRARY_PATH " +
                              shellQuote(bare + "/bin/kelvane") + " " + args + " < /dev/null");
    };
    const kt::ChildResult looked = run("grid " + grid + " --var sst --quiet 10.3 -150.2");
    EXPECT_EQ(looked.status, 0) << looked.err;
    EXPECT_EQ(looked.out, "23.190000534057617\n");
    const kt::ChildResult drawn = run("quicklook " + grid + " --var sst -o sst.png");
    EXPECT_EQ(drawn.status, 1);
    EXPECT_EQ(drawn.out, "");
    char *real = realpath(bare.c_str(), nullptr);
    ASSERT_NE(real, nullptr);
    const std::string module = std::string(real) + "/bin/../lib/kelvane/kelvane_quicklook.so";
    free(real);
    EXPECT_EQ(drawn.err, "kelvane: " + examples("sample_grid.nc") + ": cannot load the drawing module: " + module +
                             ": cannot open shared object file: No such file or directory\n");
    EXPECT_NE(access(dir.file("sst.png").c_str(), F_OK), 0);
}

TEST_F(Installed, BashCompletion)
{
    // Variables in nested groups: grid and quicklook take full paths, dump bare names too.
    kt::writeFile(dir.file("groups.cdl"), "netcdf groups {\ndimensions:\n  x = 2 ;\nvariables:\n  float top(x) ;\n"
                                          "group: a {\n  variables:\n    float va(x) ;\n"
                                          "  group: b {\n    variables:\n      float vb(x) ;\n    }\n  }\n}\n");
    ASSERT_EQ(kt::runCommand(std::string(kt::ncgen) + " -4 -o " + shellQuote(dir.file("groups.nc")) + " " +
                             shellQuote(dir.file("groups.cdl")))
                  .status,
              0);
    const std::string groups = shellQuote(dir.file("groups.nc"));
    const std::string grid = shellQuote(examples("sample_grid.nc"));
    const kt::ChildResult r =
        completions("try kelvane ''\ntry kelvane dump --j\ntry kelvane dump " + grid +
                    " -v ''\ntry kelvane grid " + grid + " --var lat,s\ntry kelvane grid " + groups +
                    " --var ''\ntry kelvane quicklook " + groups + " -v a/\ntry kelvane dump " + groups +
                    " -v ''\n"
                    // Each subcommand's own values of an option that several take.
                    "try kelvane grid x.nc -m ''\ntry kelvane bin x.nc -m ''\n"
                    "try kelvane quicklook x.nc --colormap c\ntry kelvane stamp x.nc --doi ''\n");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "create dump stamp grid region quicklook bin --help --version\n--json\nlat lon sst\nlat,sst\n"
                     "a/b/vb a/va top\na/b/vb a/va\ntop va vb\n"
                     "nearest bilinear edge\nmean nearest\ncividis\n\n");
    EXPECT_EQ(r.err, "");
}

// The options of `kelvane SUB --help`, short and long, sorted.
std::vector<std::string> helpOptions(const std::string &help)
{
    std::vector<std::string> names;
    const std::regex option("^  (-[A-Za-z],)?(--[a-z-]+)|^  (-[A-Za-z]) ");
    std::istringstream lines(help.substr(help.find("\nOptions:\n")));
    for (std::string line; std::getline(lines, line);) {
        std::smatch m;
        if (!std::regex_search(line, m, option)) continue;
        for (const int group : {1, 2, 3})
            if (m[group].matched) names.push_back(m[group].str().substr(0, m[group].str().find(',')));
    }
    std::sort(names.begin(), names.end());
    return names;
}

std::vector<std::string> sortedWords(const std::string &text)
{
    std::vector<std::string> words;
    std::istringstream in(text);
    for (std::string word; in >> word;) words.push_back(word);
    std::sort(words.begin(), words.end());
    return words;
}

// The manual page and the completion offer exactly the options that each subcommand's
// --help lists, and only its own.
TEST_F(Installed, ManualPageAndCompletionFollowTheCommand)
{
    const kt::ChildResult top = kelvane("--help");
    ASSERT_EQ(top.status, 0);
    const std::string listed = top.out.substr(top.out.find("\nSubcommands:\n") + 13);
    std::vector<std::string> subcommands;
    const std::regex subcommand("\n  ([a-z]+) ");
    for (std::sregex_iterator it(listed.begin(), listed.end(), subcommand), end; it != end; ++it)
        subcommands.push_back((*it)[1]);
    ASSERT_GE(subcommands.size(), 7u);

    const kt::ChildResult page = kt::runCommand("LC_ALL=C.UTF-8 MANWIDTH=1000 man -l " +
                                                shellQuote(prefix("share/man/man1/kelvane.1")) + " 2>&1");
    ASSERT_EQ(page.status, 0) << page.out;
    // The sections: "OPTIONS" (those every subcommand takes) up to "COMMANDS", and each
    // subcommand's from its heading "   NAME" up to the next heading.
    const size_t optionsStart = page.out.find("\nOPTIONS\n");
    const std::string commonSection = page.out.substr(optionsStart, page.out.find("\nCOMMANDS\n") - optionsStart);
    const std::regex heading("\n(   )?[A-Za-z]");
    for (const std::string &sub : subcommands) {
        const kt::ChildResult help = kelvane(sub + " --help");
        ASSERT_EQ(help.status, 0) << sub;
        const std::vector<std::string> options = helpOptions(help.out);
        EXPECT_GE(options.size(), 4u) << sub;

        const kt::ChildResult offered = completions("try kelvane " + sub + " -\n");
        EXPECT_EQ(sortedWords(offered.out), options) << sub;

        const size_t start = page.out.find("\n   " + sub + "\n");
        ASSERT_NE(start, std::string::npos) << sub;
        std::smatch next;
        const std::string rest = page.out.substr(start + 1);
        const std::string section = std::regex_search(rest, next, heading) ? rest.substr(0, next.position()) : rest;
        for (const std::string &option : options) {
            if (option.size() <= 2) continue; // an entry starts with the long name
            EXPECT_TRUE(section.find("\n       " + option) != std::string::npos ||
                        commonSection.find("\n       " + option + ",") != std::string::npos)
                << sub << " " << option;
        }
    }
}

} // namespace
