#pragma once
// Puts a text on the clipboard. The controller copies results through it when pasting at the
// cursor is off or fails, and the copy buttons use the same writer. Main thread only.

#include <string>

namespace orvane {

class ClipboardWriting {
public:
    virtual ~ClipboardWriting() = default;
    // True when the clipboard now holds `text` (UTF-8) as its plain text. On false the previous
    // contents are back.
    virtual bool copy(const std::string& text) = 0;
};

}  // namespace orvane
