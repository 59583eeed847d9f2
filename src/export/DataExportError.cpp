/*
 * Builds what() from a fixed prefix and the case's raw value, as in
 * "DataExportError.archiveTooLarge".
 */
#include "export/DataExportError.h"

#include <string>

namespace orvane {

DataExportError::DataExportError(Case errorCase)
    : std::runtime_error("DataExportError." + std::string(kDataExportErrorRawValues.raw(errorCase))),
      case_(errorCase) {}

}  // namespace orvane
