#include "engine/audio/AudioSystemImpl.h"

#include <dlfcn.h>

namespace orv::audio {

namespace {

void s_IgnoreAlsaError(const char*, int, const char*, int, const char*, ...)
{}
void s_IgnoreJackMessage(const char*)
{}

using AlsaErrorHandler = void (*)(const char*, int, const char*, int, const char*, ...);
using JackMessageHandler = void (*)(const char*);

// Calls the library's setter with handler when the library is on the machine. The library
// stays loaded for the run (the engine loads the same one), so the handler stays set.
template <typename Handler>
void s_SetHandler(const char* library, const char* setter, Handler handler)
{
    void* loaded = dlopen(library, RTLD_NOW | RTLD_LOCAL);
    if (loaded == nullptr) {
        return;
    }
    if (void* set = dlsym(loaded, setter)) {
        using Setter = void (*)(Handler);
        reinterpret_cast<Setter>(set)(handler);
    }
}

} // namespace

void QuietBackendMessages()
{
    s_SetHandler("libasound.so.2", "snd_lib_error_set_handler", AlsaErrorHandler{s_IgnoreAlsaError});
    s_SetHandler("libjack.so.0", "jack_set_error_function", JackMessageHandler{s_IgnoreJackMessage});
    s_SetHandler("libjack.so.0", "jack_set_info_function", JackMessageHandler{s_IgnoreJackMessage});
}

} // namespace orv::audio
