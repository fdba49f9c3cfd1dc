// The project file, read as the player reads it once every node type is registered.
#include "FuzzSupport.h"

#include "runtime/data/ProjectFile.h"
#include "runtime/demo/Project.h"
#include "runtime/demo/nodes/SceneNodeLibrary.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static const bool registered = [] {
        tarnel::demo::RegisterSceneNodeLibrary();
        return true;
    }();
    (void)registered;
    constexpr std::string_view path = "/project.ovp";
    orv::fuzz::ExpectCleanFailure(path, [&] {
        tarnel::demo::Project project;
        tarnel::data::ReadProjectText(project, std::string_view(reinterpret_cast<const char*>(data), size), path);
    });
    return 0;
}
