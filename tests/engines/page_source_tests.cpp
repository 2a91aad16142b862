/*
 * Checks that engineByName finds each engine in kEngines by its own name and by that name in ASCII
 * upper case. It must find nothing for empty, padded or unknown names.
 */
#include <gtest/gtest.h>

#include "engines/page_source.h"

namespace sh::engines {
namespace {

TEST(EngineNames, EachNameFindsItsEngineInAnyCase) {
    for (Engine engine : kEngines) {
        std::string upper(engineName(engine));
        for (char& c : upper)
            if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
        EXPECT_EQ(engineByName(engineName(engine)), engine);
        EXPECT_EQ(engineByName(upper), engine);
    }
    for (const char* unknown : {"", "google", "baidu ", "36", "all", "so360"})
        EXPECT_FALSE(engineByName(unknown).has_value()) << unknown;
}

}  // namespace
}  // namespace sh::engines
