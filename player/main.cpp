/*
 * Entry point: runs the launcher inside the process wrapper, handing it the standalone player.
 */
#include "player/Launcher.h"
#include "player/ProcessEntry.h"
#include "player/Standalone.h"

int main()
{
    return RunPlayerProcess([] { return LauncherMain(RunDemoStandalone); });
}
