/*
 * Keeps each number twice: as a plain int and as the platform::Value its getter returns.
 */
#include "Mixer/ControlTranslatorBase.h"

ControlTranslatorBase::ControlTranslatorBase(std::string notificationName, int faderType, int channelEvent)
    : notificationName_(std::move(notificationName)),
      faderType_(faderType),
      channelEvent_(channelEvent),
      numFaderType(faderType),
      numChannelEventType(channelEvent) {}
