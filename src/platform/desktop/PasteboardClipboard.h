#pragma once
// The clipboard writer on Qt's clipboard (the CLIPBOARD selection on X11). Every format of the
// previous contents is kept in memory until the write is known to have taken; a refused write
// puts them back.

#include "platform/desktop/ClipboardWriting.h"

namespace orvane {

class PasteboardClipboard final : public ClipboardWriting {
public:
    bool copy(const std::string& text) override;
};

}  // namespace orvane
