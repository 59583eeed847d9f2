#pragma once
// What the outbox store keeps of its listings between operations. Internal to the outbox.

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "outbox/OutboxStore.h"

namespace orvane {

namespace outbox_files {

// What tells one version of a file from another without reading it: an atomic rewrite makes a
// new file (another inode, even at the same size and time), a change in place moves its times.
// A folder made or removed in a directory moves the directory's link count whatever its times.
struct FileStamp {
    dev_t device = 0;
    ino_t inode = 0;
    int64_t size = 0;
    int64_t links = 0;
    int64_t modifiedNs = 0;
    int64_t changedNs = 0;
    bool regular = false;

    friend bool operator==(const FileStamp&, const FileStamp&) = default;
};

// nullopt when nothing is at `path` (links not followed); other failures throw.
std::optional<FileStamp> stampOf(const std::filesystem::path& path);

// Whether a file of this stamp can be known by it. File times advance in clock ticks, so a file
// modified within the last second may change again without its stamp moving.
bool isSettled(const FileStamp& stamp);

// A delivered Saved result whose base text or a text version still waits for its sync.
bool hasPendingSavedSync(const OutboxJob& job);

// Whether the folder `folderName` holds `job`, read from its "job.json": only the folder named
// by the record's id. Listing, loading, every change and removal go by this one rule, so no
// folder is listed as a job that the others cannot reach or that they would reach elsewhere.
bool holdsJob(std::string_view folderName, const OutboxJob& job);

}  // namespace outbox_files

// The texts of a delivered record: raw, clean and each version's, in the record's order.
struct OutboxStore::DeliveredTexts {
    std::string raw;
    std::string cleaned;
    std::vector<std::string> versions;
};

// One folder of the root, as last read.
struct OutboxStore::ListedFolder {
    // The folder's name: the key it is kept under in Listing::folders, which outlives it.
    std::string_view name;
    // The folder list this folder was last seen in.
    uint64_t listedIn = 0;
    // The record as last read; none: it could not be read, or the folder is finished and its
    // record is read again by the next listing of every record (a Saved user's years of
    // finished records are not held between listings). A record this folder does not hold
    // (holdsJob) is kept but left out of the listings.
    std::unique_ptr<OutboxJob> job;
    // Of "job.json" when it was read, kept only for a settled regular file; none: read it again
    // at the next look.
    std::optional<outbox_files::FileStamp> stamp;
    // The texts of a delivered record, read with it ahead of the launch's listing of the
    // results, which takes them; they go whenever the record is read again.
    std::unique_ptr<DeliveredTexts> texts;
    // For a record with a Saved sync to send: the stamps of its texts when they last read
    // whole, so the count of work waiting reads them again only once they changed; none: read
    // them at the next count.
    std::optional<std::vector<outbox_files::FileStamp>> readableTexts;
    // Left out of the listings until a try finds it usable (OutboxStore::remembered_).
    bool remembered = false;
};

struct OutboxStore::Listing {
    // Folder name -> what was read there.
    std::unordered_map<std::string, ListedFolder> folders;
    // The folders a question about due work must look at: a record not read back settled, not
    // delivered, with a Saved sync still to send or local audio still to purge. A Saved user's
    // years of finished dictations are none of these, nor are the remembered folders.
    std::set<ListedFolder*> open;
    uint64_t generation = 0;
    // The root's stamp when its folders were last read; none: read them again.
    std::optional<outbox_files::FileStamp> rootStamp;
};

}  // namespace orvane
