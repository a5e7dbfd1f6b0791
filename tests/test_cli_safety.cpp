// The command under an attacker and an unlucky user: a replacement that others who can write
// the directory cannot steer, owners and links kept, results that cannot be lost with exit
// status 0, stamps that take turns, and inputs of bounded size that never block.
#include <gtest/gtest.h>
#include <netcdf.h>

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "test_support.h"

namespace {

using kt::shellQuote;

const std::string kKelvane = KT_KELVANE;
const std::string kMakeSamples = KT_MAKE_SAMPLES;
const char kGood[] = "the good file, which must survive\n";
constexpr uid_t kNobody = 65534;
constexpr gid_t kNogroup = 65534;

const char *const kTemplate = "dimensions:\n\tx = 3 ;\n\n\t\t:product_name = \"\" ;\n"
                              "group: g {\n  variables:\n\tfloat v(x) ;\n} // group g\n}\n";

class Safety : public ::testing::Test {
public:
    void SetUp() override
    {
        kt::writeFile(cdl, kTemplate);
        ASSERT_EQ(mkdir(dir.file("common").c_str(), 0755), 0);
        kt::writeFile(dir.file("common/global_metadata.json"), "{\"title\": \"stamped\"}");
    }

    // Runs kelvane with `args` (and `env` before it), bounded in time.
    kt::ChildResult kelvane(const std::string &args, const std::string &env = "") const
    {
        return kt::runCommand("QRDATAROOT=" + shellQuote(dir.path()) + " " + env + " timeout 60 " +
                              shellQuote(kKelvane) + " " + args + " < /dev/null");
    }

    // The same as the user nobody, in a directory nobody may write.
    kt::ChildResult kelvaneAsNobody(const std::string &args) const
    {
        return kt::runCommand("cd " + shellQuote(dir.path()) + " && QRDATAROOT=" + shellQuote(dir.path()) +
                              " setpriv --reuid=65534 --regid=65534 --clear-groups timeout 60 " +
                              shellQuote(kKelvane) + " " + args + " < /dev/null");
    }

    void create(const std::string &path) const
    {
        const kt::ChildResult r = kelvane("create -t " + shellQuote(cdl) + " " + shellQuote(path));
        ASSERT_EQ(r.status, 0) << r.err;
    }

    std::string listing() const { return kt::runCommand("ls -A " + shellQuote(dir.path())).out; }

    kt::TempDir dir;
    const std::string cdl = dir.file("t.cdl");
    const std::string out = dir.file("out.nc");
};

bool superuser()
{
    return geteuid() == 0;
}

struct stat statOf(const std::string &path)
{
    struct stat info {};
    EXPECT_EQ(lstat(path.c_str(), &info), 0) << path;
    return info;
}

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

// Holds the lock that runs replacing out.nc take, while it lives.
class HeldLock {
public:
    explicit HeldLock(const kt::TempDir &dir) : path_(dir.file(".out.nc.kelvane.lock"))
    {
        fd_ = open(path_.c_str(), O_RDONLY | O_CREAT | O_CLOEXEC, 0644);
        EXPECT_EQ(flock(fd_, LOCK_EX), 0);
    }
    ~HeldLock()
    {
        unlink(path_.c_str());
        close(fd_);
    }

private:
    std::string path_;
    int fd_ = -1;
};

// Starts kelvane with `args` in the background, with QRDATAROOT the test's directory; its
// standard output and error go to files there.
pid_t startKelvane(const kt::TempDir &dir, const std::vector<std::string> &args)
{
    const pid_t pid = fork();
    if (pid == 0) {
        setenv("QRDATAROOT", dir.path().c_str(), 1);
        const int outFd = open(dir.file("bg.out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        const int errFd = open(dir.file("bg.err").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        dup2(outFd, STDOUT_FILENO);
        dup2(errFd, STDERR_FILENO);
        std::vector<char *> argv{const_cast<char *>("kelvane")};
        for (const std::string &arg : args) argv.push_back(const_cast<char *>(arg.c_str()));
        argv.push_back(nullptr);
        execv(kKelvane.c_str(), argv.data());
        _exit(127);
    }
    return pid;
}

int exitStatusOf(pid_t pid)
{
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// Waits until the temporary file beside out.nc appears (the build is under way).
void awaitTemporaryFile(const kt::TempDir &dir)
{
    for (int i = 0; i < 2000 && temporaryFile(dir.path()).empty(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_NE(temporaryFile(dir.path()), "");
}

// ---- 1. the temporary file cannot be steered ----------------------------------------------

// Another user who can write the directory swaps the finished temporary file for a link to a
// file of theirs: the create is refused, the link and its file left alone, out.nc intact.
TEST_F(Safety, TemporaryFileSwappedForALinkIsNotRenamed)
{
    kt::writeFile(out, kGood);
    const std::string victim = dir.file("victim");
    kt::writeFile(victim, "private\n");
    ASSERT_EQ(chmod(victim.c_str(), 0600), 0);
    ASSERT_EQ(chmod(dir.path().c_str(), 0777), 0);
    pid_t create = -1;
    {
        const HeldLock lock(dir); // the create waits here with its file built
        create = startKelvane(dir, {"create", "-t", cdl, out});
        awaitTemporaryFile(dir);
        const std::string temporary = dir.file(temporaryFile(dir.path()));
        const std::string swap = "ln -sf " + shellQuote(victim) + " " + shellQuote(temporary + ".new") +
                                 " && mv -f " + shellQuote(temporary + ".new") + " " + shellQuote(temporary);
        const kt::ChildResult swapped = kt::runCommand(
            superuser() ? "setpriv --reuid=65534 --regid=65534 --clear-groups sh -c " + shellQuote(swap) : swap);
        ASSERT_EQ(swapped.status, 0) << swapped.err;
    }
    EXPECT_EQ(exitStatusOf(create), 1);
    // (The template's global attribute and the empty long_name of v are counted first.)
    EXPECT_EQ(kt::readFile(dir.file("bg.err")),
              "kelvane: " + cdl + ": 2 template lines not taken as written (kelvane create --check lists them)\n" +
                  "kelvane: " + out + ": cannot replace " + out +
                  ": its temporary file was replaced by another process\n");
    EXPECT_EQ(kt::readFile(dir.file("bg.out")).find("created"), std::string::npos);
    EXPECT_EQ(kt::readFile(out), kGood);
    EXPECT_TRUE(S_ISREG(statOf(out).st_mode));
    EXPECT_EQ(statOf(victim).st_mode & 07777, 0600u);
    EXPECT_EQ(kt::readFile(victim), "private\n");
}

// ---- 2. owner, group and hard links -------------------------------------------------------

TEST_F(Safety, OwnerGroupAndPermissionsAreKept)
{
    if (!superuser()) GTEST_SKIP() << "giving a file to another owner needs the superuser";
    create(out);
    ASSERT_EQ(chown(out.c_str(), kNobody, kNogroup), 0);
    ASSERT_EQ(chmod(out.c_str(), 0640), 0);
    for (const std::string &args :
         {"stamp " + shellQuote(out), "create -t " + shellQuote(cdl) + " " + shellQuote(out)}) {
        SCOPED_TRACE(args);
        const kt::ChildResult r = kelvane(args);
        EXPECT_EQ(r.status, 0) << r.err;
        const struct stat info = statOf(out);
        EXPECT_EQ(info.st_uid, kNobody);
        EXPECT_EQ(info.st_gid, kNogroup);
        EXPECT_EQ(info.st_mode & 07777, 0640u);
    }
}

// A user who may not give the file its group is refused, unless --force.
TEST_F(Safety, AnOwnerOrGroupThatCannotBeKeptIsRefusedUnlessForced)
{
    if (!superuser()) GTEST_SKIP() << "a file of a group the runner is not in needs the superuser to make";
    create(out);
    ASSERT_EQ(chown(dir.path().c_str(), kNobody, kNogroup), 0);
    ASSERT_EQ(chown(out.c_str(), kNobody, 1), 0); // nobody:daemon, nobody not in daemon
    ASSERT_EQ(chmod(out.c_str(), 0664), 0);
    const std::string before = kt::readFile(out);
    const kt::ChildResult refused = kelvaneAsNobody("stamp out.nc");
    EXPECT_EQ(refused.status, 1);
    EXPECT_EQ(refused.out, "");
    EXPECT_EQ(refused.err, "kelvane: out.nc: cannot keep its owner and group nobody:daemon: Operation not "
                           "permitted (--force replaces it with yours)\n");
    EXPECT_EQ(kt::readFile(out), before);
    EXPECT_EQ(statOf(out).st_gid, 1u);
    EXPECT_EQ(listing(), "common\nout.nc\nt.cdl\n");

    const kt::ChildResult forced = kelvaneAsNobody("stamp --force out.nc");
    EXPECT_EQ(forced.status, 0) << forced.err;
    EXPECT_EQ(statOf(out).st_gid, kNogroup);
    EXPECT_EQ(statOf(out).st_mode & 07777, 0664u);
}

TEST_F(Safety, AFileWithHardLinksIsRefusedUnlessForced)
{
    create(out);
    const std::string other = dir.file("other.nc");
    ASSERT_EQ(link(out.c_str(), other.c_str()), 0);
    const std::string before = kt::readFile(out);
    for (const std::string &command : {std::string("stamp"), "create -t " + shellQuote(cdl) + " -d x=5"}) {
        SCOPED_TRACE(command);
        const kt::ChildResult r = kelvane(command + " " + shellQuote(out));
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, "kelvane: " + out +
                             ": it has 2 hard links, which replacing it would split "
                             "(--force replaces it anyway)\n");
        EXPECT_EQ(kt::readFile(out), before);
        EXPECT_EQ(statOf(out).st_nlink, 2u);
    }
    const kt::ChildResult forced = kelvane("stamp --force " + shellQuote(out));
    EXPECT_EQ(forced.status, 0) << forced.err;
    EXPECT_EQ(statOf(out).st_nlink, 1u);
    EXPECT_EQ(kt::readFile(other), before); // the other name keeps the old file
}

// ---- 3. and 4. outputs spelled otherwise ----------------------------------------------------

TEST_F(Safety, DevFdOutputIsRefused)
{
    kt::writeFile(out, kGood);
    for (const char *command : {"create -t T", "stamp"}) {
        SCOPED_TRACE(command);
        std::string args = command;
        if (args.back() == 'T') args.replace(args.size() - 1, 1, shellQuote(cdl));
        const kt::ChildResult r = kelvane(args + " /dev/fd/3 3<>" + shellQuote(out));
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, "kelvane: /dev/fd/3: not a regular file (a link to an open descriptor)\n");
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(kt::readFile(out), kGood);
    }
}

TEST_F(Safety, TemplateNamedThroughAVariableIsNotTheOutput)
{
    kt::writeFile(out, kTemplate);
    const kt::ChildResult r =
        kelvane("create -t '$KT_TEMPLATES/out.nc' " + shellQuote(out), "KT_TEMPLATES=" + shellQuote(dir.path()));
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, "kelvane create: --template: $KT_TEMPLATES/out.nc is the output file " + out +
                         "\nRun 'kelvane create --help' for more information.\n");
    EXPECT_EQ(kt::readFile(out), kTemplate);
}

// ---- 15. long names --------------------------------------------------------------------

TEST_F(Safety, NamesAsLongAsTheFileSystemTakesAreCreatedAndStamped)
{
    const std::string name = std::string(255 - 3, 'n') + ".nc";
    const std::string path = dir.file(name);
    const kt::ChildResult made = kelvane("create -t " + shellQuote(cdl) + " " + shellQuote(path));
    EXPECT_EQ(made.status, 0) << made.err;
    const kt::ChildResult stamped = kelvane("stamp " + shellQuote(path));
    EXPECT_EQ(stamped.status, 0) << stamped.err;
    EXPECT_NE(kt::runCommand(std::string(kt::ncdump) + " -h " + shellQuote(path)).out.find(":title = \"stamped\""),
              std::string::npos);
    EXPECT_EQ(listing(), "common\n" + name + "\nt.cdl\n");
}

// ---- 8. full disks -------------------------------------------------------------------------

// A small file system of its own (tmpfs), unmounted when done.
class SmallDisk {
public:
    explicit SmallDisk(const std::string &path) : path_(path)
    {
        mkdir(path.c_str(), 0755);
        mounted_ = mount("kelvane-test", path.c_str(), "tmpfs", 0, "size=2m") == 0;
    }
    ~SmallDisk()
    {
        if (mounted_) umount2(path_.c_str(), MNT_DETACH);
    }
    bool mounted() const { return mounted_; }
    // Fills the disk but for about `free` bytes.
    void fillLeaving(long free) const
    {
        unlink((path_ + "/filler").c_str());
        kt::runCommand("head -c 4000000 /dev/zero > " + shellQuote(path_ + "/filler"));
        const long room = free / 4096 * 4096;
        if (room > 0) kt::runCommand("truncate -s -" + std::to_string(room) + " " + shellQuote(path_ + "/filler"));
    }

private:
    std::string path_;
    bool mounted_ = false;
};

// A full disk is reported as such, and at every level of free space a stamp either stamps
// the file or leaves it as it was, with a message and exit status 1, never a crash.
TEST_F(Safety, FullDisksFailWithTheirReason)
{
    const SmallDisk disk(dir.file("disk"));
    if (!disk.mounted()) GTEST_SKIP() << "mounting a small tmpfs needs the superuser";
    const std::string product = dir.file("disk/out.nc");
    create(product);
    disk.fillLeaving(0);
    const kt::ChildResult full = kelvane("create -t " + shellQuote(cdl) + " " + shellQuote(dir.file("disk/new.nc")));
    EXPECT_EQ(full.status, 1);
    EXPECT_EQ(full.err, "kelvane: " + dir.file("disk/new.nc") +
                            ": cannot create a temporary file beside it: No space left on device\n");
    for (long free = 0; free <= 320 * 1024; free += 16 * 1024) {
        SCOPED_TRACE(free);
        disk.fillLeaving(free);
        const std::string before = kt::readFile(product);
        const kt::ChildResult r = kelvane("stamp " + shellQuote(product) + " --history h" + std::to_string(free));
        EXPECT_TRUE(r.status == 0 || r.status == 1) << r.status << r.err;
        if (r.status == 1) {
            EXPECT_EQ(kt::readFile(product), before);
            EXPECT_NE(r.err.find("No space left on device"), std::string::npos) << r.err;
        }
        EXPECT_EQ(kt::runCommand("ls -A " + shellQuote(dir.file("disk"))).out, "filler\nout.nc\n");
    }
}

// ---- 7. quick looks replace their picture ---------------------------------------------------

// The picture is written beside the old one and replaces it only once complete: a full disk
// leaves the old picture, an output that is no regular file is refused before drawing.
TEST_F(Safety, QuicklookReplacesItsPictureOnlyWhenComplete)
{
    ASSERT_EQ(kt::runCommand(shellQuote(kMakeSamples) + " " + shellQuote(dir.path())).status, 0);
    const std::string draw = "quicklook " + shellQuote(dir.file("sample_grid.nc")) + " --var sst -o ";
    ASSERT_EQ(mkfifo(dir.file("fifo.png").c_str(), 0600), 0);
    const kt::ChildResult fifo = kelvane(draw + shellQuote(dir.file("fifo.png")));
    EXPECT_EQ(fifo.status, 1);
    EXPECT_EQ(fifo.err, "kelvane: " + dir.file("fifo.png") + ": not a regular file (a FIFO)\n");

    const SmallDisk disk(dir.file("disk"));
    if (!disk.mounted()) GTEST_SKIP() << "mounting a small tmpfs needs the superuser";
    const std::string picture = dir.file("disk/q.png");
    const kt::ChildResult first = kelvane(draw + shellQuote(picture));
    ASSERT_EQ(first.status, 0) << first.err;
    const std::string good = kt::readFile(picture);
    disk.fillLeaving(64 * 1024 + 4096); // room for the reserve, not for the picture
    const kt::ChildResult r = kelvane(draw + shellQuote(picture) + " --width 4000"); // about 86 KB
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "kelvane: " + dir.file("sample_grid.nc") + ": cannot write " + picture +
                         ": No space left on device\n");
    EXPECT_TRUE(kt::readFile(picture) == good) << "the old picture is kept";
    EXPECT_EQ(kt::runCommand("ls -A " + shellQuote(dir.file("disk"))).out, "filler\nq.png\n");
}

// ---- 5. results on standard output -------------------------------------------------------

class ResultsLost : public Safety {
public:
    void SetUp() override
    {
        Safety::SetUp();
        ASSERT_EQ(kt::runCommand(shellQuote(kMakeSamples) + " " + shellQuote(dir.path())).status, 0);
        create(out);
    }

    // Each command that writes results, as arguments.
    std::vector<std::string> commands() const
    {
        const std::string grid = shellQuote(dir.file("sample_grid.nc"));
        return {
            "create -t " + shellQuote(cdl) + " " + shellQuote(dir.file("made.nc")),
            "dump " + shellQuote(out),
            "dump --json " + shellQuote(out),
            "stamp " + shellQuote(out),
            "grid " + grid + " --var sst 10 20",
            "grid " + grid + " --var sst --info",
            "grid " + grid + " --var sst --box 10 0 10 0",
            "region " + shellQuote(dir.file("sample_mask.nc")) + " 45 -30",
            "quicklook " + grid + " --var sst -o " + shellQuote(dir.file("q.png")),
            "--help",
        };
    }
};

TEST_F(ResultsLost, AFullOrClosedStandardOutputFails)
{
    const struct {
        const char *redirect, *message;
    } outputs[] = {
        {"> /dev/full", "kelvane: standard output: No space left on device\n"},
        {">&-", "kelvane: standard output: Bad file descriptor\n"},
    };
    for (const auto &output : outputs)
        for (const std::string &args : commands()) {
            SCOPED_TRACE(args + " " + output.redirect);
            const kt::ChildResult r = kelvane(args + " " + output.redirect + " 2>" + shellQuote(dir.file("err")));
            EXPECT_EQ(r.status, 1);
            const std::string err = kt::readFile(dir.file("err"));
            EXPECT_EQ(err.substr(err.size() - std::min(err.size(), std::string(output.message).size())), output.message)
                << err;
        }
}

// With SIGPIPE ignored, a reader that leaves early shows as a failed write.
TEST_F(ResultsLost, AClosedPipeFails)
{
    const std::string lines = dir.file("lines");
    std::string text;
    for (int i = 0; i < 200000; ++i) text += "10 20\n";
    kt::writeFile(lines, text);
    const std::string status = dir.file("status");
    const kt::ChildResult r = kt::runCommand("trap '' PIPE; (" + shellQuote(kKelvane) + " grid " +
                                             shellQuote(dir.file("sample_grid.nc")) + " --var sst - < " +
                                             shellQuote(lines) + " 2> " + shellQuote(dir.file("err")) +
                                             "; echo $? > " + shellQuote(status) + ") | head -c 1 > /dev/null");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(kt::readFile(status), "1\n");
    EXPECT_EQ(kt::readFile(dir.file("err")), "kelvane: standard output: Broken pipe\n");
}

// ---- 6. stamps take turns -----------------------------------------------------------------

TEST_F(Safety, ConcurrentStampsKeepEveryHistoryEntry)
{
    create(out);
    const int runs = 20;
    std::string script;
    for (int i = 0; i < runs; ++i)
        script += "QRDATAROOT=" + shellQuote(dir.path()) + " timeout 60 " + shellQuote(kKelvane) + " stamp " +
                  shellQuote(out) + " --append-history > /dev/null 2>> " + shellQuote(dir.file("errors")) +
                  " || echo failed >> " + shellQuote(dir.file("errors")) + " &\n";
    ASSERT_EQ(kt::runCommand(script + "wait\n").status, 0);
    EXPECT_EQ(kt::readFile(dir.file("errors")), "");
    const std::string header = kt::runCommand(std::string(kt::ncdump) + " -h " + shellQuote(out)).out;
    size_t entries = 0;
    for (size_t at = header.find("kelvane stamp"); at != std::string::npos;
         at = header.find("kelvane stamp", at + 1))
        ++entries;
    EXPECT_EQ(entries, static_cast<size_t>(runs)) << header;
    EXPECT_EQ(listing(), "common\nerrors\nout.nc\nt.cdl\n");
}

// A create that finishes while a (slow: many metadata members) stamp of the same file runs
// waits for it, and its file is the one kept, never the stamp's copy of the old file.
TEST_F(Safety, ACreateDuringAStampIsNotLost)
{
    create(out);
    std::string members = "{";
    for (int i = 0; i < 20000; ++i) members += (i ? ", \"a" : "\"a") + std::to_string(i) + "\": \"value\"";
    kt::writeFile(dir.file("common/global_metadata.json"), members + "}");
    const pid_t stamp = startKelvane(dir, {"stamp", out});
    awaitTemporaryFile(dir);
    const kt::ChildResult made = kelvane("create -q -t " + shellQuote(cdl) + " -d x=7 " + shellQuote(out));
    EXPECT_EQ(made.status, 0) << made.err;
    EXPECT_EQ(exitStatusOf(stamp), 0);
    const std::string header = kt::runCommand(std::string(kt::ncdump) + " -h " + shellQuote(out)).out;
    EXPECT_NE(header.find("x = 7 ;"), std::string::npos) << header.substr(0, 200);
}

TEST_F(Safety, ALockHeldTooLongEndsTheWait)
{
    create(out);
    const std::string before = kt::readFile(out);
    const HeldLock lock(dir);
    const kt::ChildResult r = kelvane("stamp --lock-timeout 0.2 " + shellQuote(out));
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "kelvane: " + out + ": another run holds its lock " + dir.file(".out.nc.kelvane.lock") +
                         " for longer than 0.2 seconds (--lock-timeout)\n");
    EXPECT_EQ(kt::readFile(out), before);
}

// ---- 10. and 11. inputs of bounded size that never block ---------------------------------

// A bulk input line past 64 KiB is refused (its message quotes 200 characters of it), and
// the lines around it are answered; a child limited in address space shows that a line far
// larger is never held whole.
TEST_F(ResultsLost, BulkInputLinesAreCapped)
{
    const std::string lines = dir.file("lines");
    kt::writeFile(lines, "10 20\n" + std::string(100000, '1') + "\n45 -30\n");
    const std::string grid = shellQuote(dir.file("sample_grid.nc"));
    const std::string mask = shellQuote(dir.file("sample_mask.nc"));
    const std::string cut = std::string(200, '1') + "\u2026";
    const struct {
        std::string args, form;
    } commands[] = {{"grid " + grid + " --var sst -", "grid"}, {"region -q " + mask + " -", "region"}};
    for (const auto &c : commands) {
        SCOPED_TRACE(c.args);
        const kt::ChildResult r =
            kelvane(c.args + " < " + shellQuote(lines) + " 2> " + shellQuote(dir.file("err")) + " | wc -l; exit 0");
        EXPECT_EQ(r.out.substr(r.out.find_first_not_of(' ')), "3\n");
        EXPECT_EQ(kt::readFile(dir.file("err")),
                  "kelvane: standard input line 2: longer than 65536 bytes, got \"" + cut + "\"\n");
    }
#if !defined(__SANITIZE_ADDRESS__) // which reserves more address space than the limit for itself
    const kt::ChildResult huge = kt::runCommand("head -c 400000000 /dev/zero | tr '\\0' 1 | (ulimit -v 500000; " +
                                                shellQuote(kKelvane) + " region -q " + mask +
                                                " - 2>&1 >/dev/null | cut -c 1-64)");
    EXPECT_EQ(huge.out, "kelvane: standard input line 1: longer than 65536 bytes, got \"11\n") << huge.err;
#endif
}

// Inputs that are no regular file are refused at once (a FIFO without a writer would block).
TEST_F(ResultsLost, InputsThatAreNoRegularFileAreRefused)
{
    const std::string fifo = dir.file("fifo");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const std::string f = shellQuote(fifo);
    for (const std::string &args : {"dump " + f, "grid " + f + " --var sst 1 2", "region " + f + " 1 2",
                                    "quicklook " + f + " --var sst -o " + shellQuote(dir.file("q.png")),
                                    "create -t " + f + " " + shellQuote(dir.file("made.nc"))}) {
        SCOPED_TRACE(args);
        const kt::ChildResult r = kelvane(args);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, "kelvane: " + fifo + ": not a regular file (a FIFO)\n");
        EXPECT_EQ(r.out, "");
    }
    // The metadata file of a stamp too.
    unlink(dir.file("common/global_metadata.json").c_str());
    ASSERT_EQ(mkfifo(dir.file("common/global_metadata.json").c_str(), 0600), 0);
    const std::string before = kt::readFile(out);
    const kt::ChildResult stamp = kelvane("stamp " + shellQuote(out));
    EXPECT_EQ(stamp.status, 1);
    EXPECT_EQ(stamp.err, "-E- " + dir.file("common/global_metadata.json") + ": is not a regular file\n");
    EXPECT_EQ(kt::readFile(out), before);
}

} // namespace
