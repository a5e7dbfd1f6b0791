// kelvane create and stamp replace their file only once the new one is complete: failed,
// refused and interrupted runs leave the old file as it was; outputs that are no regular
// file are refused; links are followed; concurrent runs leave one complete file.
#include <gtest/gtest.h>
#include <netcdf.h>

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "test_support.h"

namespace {

using kt::shellQuote;

const std::string kKelvane = KT_KELVANE;
const std::string kMakeSamples = KT_MAKE_SAMPLES;
const char kGood[] = "the good file, which must survive\n";

// One group with one variable; with --dim, product_name is written.
const char *const kTemplate = "dimensions:\n\tx = 3 ;\n\n\t\t:product_name = \"\" ;\n"
                              "group: g {\n  variables:\n\tfloat v(x) ;\n} // group g\n}\n";

class Replace : public ::testing::Test {
public:
    void SetUp() override { kt::writeFile(cdl, kTemplate); }

    kt::ChildResult kelvane(const std::string &args, const std::string &env = "")
    {
        return kt::runCommand(env + " " + shellQuote(kKelvane) + " " + args + " < /dev/null");
    }

    // The names in the test's directory, sorted; temporary files would show here.
    std::string listing() const { return kt::runCommand("ls -A " + shellQuote(dir.path())).out; }

    std::string header(const std::string &path) const
    {
        const kt::ChildResult r = kt::runCommand(std::string(kt::ncdump) + " -h " + shellQuote(path));
        EXPECT_EQ(r.status, 0) << r.err;
        return r.out.substr(r.out.find('\n')); // without the line naming the file
    }

    kt::TempDir dir;
    const std::string cdl = dir.file("t.cdl");
    const std::string out = dir.file("out.nc");
};

// ---- failed and refused builds -------------------------------------------------------------

struct FailedBuild {
    const char *label;
    std::function<std::string(Replace &)> args; // prepares the case, gives the arguments
    int status;
};

void PrintTo(const FailedBuild &c, std::ostream *os)
{
    *os << c.label;
}

class FailedCreate : public Replace, public ::testing::WithParamInterface<FailedBuild> {};

TEST_P(FailedCreate, LeavesTheOldFileAndNoTemporaryFile)
{
    kt::writeFile(out, kGood);
    const std::string args = GetParam().args(*this);
    const std::string before = listing();
    const kt::ChildResult r = kelvane(args);
    EXPECT_TRUE(r.exited);
    EXPECT_EQ(r.status, GetParam().status) << r.out << r.err;
    EXPECT_EQ(r.out.find("created"), std::string::npos) << r.out;
    EXPECT_EQ(kt::readFile(out), kGood);
    EXPECT_EQ(listing(), before);
}

const FailedBuild kFailedBuilds[] = {
    {"TemplateEndingInsideAGroup",
     [](Replace &t) {
         kt::writeFile(t.cdl, "dimensions:\n\tx = 2 ;\n\ngroup: g {\nvariables:\n\tint v(x) ;\n");
         return "create -t " + shellQuote(t.cdl) + " " + shellQuote(t.out);
     },
     1},
    {"UnsetTemplateVariable", [](Replace &t) { return "create -t '$KT_SURELY_UNSET/t.cdl' " + shellQuote(t.out); },
     1},
    {"TemplateIsTheOutput", [](Replace &t) { return "create -t " + shellQuote(t.out) + " " + shellQuote(t.out); }, 2},
    {"TemplateLinksToTheOutput",
     [](Replace &t) {
         EXPECT_EQ(symlink(t.out.c_str(), t.dir.file("link.cdl").c_str()), 0);
         return "create -t " + shellQuote(t.dir.file("link.cdl")) + " " + shellQuote(t.out);
     },
     2},
};

INSTANTIATE_TEST_SUITE_P(Cases, FailedCreate, ::testing::ValuesIn(kFailedBuilds),
                         [](const auto &info) { return std::string(info.param.label); });

// ---- interrupted builds ------------------------------------------------------------------------

// The name of the temporary file beside out.nc, or "" when there is none.
std::string temporaryFile(const std::string &dirPath)
{
    std::string found;
    DIR *d = opendir(dirPath.c_str());
    for (const dirent *e = d ? readdir(d) : nullptr; e; e = readdir(d))
        if (std::string(e->d_name).rfind(".out.nc.kelvane-", 0) == 0) found = e->d_name;
    if (d) closedir(d);
    return found;
}

// Holds the lock that a create of `out` takes to rename its finished file, starts the create,
// waits until its temporary file is there and sends `sig` while the create waits for the
// lock. Returns the signal that ended it.
int interruptedCreate(Replace &t, const std::string &out, int sig)
{
    const std::string lockPath = t.dir.file(".out.nc.kelvane.lock");
    const int lock = open(lockPath.c_str(), O_RDONLY | O_CREAT | O_CLOEXEC, 0644);
    EXPECT_EQ(flock(lock, LOCK_EX), 0);
    const pid_t pid = fork();
    if (pid == 0) {
        // The signal's default action, whatever the test inherited: a shell that starts it in
        // the background ignores SIGINT and SIGQUIT, nohup SIGHUP, and kelvane leaves a
        // signal that its caller ignores ignored.
        signal(sig, SIG_DFL);
        const int null = open("/dev/null", O_WRONLY);
        dup2(null, STDOUT_FILENO);
        dup2(null, STDERR_FILENO);
        execl(kKelvane.c_str(), "kelvane", "create", "-t", t.cdl.c_str(), out.c_str(), static_cast<char *>(nullptr));
        _exit(127);
    }
    if (pid < 0) {
        ADD_FAILURE() << "fork failed";
        return -1;
    }
    for (int i = 0; i < 1000 && temporaryFile(t.dir.path()).empty(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_NE(temporaryFile(t.dir.path()), "");
    std::this_thread::sleep_for(std::chrono::milliseconds(100)); // the build ends, the wait begins
    kill(pid, sig);
    int status = 0;
    waitpid(pid, &status, 0);
    unlink(lockPath.c_str());
    close(lock);
    return WIFSIGNALED(status) ? WTERMSIG(status) : -1;
}

TEST_F(Replace, InterruptedCreateRemovesItsTemporaryFile)
{
    kt::writeFile(out, kGood);
    for (const int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE, SIGALRM, SIGUSR1, SIGUSR2, SIGXCPU, SIGXFSZ,
                          SIGVTALRM, SIGPROF}) {
        SCOPED_TRACE(sig);
        EXPECT_EQ(interruptedCreate(*this, out, sig), sig);
        EXPECT_EQ(kt::readFile(out), kGood);
        EXPECT_EQ(temporaryFile(dir.path()), "");
    }
    // A kill that cannot be caught leaves the temporary file, and the old file intact.
    EXPECT_EQ(interruptedCreate(*this, out, SIGKILL), SIGKILL);
    EXPECT_EQ(kt::readFile(out), kGood);
    EXPECT_NE(temporaryFile(dir.path()), "");
}

// ---- what an output may be ------------------------------------------------------------------

// Refused with exit status 1 before anything is written. (The devices live in /dev, which
// only the superuser may write: others are refused for that first.)
TEST_F(Replace, OutputsThatAreNoRegularFileAreRefused)
{
    ASSERT_EQ(mkfifo(dir.file("fifo").c_str(), 0600), 0);
    ASSERT_EQ(mkdir(dir.file("sub").c_str(), 0700), 0);
    const bool superuser = geteuid() == 0;
    const struct {
        std::string path, create, stamp; // the messages, "" where only the path is checked
    } cases[] = {
        {dir.file("sub"), "kelvane: cannot create " + dir.file("sub") + ": Is a directory\n",
         "kelvane: cannot open " + dir.file("sub") + ": Is a directory\n"},
        {dir.file("fifo"), "kelvane: " + dir.file("fifo") + ": not a regular file (a FIFO)\n",
         "kelvane: " + dir.file("fifo") + ": not a regular file (a FIFO)\n"},
        {"/dev/null", superuser ? "kelvane: /dev/null: not a regular file (a character device)\n" : "",
         "kelvane: /dev/null: not a regular file (a character device)\n"},
        {"/dev/stdout", superuser ? "kelvane: /dev/stdout: not a regular file (a link to an open descriptor)\n" : "",
         "kelvane: /dev/stdout: not a regular file (a link to an open descriptor)\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.path);
        // Standard output goes to a file, as in "kelvane create ... /dev/stdout > out.bin".
        const std::string toFile = " > " + shellQuote(dir.file("out.bin"));
        const kt::ChildResult r = kelvane("create -t " + shellQuote(cdl) + " " + shellQuote(c.path) + toFile);
        EXPECT_EQ(r.status, 1);
        if (c.create.empty())
            EXPECT_NE(r.err.find(c.path), std::string::npos) << r.err;
        else
            EXPECT_EQ(r.err, c.create);
        EXPECT_EQ(kt::readFile(dir.file("out.bin")), "");
        const kt::ChildResult s =
            kelvane("stamp " + shellQuote(c.path) + toFile, "QRDATAROOT=" + shellQuote(dir.path()));
        EXPECT_EQ(s.status, 1);
        EXPECT_EQ(s.err, c.stamp);
        EXPECT_EQ(kt::readFile(dir.file("out.bin")), "");
    }
    const kt::ChildResult help = kelvane("create --help");
    EXPECT_NE(help.out.find("A symbolic link is followed"), std::string::npos) << help.out;
}

// A link is followed: the file it leads to is replaced (keeping its permissions), the link
// stays, and product_name names the output as given.
TEST_F(Replace, LinksAreFollowed)
{
    kt::writeFile(out, kGood);
    ASSERT_EQ(chmod(out.c_str(), 0640), 0);
    const std::string link = dir.file("link.nc");
    ASSERT_EQ(symlink("out.nc", link.c_str()), 0);
    const kt::ChildResult r = kelvane("create -t " + shellQuote(cdl) + " -d x=2 " + shellQuote(link));
    EXPECT_EQ(r.status, 0) << r.err;
    struct stat info;
    ASSERT_EQ(lstat(link.c_str(), &info), 0);
    EXPECT_TRUE(S_ISLNK(info.st_mode));
    ASSERT_EQ(stat(out.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0640u);
    EXPECT_NE(header(out).find(":product_name = \"" + link), std::string::npos) << header(out);

    // A dangling link: the file it names is created.
    const std::string dangling = dir.file("dangling.nc");
    ASSERT_EQ(symlink("made.nc", dangling.c_str()), 0);
    EXPECT_EQ(kelvane("create -t " + shellQuote(cdl) + " " + shellQuote(dangling)).status, 0);
    EXPECT_NE(header(dir.file("made.nc")).find("x = 3 ;"), std::string::npos);
}

// A file another process holds open for writing is replaced by a create (the holder keeps
// the old one); a stamp cannot take it and leaves it unchanged, with exit status 1.
TEST_F(Replace, FileHeldOpenByAWriter)
{
    ASSERT_EQ(kelvane("create -t " + shellQuote(cdl) + " " + shellQuote(out)).status, 0);
    int ncid = -1;
    ASSERT_EQ(nc_open(out.c_str(), NC_WRITE, &ncid), NC_NOERR);
    const std::string before = kt::readFile(out);
    const kt::ChildResult stamp =
        kelvane("stamp " + shellQuote(out) + " --history h", "QRDATAROOT=" + shellQuote(dir.path()));
    EXPECT_EQ(stamp.status, 1);
    EXPECT_EQ(stamp.out, "");
    EXPECT_EQ(stamp.err, "kelvane: " + out + ": NetCDF: HDF error\n");
    EXPECT_EQ(kt::readFile(out), before);

    const kt::ChildResult create = kelvane("create -t " + shellQuote(cdl) + " " + shellQuote(out));
    EXPECT_EQ(create.status, 0) << create.err;
    nc_close(ncid);
    EXPECT_NE(header(out).find("float v(x)"), std::string::npos);
    EXPECT_EQ(listing(), "out.nc\nt.cdl\n");
}

// ---- stamp -----------------------------------------------------------------------------------

TEST_F(Replace, StampReplacesTheFileOnlyWhenStamped)
{
    ASSERT_EQ(kelvane("create -t " + shellQuote(cdl) + " " + shellQuote(out)).status, 0);
    ASSERT_EQ(chmod(out.c_str(), 0604), 0);
    const std::string before = kt::readFile(out);
    ASSERT_EQ(kt::runCommand("mkdir -p " + shellQuote(dir.file("root/common"))).status, 0);
    const std::string root = "QRDATAROOT=" + shellQuote(dir.file("root"));

    // No metadata file: the library ends the process; the file is as it was.
    const kt::ChildResult missing = kelvane("stamp " + shellQuote(out), root);
    EXPECT_EQ(missing.status, 1);
    EXPECT_EQ(kt::readFile(out), before);
    EXPECT_EQ(listing(), "out.nc\nroot\nt.cdl\n");

    kt::writeFile(dir.file("root/common/global_metadata.json"), "{\"title\": \"stamped\"}");
    const std::string link = dir.file("link.nc");
    ASSERT_EQ(symlink(out.c_str(), link.c_str()), 0);
    const kt::ChildResult r = kelvane("stamp " + shellQuote(link), root);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out.substr(0, r.out.find('\n') + 1), "stamped " + link + "; its global attributes now:\n");
    EXPECT_NE(r.out.find("\t\t:title = \"stamped\" ;\n"), std::string::npos) << r.out;
    EXPECT_NE(header(out).find(":title = \"stamped\" ;"), std::string::npos);
    struct stat info;
    ASSERT_EQ(stat(out.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0604u);
    EXPECT_EQ(listing(), "link.nc\nout.nc\nroot\nt.cdl\n");
}

// ---- many processes at once ----------------------------------------------------------------

// Runs every command line at once in the background and waits for all; gives each one's
// standard output, and "exit N" for a status other than 0.
std::vector<std::string> runAtOnce(const kt::TempDir &dir, const std::vector<std::string> &commands)
{
    std::string script;
    for (size_t i = 0; i < commands.size(); ++i) {
        const std::string result = shellQuote(dir.file("run" + std::to_string(i)));
        script += "( " + commands[i] + " > " + result + " 2>&1 < /dev/null || echo \"exit $?\" >> " + result +
                  " ) &\n";
    }
    EXPECT_EQ(kt::runCommand(script + "wait\n").status, 0);
    std::vector<std::string> outputs;
    for (size_t i = 0; i < commands.size(); ++i) {
        const std::string result = dir.file("run" + std::to_string(i));
        outputs.push_back(kt::readFile(result));
        unlink(result.c_str());
    }
    return outputs;
}

TEST_F(Replace, FiftyCreatesOnOneFileLeaveOneCompleteFile)
{
    ASSERT_EQ(kelvane("create -t " + shellQuote(cdl) + " " + shellQuote(dir.file("serial.nc"))).status, 0);
    const std::string expected = header(dir.file("serial.nc"));
    unlink(dir.file("serial.nc").c_str());
    const std::vector<std::string> commands(50, shellQuote(kKelvane) + " create -t " + shellQuote(cdl) + " " +
                                                    shellQuote(out));
    for (const std::string &output : runAtOnce(dir, commands))
        EXPECT_NE(output.find("created " + out + "\n"), std::string::npos) << output;
    EXPECT_EQ(header(out), expected);
    EXPECT_EQ(listing(), "out.nc\nt.cdl\n");
}

TEST_F(Replace, FiftyMixedReadersAgreeWithOneAtATime)
{
    ASSERT_EQ(kt::runCommand(shellQuote(kMakeSamples) + " " + shellQuote(dir.path())).status, 0);
    ASSERT_EQ(kelvane("create -t " + shellQuote(cdl) + " -d x=4 " + shellQuote(out)).status, 0);
    const std::string k = shellQuote(kKelvane);
    const std::string readers[] = {
        k + " dump " + shellQuote(out),
        k + " grid " + shellQuote(dir.file("sample_grid.nc")) + " --var sst --interp 10.3 -150.2",
        k + " region " + shellQuote(dir.file("sample_mask.nc")) + " 45 -30",
    };
    std::vector<std::string> commands, expected;
    for (int i = 0; i < 50; ++i) commands.push_back(readers[i % 3]);
    for (const std::string &reader : readers) expected.push_back(runAtOnce(dir, {reader})[0]);
    const std::vector<std::string> outputs = runAtOnce(dir, commands);
    for (size_t i = 0; i < outputs.size(); ++i) EXPECT_EQ(outputs[i], expected[i % 3]) << commands[i];
}

} // namespace
