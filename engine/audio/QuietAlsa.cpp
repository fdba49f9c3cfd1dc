#include "engine/audio/AudioSystemImpl.h"

#include <dlfcn.h>

namespace orv::audio {

namespace {

void s_IgnoreAlsaError(const char*, int, const char*, int, const char*, ...)
{}

using AlsaErrorHandler = void (*)(const char*, int, const char*, int, const char*, ...);
using SetAlsaErrorHandler = int (*)(AlsaErrorHandler);

} // namespace

void QuietAlsaErrors()
{
    // Stays loaded for the run (the engine loads the same library), so the handler stays set.
    void* library = dlopen("libasound.so.2", RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) {
        return;
    }
    auto setHandler = reinterpret_cast<SetAlsaErrorHandler>(dlsym(library, "snd_lib_error_set_handler"));
    if (setHandler != nullptr) {
        setHandler(s_IgnoreAlsaError);
    }
}

} // namespace orv::audio
