/*
 * Gathers into one plain value what the quit decision reads from the controller; a recording that
 * is still starting counts as a running one.
 */
#include "app/ControllerSnapshot.h"

#include "panel/views/ControllerValues.h"
#include "recorder/RecorderController.h"

namespace orvane::app {

QuitSnapshot quitSnapshot(const RecorderController& r) {
    const bool starting = r.recordingInteractionPhase() == RecordingInteractionPhase::starting;
    return QuitSnapshot{panel::viewInputOf(r).state, r.isRecording() || starting, r.pendingCount(),
                        r.pendingSyncCount(), r.activeProcessingJobID().has_value(), r.stopsLostByAQuit()};
}

}  // namespace orvane::app
