#include "Library/MediaItemImporter.h"

#include "platform/media/MediaLibrary.h"

bool MediaItemImporter::canImportiPodTracks() {
    return platform::media::MediaLibrary::defaultMediaLibrary().isConfigured();
}
