// ExtendedProcessDelegate: the cancellation interface that long analysis loops poll.
//
// Threads: cancelProcessing() may be called from any thread (the importer's abort, a share
// cancel); the analysis thread polls processingCanceled() between steps.
#pragma once

class ExtendedProcessDelegate {
public:
    virtual ~ExtendedProcessDelegate() = default;
    virtual void cancelProcessing() = 0;
    virtual bool processingCanceled() const = 0;
    virtual void resetCancelProcessing() = 0;
};
