#include "uclischeduler.h"

#include <gtest/gtest.h>

#include "config/ulog.h"
#include "support/utestsupport.h"
#include "uclisession.h"

namespace vellup {
namespace {

TStartCheck Output(const std::string& path) {
    TStartCheck check;
    check.Output = path;
    return check;
}

TEST(JobLogNames, TheOutputsFileNameUnlessAnotherJobSharesIt) {
    const std::vector<TStartCheck> checks{Output("/a/LOJA_fb5.fdb"), Output("/b/loja_fb5.fdb"),
                                          Output("/a/ESTOQUE_fb5.fdb")};
    EXPECT_EQ(JobLogNames(checks), (TStringList{"/a/LOJA_fb5.fdb", "/b/loja_fb5.fdb", "ESTOQUE_fb5.fdb"}));
    EXPECT_EQ(JobLogNames({Output("/a/X_fb5.fdb")}), (TStringList{"X_fb5.fdb"}));
}

// The line that opens a run of several jobs names the most workers a restore
// asks for: the job's share of the processors, never more than two.
TEST(CliScheduler, AnnouncesTheRestoreWorkersEachJobMayAskFor) {
    struct Case {
        const char* processors;
        int jobs;
        const char* line;
    };
    const Case cases[] = {
        {"2", 2,
         "Até 2 migrações ao mesmo tempo: cada restauração pede no máximo 1 processo(s) paralelo(s) "
         "(2 processadores divididos por 2)"},
        {"12", 2,
         "Até 2 migrações ao mesmo tempo: cada restauração pede no máximo 2 processo(s) paralelo(s) "
         "(12 processadores divididos por 2)"},
        {"32", 2,
         "Até 2 migrações ao mesmo tempo: cada restauração pede no máximo 2 processo(s) paralelo(s) "
         "(32 processadores divididos por 2)"},
        {"12", 8,
         "Até 8 migrações ao mesmo tempo: cada restauração pede no máximo 1 processo(s) paralelo(s) "
         "(12 processadores divididos por 8)"},
    };
    const test::TTempDir dir;
    for (const Case& c : cases) {
        const test::TScopedEnv processors("NUMBER_OF_PROCESSORS", c.processors);
        TCliPlan plan;
        plan.JobsAtOnce = c.jobs;
        for (int i = 0; i < c.jobs; ++i) plan.Jobs.push_back(Output(dir.File("ESTOQUE" + std::to_string(i) + ".fdb")));
        TMigLog log(dir.File("migra.log"), true);
        { const TCliScheduler scheduler(plan, log); }
        EXPECT_NE(log.TakePending().find(c.line), std::string::npos) << c.processors << "/" << c.jobs;
    }
}

}  // namespace
}  // namespace vellup
