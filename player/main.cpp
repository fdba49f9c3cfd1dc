#include "engine/core/Log.h"

int main(int, char**)
{
    orv::Log("Player", "built without playback yet");
    return 0;
}
