// The child-process harness itself: status, streams and order.
#include "test_support.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <iostream>

TEST(ChildProcess, CapturesEachStreamAndExitStatus)
{
    // printf and cout write to the same stream through different interfaces, so the expected text
    // also checks that their order is kept. std::exit flushes both.
    kt::ChildResult r = kt::runInChild([] {
        std::printf("one ");
        std::cout << "two\n";
        std::fprintf(stderr, "err\n");
        std::exit(3);
    });
    EXPECT_TRUE(r.exited);
    EXPECT_EQ(r.status, 3);
    EXPECT_EQ(r.out, "one two\n");
    EXPECT_EQ(r.err, "err\n");
}

TEST(ChildProcess, BodyThatReturnsExitsWithZero)
{
    kt::ChildResult r = kt::runInChild([] { std::cout << "done"; });
    EXPECT_TRUE(r.exited);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "done");
    EXPECT_EQ(r.err, "");
}

TEST(ChildProcess, ReportsASignal)
{
    // std::abort ends the child by a signal, so there is no exit status to compare.
    kt::ChildResult r = kt::runInChild([] { std::abort(); });
    EXPECT_FALSE(r.exited);
}

TEST(ChildProcess, RunsShellCommands)
{
    // The semicolons and the redirection work only if a shell interprets the command.
    kt::ChildResult r = kt::runCommand("echo hi; echo there >&2; exit 4");
    EXPECT_EQ(r.status, 4);
    EXPECT_EQ(r.out, "hi\n");
    EXPECT_EQ(r.err, "there\n");
}
