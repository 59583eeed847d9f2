#pragma once
// The one sentence shown when setting Saved up fails (turning it on, trying again, switching the
// passkey), chosen from the error the attempt threw: a passkey dialog error, an identity error
// or a service-client error. Pure; never fails. Lives beside the service client because it
// reads the errors of both the identity client and the service client.

#include <exception>
#include <string>

namespace orvane {

std::string savedFailureMessage(std::exception_ptr error);

}  // namespace orvane
