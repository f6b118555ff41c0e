#include "uclischeduler.h"

#include <gtest/gtest.h>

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

}  // namespace
}  // namespace vellup
