// What the application installs at start-up so that the pieces built below it take effect in the
// running program (the window and the headless run alike):
//
// - installApplicationLibraryServices: the library's questions reach the mixer and the screen. A
//   deck is audible when the mixer says so (playing or scratched, heard through the crossfader),
//   and "Confirm Load" shows as an alert in the window; the headless run, which has nobody to
//   ask, logs the question and keeps the audible deck as it is.
// - installEngineSettingsHooks: the settings that belong to the decks (time-stretching and the
//   scratch spring-back period) reach them as soon as they are changed (the mixer applies the
//   stored ones when it is made); each change is logged with what the decks now use.
// - logDeckSettings: one log line with the decks' time-stretching and spring-back period.
//
// Main thread, once, before the settings store is first used.
#pragma once

void installApplicationLibraryServices(bool withAlerts);
void installEngineSettingsHooks();
void logDeckSettings(const char* when);
