// The standby a node reads holds its catalogue's history only when it is that server itself or a
// standby of its cluster, on its timeline, holding the same catalogue: a table of the ways a
// failover, a restore or a mistyped location breaks that.
#include "catalogue/standby_check.h"

#include <gtest/gtest.h>

namespace cumulo::server {
namespace {

const ServerRole primary{false, "7300000000000000001", "1765000000.25", 2, "c0ffee"};

ServerRole standby()
{
    ServerRole role = primary;
    role.in_recovery = true;
    role.started = "1765000100.5";
    return role;
}

TEST(StandbyCheck, TellsEachWayAStandbyHoldsAnotherHistory)
{
    struct Case {
        const char* what;
        ServerRole follower;
        const char* problem;  // a part of the problem's words; empty: none
    };
    ServerRole promoted = standby();
    promoted.in_recovery = false;
    ServerRole other_cluster = standby();
    other_cluster.system = "7300000000000000002";
    ServerRole old_timeline = standby();
    old_timeline.timeline = 1;
    ServerRole receiving_nothing = standby();
    receiving_nothing.timeline = std::nullopt;
    ServerRole other_catalogue = primary;
    other_catalogue.identity = "beef";
    const Case cases[] = {
        {"a standby on the primary's timeline", standby(), ""},
        {"the primary itself, reached by another address", primary, ""},
        {"a standby that receives nothing now", receiving_nothing, ""},
        {"a standby promoted while the primary runs", promoted, "is not in recovery"},
        {"a standby of another cluster", other_cluster, "is another database cluster"},
        {"a standby left on the timeline before a promotion", old_timeline,
         "replays timeline 1 while the catalogue writes timeline 2"},
        {"another database of the same server", other_catalogue, "holds another catalogue (identity beef)"},
    };
    for (const Case& c : cases) {
        std::string problem = standby_problem(primary, c.follower);
        if (*c.problem == '\0')
            EXPECT_EQ(problem, "") << c.what;
        else
            EXPECT_NE(problem.find(c.problem), std::string::npos) << c.what << ": " << problem;
    }
}

}  // namespace
}  // namespace cumulo::server
