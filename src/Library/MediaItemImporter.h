// MediaItemImporter: one import of a music-library song or a document file into the library.
//
// This file holds what the library needs of the importer today: whether music-library songs can
// be imported at all, and the importer as the object of the import notifications
// ("ImportedAudioAvailable", "iPodProcessingImportDone") that the library observes.
#pragma once

#include <memory>
#include <string>

#include "platform/foundation/Object.h"

class MediaItemImporter : public platform::Object {
public:
    std::string className() const override { return "MediaItemImporter"; }

    // YES when the device music library (the music folder) is configured, so its songs can be
    // exported and picked.
    static bool canImportiPodTracks();
};

using MediaItemImporterPtr = std::shared_ptr<MediaItemImporter>;
