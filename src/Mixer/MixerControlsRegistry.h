// Makes the mixer controls known to layout files under their class names. Idempotent; main thread.
#pragma once

void registerMixerControlClasses();
