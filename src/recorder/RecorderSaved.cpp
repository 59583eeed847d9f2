/*
 * Sorts a held exception by rethrowing it and matching its type.
 */
#include "recorder/RecorderSaved.h"

namespace orvane {

bool isSavedAuthorizationFailure(const std::exception_ptr& error) {
    // Rethrowing a null exception_ptr is undefined behaviour, so null is answered first.
    if (!error) return false;
    try {
        std::rethrow_exception(error);
    } catch (const PipelineClientError& clientError) {
        return clientError.errorCase() == PipelineClientError::Case::missingCredential ||
               clientError.errorCase() == PipelineClientError::Case::unauthorized;
    } catch (...) {
        return false;
    }
}

}  // namespace orvane
