#pragma once
// A Saved user's outbox after years of dictation, written straight to disk for benchmarks:
// delivered jobs whose audio has expired, their base sent, their texts kept (about 2 KB each).

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

#include "common/Date.h"
#include "common/Uuid.h"
#include "outbox/OutboxJob.h"
#include "pipeline/routing/PipelineRoutingPolicy.h"

namespace orvane::bench {

inline OutboxJob benchRecordCreatedAt(Date createdAt) {
    OutboxJob job;
    job.id = Uuid::random();
    job.createdAt = createdAt;
    job.updatedAt = createdAt;
    job.audioFilename = "audio.m4a";
    job.rawTranscriptFilename = "raw.txt";
    job.cleanedTextFilename = "cleaned.txt";
    job.localeIdentifier = "en_US";
    job.routingPolicyVersion = "apple-local-v1";
    job.routingPolicy = PipelineRoutingPolicy::builtIn();
    return job;
}

// Dictated prose of about `bytes` bytes, different for each `n` (so no two texts are the same
// and a search index sees words, not one repeated letter).
inline std::string dictatedProse(int n, size_t bytes) {
    static const char* const kWords[] = {"we",       "went",   "over",    "the",      "quarterly", "numbers",
                                         "and",      "agreed", "to",      "meet",     "again",     "next",
                                         "week",     "please", "send",    "a",        "summary",   "of",
                                         "budget",   "before", "Friday",  "because",  "marketing", "needs",
                                         "figures",  "for",    "launch",  "schedule", "review",    "with"};
    constexpr size_t kCount = sizeof kWords / sizeof kWords[0];
    std::string text = "Note " + std::to_string(n) + ":";
    for (uint64_t state = 0x9E3779B97F4A7C15ull * static_cast<uint64_t>(n + 1); text.size() < bytes;) {
        state = state * 6364136223846793005ull + 1442695040888963407ull;
        text += ' ';
        text += kWords[(state >> 33) % kCount];
    }
    text.resize(bytes);
    return text;
}

// The texts of each dictation: by default 2000 bytes of one letter in each file; with `prose`,
// `bytes` of dictatedProse in each.
struct SavedHistoryTexts {
    size_t bytes = 2000;
    bool prose = false;
};

// `count` finished dictations in `root` (made 0700), one a minute from `start`, without fsync.
// Their files are dated a day back, as such records are: the store trusts what it read of a
// file only once the file is older than the ticks of the file times.
inline void writeSavedHistory(const std::filesystem::path& root, int count, Date start, SavedHistoryTexts texts = {}) {
    namespace fs = std::filesystem;
    fs::create_directories(root);
    fs::permissions(root, fs::perms::owner_all);
    const std::string letters(texts.bytes, 'w');
    for (int i = 0; i < count; ++i) {
        const std::string raw = texts.prose ? dictatedProse(2 * i, texts.bytes) : letters;
        const std::string text = texts.prose ? dictatedProse(2 * i + 1, texts.bytes) : letters;
        OutboxJob job = benchRecordCreatedAt(start + std::chrono::seconds(60 * i));
        job.retention = OutboxJob::Retention::saved;
        job.durationSeconds = 60;
        job.state = OutboxJob::State::delivered;
        job.deliveredAt = job.createdAt + std::chrono::seconds(1);
        job.localAudioPurgedAt = *job.deliveredAt + std::chrono::hours(24);
        job.baseSyncState = OutboxTextVersion::SyncState::synced;
        const fs::path directory = root / job.id.upperString();
        fs::create_directory(directory);
        fs::permissions(directory, fs::perms::owner_all);
        for (const auto& [name, bytes] : {std::pair<std::string, std::string>{"raw.txt", raw}, {"cleaned.txt", text},
                                          {"job.json", job.encodeJson()}}) {
            std::ofstream(directory / name) << bytes;
            fs::permissions(directory / name, fs::perms::owner_read | fs::perms::owner_write);
        }
    }
    const auto written = fs::file_time_type::clock::now() - std::chrono::hours(24);
    for (const auto& entry : fs::recursive_directory_iterator(root)) fs::last_write_time(entry.path(), written);
    fs::last_write_time(root, written);
}

}  // namespace orvane::bench
