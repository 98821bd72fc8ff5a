// SdlLibrary: SDL2, loaded when the sound device or the window first needs it, not with the
// program: SDL2 and the libraries it brings (PulseAudio, Wayland, X11, DRM...) are some thirty
// shared objects, a good part of a start-up's loading time, and a headless run on the null
// backend never uses them. A file that calls SDL includes this header instead of SDL.h: the
// macros below send every call it makes through the loaded table (a function used here for the
// first time is added to the list). A system without SDL2 ends the program at its first use,
// saying so (before, the program could not start).
#pragma once

#include <SDL.h>

#define QV_SDL_FUNCTIONS(X) \
    X(SDL_CloseAudioDevice) X(SDL_CreateRenderer) X(SDL_CreateTexture) \
    X(SDL_CreateWindow) X(SDL_DestroyRenderer) X(SDL_DestroyTexture) \
    X(SDL_DestroyWindow) X(SDL_GetAudioDeviceStatus) X(SDL_GetError) \
    X(SDL_GetModState) X(SDL_GetWindowSize) X(SDL_InitSubSystem) \
    X(SDL_LockAudioDevice) X(SDL_OpenAudioDevice) X(SDL_PauseAudioDevice) \
    X(SDL_PollEvent) X(SDL_QuitSubSystem) X(SDL_RenderClear) \
    X(SDL_RenderCopy) X(SDL_RenderPresent) X(SDL_SetWindowSize) \
    X(SDL_StartTextInput) X(SDL_StopTextInput) X(SDL_UnlockAudioDevice) \
    X(SDL_UpdateTexture) \
    X(SDL_GetCurrentVideoDriver) X(SDL_GetDisplayUsableBounds)

namespace platform {

struct SdlApi {
#define QV_SDL_MEMBER(name) decltype(&::name) name = nullptr;
    QV_SDL_FUNCTIONS(QV_SDL_MEMBER)
#undef QV_SDL_MEMBER
};

// The table, loaded on first use (any thread).
const SdlApi& sdl();

}  // namespace platform

#define SDL_CloseAudioDevice(...) ::platform::sdl().SDL_CloseAudioDevice(__VA_ARGS__)
#define SDL_CreateRenderer(...) ::platform::sdl().SDL_CreateRenderer(__VA_ARGS__)
#define SDL_CreateTexture(...) ::platform::sdl().SDL_CreateTexture(__VA_ARGS__)
#define SDL_CreateWindow(...) ::platform::sdl().SDL_CreateWindow(__VA_ARGS__)
#define SDL_DestroyRenderer(...) ::platform::sdl().SDL_DestroyRenderer(__VA_ARGS__)
#define SDL_DestroyTexture(...) ::platform::sdl().SDL_DestroyTexture(__VA_ARGS__)
#define SDL_DestroyWindow(...) ::platform::sdl().SDL_DestroyWindow(__VA_ARGS__)
#define SDL_GetAudioDeviceStatus(...) ::platform::sdl().SDL_GetAudioDeviceStatus(__VA_ARGS__)
#define SDL_GetError(...) ::platform::sdl().SDL_GetError(__VA_ARGS__)
#define SDL_GetModState(...) ::platform::sdl().SDL_GetModState(__VA_ARGS__)
#define SDL_GetWindowSize(...) ::platform::sdl().SDL_GetWindowSize(__VA_ARGS__)
#define SDL_InitSubSystem(...) ::platform::sdl().SDL_InitSubSystem(__VA_ARGS__)
#define SDL_LockAudioDevice(...) ::platform::sdl().SDL_LockAudioDevice(__VA_ARGS__)
#define SDL_OpenAudioDevice(...) ::platform::sdl().SDL_OpenAudioDevice(__VA_ARGS__)
#define SDL_PauseAudioDevice(...) ::platform::sdl().SDL_PauseAudioDevice(__VA_ARGS__)
#define SDL_PollEvent(...) ::platform::sdl().SDL_PollEvent(__VA_ARGS__)
#define SDL_QuitSubSystem(...) ::platform::sdl().SDL_QuitSubSystem(__VA_ARGS__)
#define SDL_RenderClear(...) ::platform::sdl().SDL_RenderClear(__VA_ARGS__)
#define SDL_RenderCopy(...) ::platform::sdl().SDL_RenderCopy(__VA_ARGS__)
#define SDL_RenderPresent(...) ::platform::sdl().SDL_RenderPresent(__VA_ARGS__)
#define SDL_SetWindowSize(...) ::platform::sdl().SDL_SetWindowSize(__VA_ARGS__)
#define SDL_StartTextInput(...) ::platform::sdl().SDL_StartTextInput(__VA_ARGS__)
#define SDL_StopTextInput(...) ::platform::sdl().SDL_StopTextInput(__VA_ARGS__)
#define SDL_UnlockAudioDevice(...) ::platform::sdl().SDL_UnlockAudioDevice(__VA_ARGS__)
#define SDL_UpdateTexture(...) ::platform::sdl().SDL_UpdateTexture(__VA_ARGS__)
#define SDL_GetCurrentVideoDriver(...) ::platform::sdl().SDL_GetCurrentVideoDriver(__VA_ARGS__)
#define SDL_GetDisplayUsableBounds(...) ::platform::sdl().SDL_GetDisplayUsableBounds(__VA_ARGS__)
