// The packed sample production played in the test's process at fixed steps of production
// time, so that under the validated run (the ctest tests_player.SampleProductionUnderSyncValidation
// runs this test only) every clip, and with it every node type of the production and every
// pass a clip enables, is recorded at least once, whatever the machine's speed.

#include "LauncherDriver.h"
#include "engine/platform/Vfs.h"
#include "engine/platform/ZipProvider.h"
#include "player/PlayerSupport.h"
#include "player/Standalone.h"
#include "runtime/data/ProjectFile.h"
#include "runtime/demo/Project.h"
#include "runtime/demo/nodes/SceneNodeLibrary.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

namespace {

// Production seconds per frame; the sample production's shortest clip is several times longer.
constexpr double kStep = 0.25;

TEST(ValidatedSampleProduction, RecordsEveryClipAtFixedSteps)
{
    std::string why;
    ASSERT_TRUE(launcher_test::UsePrivateDisplay(why)) << why;

    tarnel::demo::RegisterSceneNodeLibrary();
    orv::platform::Vfs archive;
    ASSERT_TRUE(archive.Mount("/", vfs::MakeZipProvider(ORV_STANDALONE)));
    tarnel::demo::Project project;
    tarnel::data::ReadProjectText(project, ReadPlayerText(archive, "ValidatedPlayTest", "/project.ovp"),
                                  "/project.ovp");
    ASSERT_FALSE(project.timelines.empty());

    std::vector<double> times;
    StandaloneHooks hooks;
    hooks.fixedStep = kStep;
    hooks.framePresented = [&](orv::platform::Platform&, const StandaloneFrameStats& stats) {
        times.push_back(stats.time);
    };
    RunDemoStandaloneWithHooks(ORV_STANDALONE, 320, 180, false, hooks);

    std::size_t clips = 0;
    for (const tarnel::demo::Track& track : project.timelines.front().tracks) {
        for (const tarnel::demo::Clip& clip : track.clips) {
            ++clips;
            EXPECT_TRUE(
                std::any_of(times.begin(), times.end(), [&](double t) { return clip.start <= t && t < clip.end; }))
                << "no frame in the clip from " << clip.start << " s to " << clip.end << " s";
        }
    }
    EXPECT_GT(clips, 0u);
}

} // namespace
