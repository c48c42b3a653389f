// The tools as a user starts them: their usage on --help, and options never taken for the
// folder they write into.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "test_support.h"

namespace zembrok {
namespace {

using test_support::ChildResult;
using test_support::run_in_child;
using test_support::TempDir;

// make_demo_pair run in dir with one argument (none for nullptr).
ChildResult make_demo_pair(const std::string& dir, const char* argument) {
    return run_in_child([&] {
        if (chdir(dir.c_str()) != 0) _exit(126);
        execl(MAKE_DEMO_PAIR, MAKE_DEMO_PAIR, argument, static_cast<char*>(nullptr));
        _exit(127);
    });
}

TEST(MakeDemoPair, HelpPrintsTheUsageAndAnOptionIsNeverAFolder) {
    const std::string usage = "usage: make_demo_pair OUTPUT-DIR\n";
    TempDir dir;
    for (const char* help : {"--help", "-h"}) {
        SCOPED_TRACE(help);
        const ChildResult r = make_demo_pair(dir.path(), help);
        EXPECT_EQ(r.exit_code, 0);
        EXPECT_EQ(r.out.rfind(usage, 0), 0u) << r.out;
        EXPECT_NE(r.out.find("OUTPUT-DIR/rectified"), std::string::npos) << r.out;
        EXPECT_TRUE(std::filesystem::is_empty(dir.path())) << "nothing is written";
    }
    const ChildResult unknown = make_demo_pair(dir.path(), "--out");
    EXPECT_EQ(unknown.exit_code, 2);
    EXPECT_EQ(unknown.out.rfind("make_demo_pair: unknown option --out\n" + usage, 0), 0u)
        << unknown.out;
    const ChildResult none = make_demo_pair(dir.path(), nullptr);
    EXPECT_EQ(none.exit_code, 2);
    EXPECT_EQ(none.out.rfind(usage, 0), 0u) << none.out;
    EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
}

}  // namespace
}  // namespace zembrok
