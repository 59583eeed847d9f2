// The shortcut registration and its roll-back, on keys that accept or refuse what the test says.

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <utility>
#include <vector>

#include "app/ShortcutRegistrar.h"

namespace orvane::app {
namespace {

using R = OutboxJob::Retention;
namespace mods = shortcut_modifiers;

// Stands in for a real key: a registration fails only when its exact pair of shortcut and extra
// modifiers is in `refused`, and otherwise replaces what `held` had. The tests hand three of these
// to a registrar, choose the refusals, then read `held` to see what a call left registered. A
// refusal returns before `held` is written, so an earlier registration survives it.
struct FakeKey : HotKeySlot {
    explicit FakeKey(std::string name) : name(std::move(name)) {}
    bool registerShortcut(Shortcut shortcut, uint32_t extra) override {
        if (refused.count({shortcut, extra})) return false;
        held = std::make_pair(shortcut, extra);
        return true;
    }
    void unregister() override { held.reset(); }

    std::string name;
    std::set<std::pair<Shortcut, uint32_t>> refused;
    std::optional<std::pair<Shortcut, uint32_t>> held;
};

class Registrar : public ::testing::Test {
protected:
    // The registrar gets pointers to the fixture's own keys, so a test can inspect them after each
    // call. The retention is read through its callback when asked for, not fixed here.
    ShortcutRegistrar make() {
        return ShortcutRegistrar(&main, &reduce, &incognito,
                                 {[this] { return retention; }, [this](bool on) { incognitoAvailable.push_back(on); }});
    }
    FakeKey main{"main"}, reduce{"reduce"}, incognito{"incognito"};
    R retention = R::saved;
    // One entry per report, in order, so comparing the whole vector also catches an extra report.
    std::vector<bool> incognitoAvailable;
};

TEST_F(Registrar, RegistersAllThreeKeysWhileSaved) {
    auto registrar = make();
    EXPECT_TRUE(registrar.registerShortcut(Shortcut::optionSpace));
    EXPECT_EQ(main.held, std::make_pair(Shortcut::optionSpace, 0u));
    EXPECT_EQ(reduce.held, std::make_pair(Shortcut::optionSpace, mods::shift));
    EXPECT_EQ(incognito.held, std::make_pair(Shortcut::optionSpace, mods::command));
    EXPECT_EQ(incognitoAvailable, std::vector<bool>{true});
}

TEST_F(Registrar, IncognitoFollowsTheSavedSetting) {
    auto registrar = make();
    registrar.registerShortcut(Shortcut::commandControlDoubleTap);
    EXPECT_EQ(incognito.held, std::make_pair(Shortcut::commandControlDoubleTap, mods::option));
    // The retention comes in as an argument here, while the fixture's own field stays `saved`.
    // Both `notSaved` and `incognito` release the key.
    registrar.updateIncognitoHotKey(R::notSaved);
    EXPECT_FALSE(incognito.held);
    registrar.updateIncognitoHotKey(R::saved);
    EXPECT_TRUE(incognito.held);
    registrar.updateIncognitoHotKey(R::incognito);
    EXPECT_FALSE(incognito.held);
    EXPECT_EQ(incognitoAvailable, (std::vector<bool>{true, false, true, false}));
}

TEST_F(Registrar, RefusedIncognitoKeyIsReportedUnavailable) {
    // The very pair the registrar asks for with optionSpace. Losing this key does not fail the
    // registration; it shows only in the reported false.
    incognito.refused.insert({Shortcut::optionSpace, mods::command});
    auto registrar = make();
    EXPECT_TRUE(registrar.registerShortcut(Shortcut::optionSpace));
    EXPECT_EQ(incognitoAvailable, std::vector<bool>{false});
}

TEST_F(Registrar, RollBackTable) {
    struct Case {
        const char* name;
        bool hadPrevious;
        bool mainRefusesNew;
        bool reduceRefusesNew;
        bool rollBackFails;
        bool result;
        std::optional<Shortcut> registered;
        std::optional<Shortcut> mainHolds;
        bool incognitoHeld;
    };
    const auto prev = Shortcut::optionSpace;
    const auto next = Shortcut::controlSpace;
    for (const auto& c : std::vector<Case>{
             {"main key refused: nothing touched", true, true, false, false, false, prev, prev, true},
             {"Reduce refused: previous restored", true, false, true, false, false, prev, prev, true},
             {"Reduce refused, restore fails: nothing left", true, false, true, true, false, std::nullopt,
              std::nullopt, false},
             {"Reduce refused without a previous one", false, false, true, false, false, std::nullopt, std::nullopt,
              false},
             {"both taken", true, false, false, false, true, next, next, true},
         }) {
        SCOPED_TRACE(c.name);
        // Fresh keys clear both `held` and `refused`, so no row inherits the state of the one
        // before.
        main = FakeKey("main");
        reduce = FakeKey("reduce");
        incognito = FakeKey("incognito");
        incognitoAvailable.clear();
        auto registrar = make();
        if (c.hadPrevious) {
            ASSERT_TRUE(registrar.registerShortcut(prev));
        }
        // Refusals go in after the previous shortcut is registered: set earlier, the third row's
        // {prev, shift} would make the set-up itself fail.
        if (c.mainRefusesNew) main.refused.insert({next, 0});
        if (c.reduceRefusesNew) reduce.refused.insert({next, mods::shift});
        // Rolling back registers `prev` on the reduce key again, so refusing that pair makes the
        // restore fail; the main key must then end up empty too.
        if (c.rollBackFails) reduce.refused.insert({prev, mods::shift});
        EXPECT_EQ(registrar.registerShortcut(next), c.result);
        EXPECT_EQ(registrar.registeredShortcut(), c.registered);
        EXPECT_EQ(main.held ? std::optional(main.held->first) : std::nullopt, c.mainHolds);
        if (c.mainHolds) {
            EXPECT_EQ(reduce.held, std::make_pair(*c.mainHolds, mods::shift));
        }
        EXPECT_EQ(incognito.held.has_value(), c.incognitoHeld);
        // The set-up registration already reported true, so the last entry is the one that counts.
        if (c.rollBackFails) {
            EXPECT_EQ(incognitoAvailable.back(), false);
        }
    }
}

TEST_F(Registrar, MissingKeysFail) {
    ShortcutRegistrar registrar(nullptr, &reduce, &incognito, {[] { return R::saved; }, [](bool) {}});
    EXPECT_FALSE(registrar.registerShortcut(Shortcut::optionSpace));
    EXPECT_FALSE(reduce.held);
}

}  // namespace
}  // namespace orvane::app
