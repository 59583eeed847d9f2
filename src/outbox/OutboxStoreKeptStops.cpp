// Stops the person pressed whose records could not be written yet, kept in the root beside the
// deletion queue so that a quit and a launch keep them whatever their folders' state.
#include <cstdio>
#include <string>

#include "common/AtomicFile.h"
#include "common/Json.h"
#include "common/Uuid.h"
#include "outbox/OutboxStore.h"
#include "outbox/OutboxStoreFiles.h"
#include "outbox/OutboxStoreListing.h"

namespace orvane {

namespace fs = std::filesystem;

fs::path OutboxStore::keptStopsFile() const { return rootURL_ / outbox_files::kKeptStopsFile; }

void OutboxStore::readKeptStopsLocked() {
    if (keptStopsRead_) return;
    std::optional<std::string> text;
    try {
        text = outbox_files::readStoredFileIfExists(keptStopsFile());
    } catch (const fs::filesystem_error&) {
        return;  // read again by the next listing; nothing is written over it meanwhile
    }
    keptStopsRead_ = true;
    if (!text) return;
    try {
        const Json document = parseJson(*text);
        for (const std::string& raw : json::requireStringArray(requireObject(document), "jobs"))
            if (const std::optional<Uuid> id = Uuid::parse(raw)) keptStops_.insert(id->upperString());
    } catch (const JsonDecodeError& error) {
        std::fprintf(stderr, "orvane: the kept stops in %s cannot be read and are left out: %s\n",
                     keptStopsFile().c_str(), error.what());
    }
    for (const std::string& name : keptStops_) {
        if (listing_->folders.contains(name))
            rememberLocked(name, {.stop = true});
        else
            oweLocked(name, {.stop = true});
    }
}

void OutboxStore::writeKeptStopsLocked() {
    try {
        if (keptStops_.empty()) {
            outbox_files::removeFileIfPresent(keptStopsFile());
            return;
        }
        Json names = Json::array();
        for (const std::string& name : keptStops_) names.push_back(name);
        writeFileAtomically(keptStopsFile(), Json{{"jobs", std::move(names)}}.dump(2) + "\n");
    } catch (const std::exception& error) {
        // Still kept in memory; the next change of the kept stops writes them all again.
        std::fprintf(stderr, "orvane: the kept stops cannot be written to %s: %s\n", keptStopsFile().c_str(),
                     error.what());
    }
}

void OutboxStore::keepStopLocked(const std::string& name) {
    // Never written over stops of an earlier run not read yet.
    readKeptStopsLocked();
    if (!keptStopsRead_ || !keptStops_.insert(name).second) return;
    writeKeptStopsLocked();
}

void OutboxStore::dropKeptStopLocked(const std::string& name) {
    if (keptStops_.erase(name) > 0) writeKeptStopsLocked();
}

void OutboxStore::endKeptStopLocked(const std::string& name) {
    const auto kept = remembered_.find(name);
    if (kept != remembered_.end() && kept->second.stop) {
        kept->second.stop = false;
        rememberedPaths_.reset();
        if (kept->second.swept) forgetLocked(kept);
    }
    dropKeptStopLocked(name);
}

void OutboxStore::forgetRemovedLocked(const std::string& name) {
    heldBack_.erase(name);
    if (owed_.erase(name) > 0) rememberedPaths_.reset();
    const auto remembered = remembered_.find(name);
    if (remembered != remembered_.end()) forgetLocked(remembered);
    dropKeptStopLocked(name);
}

}  // namespace orvane
