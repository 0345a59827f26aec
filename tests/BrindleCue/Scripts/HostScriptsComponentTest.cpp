/*
 * Checks that the component passes scripts between the phone and the shared store without echoing
 * the phone's own changes. Phone bytes go through the decoder and then into the store by a merge,
 * whereas a local upsert changes the store and comes back out through the change callback. An
 * import is answered as encoded bytes and leaves the store as it was.
 */
#include <gtest/gtest.h>

#include "BrindleCue/Scripts/HostScriptsComponent.hpp"
#include "BrindleCue/Scripts/ScriptListDecoder.hpp"
#include "BrindleCue/Scripts/ScriptsTestSupport.hpp"
#include "TetherKit/Scripts/ScriptSync.hpp"

using namespace brindlecue;
using namespace brindlecue::testing;
using tetherkit::Script;
using tetherkit::Uuid;

namespace {

class HostSeam : public TemporaryRoot {
protected:
    // The base class supplies `root`, so it exists before this member is built; `folders`,
    // `runner` and `now` in turn come before `store`, whose constructor uses them.
    TemporaryFolders folders{root};
    FakeScriptRunner runner;
    double now = 2000;
    std::shared_ptr<HostScripts> store = std::make_shared<HostScripts>(folders, runner, [this] { return now; });
    HostScriptsComponent component{store};
    ScriptListDecoder decoder;
};

TEST_F(HostSeam, ThePhonesListIsDecodedOnItsTaskAndMergedWithoutBroadcast) {
    std::vector<std::string> sent;
    component.setOnLocalChange([&](tetherkit::Bytes bytes) { sent.push_back(tetherkit::toString(bytes)); });

    EXPECT_EQ(decoder.decode(tetherkit::asBytes("{\"not\":\"a list\"}")), nullptr);
    const Script fromPhone(Uuid::random(), "From phone", {}, 10, false);
    auto decoded = decoder.decode(tetherkit::ScriptSync::encode({fromPhone}));
    ASSERT_NE(decoded, nullptr);
    component.mergeRemote(decoded);
    ASSERT_EQ(store->scripts().size(), 1u);
    EXPECT_EQ(store->scripts()[0], fromPhone);
    EXPECT_TRUE(sent.empty());
    EXPECT_EQ(component.snapshotData(), tetherkit::ScriptSync::encode({fromPhone}));

    // A local edit reaches the callback with what was saved.
    store->upsert(Script(Uuid::random(), "Local", {}, 0, false));
    // One entry, though the store has changed twice: the earlier merge added none.
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0], tetherkit::toString(component.snapshotData()));
}

TEST_F(HostSeam, TheImportAnswersAOneElementListOrNothing) {
    EXPECT_EQ(component.importFromKeynote(), std::nullopt);  // the application did not answer
    runner.answer = "Deck\x1E" "Hello\x1FSay hi\x1E";
    auto bytes = component.importFromKeynote();
    ASSERT_TRUE(bytes);
    auto list = tetherkit::ScriptSync::decode(*bytes);
    ASSERT_TRUE(list);
    ASSERT_EQ(list->size(), 1u);
    EXPECT_EQ(list->front().name, "Deck");
    EXPECT_EQ(list->front().slides.at(0).text, "Say hi");
    EXPECT_TRUE(store->scripts().empty());  // not stored on this computer
}

}  // namespace
